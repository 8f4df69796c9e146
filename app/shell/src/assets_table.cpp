#include "assets.hpp"

extern "C" const char lodex_asset_page[];
extern "C" const char lodex_asset_page_end[];

namespace app_shell::assets {

std::span<const Embedded> embedded() {
    static const Embedded table[] = {
        {"/index.html", "text/html; charset=utf-8",
         std::string_view(lodex_asset_page, static_cast<std::size_t>(lodex_asset_page_end - lodex_asset_page))},
    };
    return table;
}

}  // namespace app_shell::assets
