/*
 * Lists the names of the installed font families, sorted and without repeats. A scan asks
 * fontconfig for the family of each font, and family_list cleans what it finds; installed_families
 * keeps the first result for the life of the process.
 */
#include "app_core/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

#include "common/text.hpp"

namespace app_core::fonts {

std::vector<std::string> family_list(std::vector<std::string> first_names) {
    std::vector<std::string> out;
    out.reserve(first_names.size());
    for (const auto& raw : first_names) {
        const std::string_view name = common::text::trim_white(raw);
        // Names that begin with a dot are left out, as are blank ones: {"Zed", " Arial", "Arial",
        // ".Hidden"} becomes {"Arial", "Zed"}.
        if (name.empty() || name.front() == '.') continue;
        out.emplace_back(name);
    }
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> scan_families() {
    // A configuration of our own, released after the scan, so nothing of it outlives the call.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), &FcConfigDestroy);
    if (!config) return {};
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> all(FcPatternCreate(), &FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> fields(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                       &FcObjectSetDestroy);
    if (!all || !fields) return {};
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> faces(FcFontList(config.get(), all.get(), fields.get()),
                                                                  &FcFontSetDestroy);
    if (!faces) return {};
    std::vector<std::string> first_names;
    for (int i = 0; i < faces->nfont; ++i) {
        FcChar8* family = nullptr;
        // Index 0 takes a font's first family name only. The string belongs to the pattern, so it
        // is copied before the font set is destroyed.
        if (FcPatternGetString(faces->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
            first_names.emplace_back(reinterpret_cast<const char*>(family));
    }
    return family_list(std::move(first_names));
}

const std::vector<std::string>& installed_families() {
    // Scanned on the first call only: fonts installed later don't appear until the process
    // restarts.
    static const std::vector<std::string> families = scan_families();
    return families;
}

}  // namespace app_core::fonts
