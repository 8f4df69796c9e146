/*
 * Turns an image address into a response in two steps: the host maps the decoded path to a file,
 * then the file is read whole into memory. The free function runs both steps directly, while the
 * gate holds its lock for the first alone. Failure at either step yields the default 404 response.
 */
#include "vault_scheme.hpp"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/utf8.hpp"

namespace app_shell::vault_scheme {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view path_of(std::string_view uri) {
    if (auto colon = uri.find(':'); colon != std::string_view::npos) uri.remove_prefix(colon + 1);
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        auto slash = uri.find('/');
        uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
    }
    return uri;
}

}  // namespace

std::string requested_path(std::string_view uri) {
    std::string_view path = path_of(uri);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Decodes in a single pass: "%2541" becomes "%41", not "A", because the index skips the
        // digits just used.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return common::utf8::lossy(bytes);
}

namespace {

std::optional<VaultImage> resolve(CommandHost& host, std::string_view uri) {
    auto rel = requested_path(uri);
    // Raw or escaped: the file system would see a shorter path than the one checked.
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    return host.vault_image(rel);
}

Response read(const std::optional<VaultImage>& image) {
    if (!image) return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image->path, ec)) return {};
    auto size = std::filesystem::file_size(image->path, ec);
    if (ec || size > max_image_bytes) return {};
    std::ifstream in(image->path, std::ios::binary);
    if (!in) return {};
    std::string body(size, '\0');
    in.read(body.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken fails here instead of being served padded with
    // NULs; one that grew is cut at the measured size.
    if (in.gcount() != static_cast<std::streamsize>(size)) return {};
    return {200, image->content_type, std::move(body)};
}

}  // namespace

Response answer(CommandHost& host, std::string_view uri) { return read(resolve(host, uri)); }

Response HostGate::answer(std::string_view uri) {
    std::optional<VaultImage> image;
    {
        // Shared, so workers can resolve side by side; only close() excludes them.
        std::shared_lock lock(mu_);
        if (!host_) return {};
        image = resolve(*host_, uri);
    }
    // The file is read without the host, so closing never waits for a slow read.
    return read(image);
}

void HostGate::close() {
    std::unique_lock lock(mu_);
    host_ = nullptr;
}

}  // namespace app_shell::vault_scheme
