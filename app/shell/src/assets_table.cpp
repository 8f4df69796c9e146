/*
 * Wraps the byte ranges between pairs of external symbols as string views: the page that
 * Site::load unpacks, and two icons. The tables are function-local statics, so the returned spans
 * stay valid after the calls.
 */
#include "assets.hpp"

// Declared as arrays so that the names stand for addresses; end minus start gives the length,
// without a terminating zero.
extern "C" const char lodex_asset_page[];
extern "C" const char lodex_asset_page_end[];
extern "C" const char lodex_asset_icon_small[];
extern "C" const char lodex_asset_icon_small_end[];
extern "C" const char lodex_asset_icon_large[];
extern "C" const char lodex_asset_icon_large_end[];

namespace app_shell::assets {

std::span<const Embedded> embedded() {
    static const Embedded table[] = {
        {"/index.html", "text/html; charset=utf-8",
         std::string_view(lodex_asset_page, static_cast<std::size_t>(lodex_asset_page_end - lodex_asset_page))},
    };
    return table;
}

std::span<const std::string_view> window_icons() {
    static const std::string_view icons[] = {
        std::string_view(lodex_asset_icon_small,
                         static_cast<std::size_t>(lodex_asset_icon_small_end - lodex_asset_icon_small)),
        std::string_view(lodex_asset_icon_large,
                         static_cast<std::size_t>(lodex_asset_icon_large_end - lodex_asset_icon_large)),
    };
    return icons;
}

}  // namespace app_shell::assets
