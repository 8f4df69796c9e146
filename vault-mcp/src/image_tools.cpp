/*
 * Makes the steps that list the vault's images, search for stock photos and save a chosen photo.
 * Each step carries its own copies of the arguments into a BlockingWork closure, which calls the
 * images functions and writes their result as compact JSON. An error from a search or fetch
 * becomes a reply with the error flag set. A search without a usable key is answered immediately,
 * without a closure.
 */
#include "image_tools.hpp"

#include "common/text.hpp"
#include "vault_mcp/images.hpp"

namespace vault_mcp {

ToolStep list_vault_images_step(const std::filesystem::path& root) {
    // root is captured by value, because the caller's reference may be gone when the work runs.
    return BlockingWork([root](std::stop_token) {
        auto list = common::ojson::array();
        for (const auto& image : images::list_vault_images(root)) list.push_back(images::to_json(image));
        return ToolReply{common::dump_compact(list), false};
    });
}

ToolStep search_stock_images_step(const std::shared_ptr<PixabayKeyCell>& key, std::string query,
                                  std::optional<std::string> orientation, std::optional<unsigned> count) {
    // Copied now: a key changed in Settings applies from the next call on.
    const std::optional<std::string> k = key ? key->get() : std::nullopt;
    // A missing cell, an unset key and a key of nothing but white space count alike as not
    // configured. The reply is not flagged as an error, and its empty photos array keeps the shape
    // of a search that found nothing.
    if (!k || common::text::trim_white(*k).empty()) {
        const common::json reply{{"configured", false},
                                 {"message",
                                  "No Pixabay API key is configured in Settings. Use vault images (list_vault_images) "
                                  "and bespoke inline SVGs instead."},
                                 {"photos", common::json::array()}};
        return ToolReply{common::dump_compact(reply), false};
    }
    return BlockingWork([k = *k, query = std::move(query), orientation = std::move(orientation), count,
                         service = images::stock_service()](std::stop_token) {
        auto photos = images::search_pixabay(k, query, orientation, count, service);
        if (!photos) return ToolReply{photos.error(), true};
        common::json reply{{"configured", true}, {"photos", common::json::array()}, {"provider", "pixabay"}};
        for (const auto& p : *photos) reply["photos"].push_back(images::to_json(p));
        return ToolReply{common::dump_compact(reply), false};
    });
}

ToolStep fetch_stock_image_step(const std::filesystem::path& root, std::string url, std::optional<std::string> filename,
                                std::optional<std::string> photographer) {
    return BlockingWork([root, url = std::move(url), filename = std::move(filename),
                         photographer = std::move(photographer), service = images::stock_service()](std::stop_token) {
        auto image = images::fetch_pixabay_image(root, url, filename, photographer, service);
        if (!image) return ToolReply{image.error(), true};
        return ToolReply{common::dump_compact(images::to_json(*image)), false};
    });
}

}  // namespace vault_mcp
