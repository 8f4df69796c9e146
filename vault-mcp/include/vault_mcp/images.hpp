#pragma once
// Images for decks and visual reports: the images a vault already holds, and stock photos
// searched and downloaded from the stock-photo service through curl.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "vault_mcp/tools.hpp"

namespace vault_mcp::images {

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

// "landscape" when wider than 1.1 : 1, "portrait" when taller than that, else "square";
// "unknown" without dimensions or with a zero side.
std::string orientation(std::optional<Dimensions> d);

// One image in the vault, under attachments/ or brand/.
struct VaultImage {
    std::string path;
    std::string artifact_src;  // "../" + path, as an HTML artifact in artifacts/ refers to it
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string orientation;  // as above, or "vector" for an SVG
    std::uint64_t bytes = 0;
};
common::ojson to_json(const VaultImage& image);

// One search result of the stock-photo service.
struct StockPhoto {
    std::uint64_t id = 0;
    std::string tags;
    std::string image_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string orientation;
    std::string photographer;
    std::optional<std::string> page_url;
    std::string download_url;
    std::string attribution;
    bool operator==(const StockPhoto&) const = default;
};
// Keys in alphabetical order, as the search reply carries them.
common::json to_json(const StockPhoto& photo);

// A downloaded photo saved under attachments/stock/.
struct FetchedImage {
    std::string path;
    std::string artifact_src;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string orientation;
    std::uint64_t bytes = 0;
    std::string attribution;
};
common::ojson to_json(const FetchedImage& image);

// Every image file (png, jpg, jpeg, gif, webp, svg) under attachments/ and brand/, at most
// three folders deep, without following symbolic links; sorted by path. Never fails.
std::vector<VaultImage> list_vault_images(const std::filesystem::path& root);
// The walk behind it: `folder` is `rel` below the canonical root, `depth` its depth.
void collect_images(const std::filesystem::path& canonical_root, const std::filesystem::path& folder,
                    const std::string& rel, int depth, std::vector<VaultImage>& out);

// The pixel size from the first 64 KiB of a file; nothing when it can't be read or recognised.
std::optional<Dimensions> read_image_dimensions(const std::filesystem::path& path);
// The pixel size from the start of a PNG, GIF, WebP (VP8X, VP8L, VP8) or JPEG (SOF0-2) file.
std::optional<Dimensions> dimensions_from_bytes(std::string_view bytes);

// Where the stock-photo service is reached and the program that reaches it. Tests point these
// at stand-ins; the application keeps the defaults.
struct StockService {
    std::filesystem::path curl = "/usr/bin/curl";
    std::string search_endpoint = "https://pixabay.com/api/";
    std::string download_prefix{kStockDownloadPrefix};
    std::string image_prefix{kStockImagePrefix};
};
// The process-wide service used by the tools.
StockService stock_service();
void set_stock_service(StockService service);

// Searches the service (or answers from the process-wide memory of the last day's searches).
// An error is the sentence for the user.
std::expected<std::vector<StockPhoto>, std::string> search_pixabay(std::string_view key, std::string_view query,
                                                                   std::optional<std::string> orientation,
                                                                   std::optional<unsigned> count,
                                                                   const StockService& service = stock_service());
// The photos of a search answer; hits that fail a check are left out.
std::expected<std::vector<StockPhoto>, std::string> parse_pixabay_response(
    std::string_view body, const StockService& service = stock_service());
// The trimmed URL when it can be fetched: on the download or the image-host prefix.
std::expected<std::string, std::string> validate_pixabay_url(std::string_view url,
                                                             const StockService& service = stock_service());

// Downloads a photo and saves it under attachments/stock/ with a name of its own.
std::expected<FetchedImage, std::string> fetch_pixabay_image(const std::filesystem::path& root, std::string_view url,
                                                             std::optional<std::string> file_name,
                                                             std::optional<std::string> photographer,
                                                             const StockService& service = stock_service());
// Saves downloaded bytes as attachments/stock/<stem>[-n].<extension>, never over an existing
// file; returns the name chosen.
std::expected<std::string, std::string> save_fetched_image(const std::filesystem::path& root, std::string_view bytes,
                                                           std::string_view stem, std::string_view extension);

// A lower-case ASCII file-name stem of at most 48 characters ("photo" when nothing is left).
std::string slugify_name(std::string_view text);
// "<stem>.<ext>" or the first "<stem>-<n>.<ext>" (n from 2) not present in the folder.
std::string next_free_name(const std::filesystem::path& folder, std::string_view stem, std::string_view extension);
// Every byte other than ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);

}  // namespace vault_mcp::images
