#pragma once
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

// The web UI, stored Brotli-compressed in the executable by the build.
namespace app_shell::assets {

struct Embedded {
    std::string_view path;  // from the site root: "/index.html"
    std::string_view content_type;
    std::string_view compressed;
};

// What the build embedded.
std::span<const Embedded> embedded();
// The window's icons as PNG files, smallest first, for a window started from the build tree.
std::span<const std::string_view> window_icons();

std::expected<std::string, std::string> decompress(std::string_view brotli);

struct Asset {
    std::string content_type;
    std::string body;
};

// The decompressed site, served under the app's own origin.
class Site {
public:
    static std::expected<Site, std::string> load(std::span<const Embedded> table);
    // "/" and "" mean the page; nothing for an unknown path.
    const Asset* find(std::string_view path) const;
    const Asset* page() const { return find("/index.html"); }

private:
    std::map<std::string, Asset, std::less<>> assets_;
};

}  // namespace app_shell::assets
