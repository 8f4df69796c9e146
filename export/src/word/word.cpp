/*
 * Builds a Word document from Markdown by editing the entries of a template package and laying the
 * text into it. `docx` wraps its image list in a lookup and hands over to `docx_reading_images`,
 * which does the work. Style and theme bytes are changed first, because `from_entries` then takes
 * the entries by move; header and footer follow the text, and saving comes last. A failed step
 * returns its error, while a logo that isn't a PNG only adds a warning.
 */
#include "doc_export/word.hpp"

#include "common/utf8.hpp"
#include "office/package.hpp"
#include "word/package.hpp"
#include "word/template.hpp"

namespace doc_export {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Puts the brand colour in place of every six-digit value tied to theme accent 1. Shading
// tied through w:themeFill and colours tied to other theme colours keep their values.
std::string recolor_styles(std::string text, const std::string& accent1) {
    // Starts with the quote that closes the value before it, so the colour must be the attribute
    // directly in front.
    static constexpr std::string_view needle = "\" w:themeColor=\"accent1\"";
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) {
        // `pos` is unsigned, so `pos - 6` would wrap round here. A value such as `auto` fails the
        // hex test instead, as the six characters then include `="`.
        if (pos < 6) continue;
        bool hex = true;
        for (std::size_t i = pos - 6; i < pos; ++i) hex = hex && is_hex(text[i]);
        if (hex) text.replace(pos - 6, 6, accent1);
    }
    return text;
}

}  // namespace

std::vector<std::string> image_references(std::string_view markdown) { return detail::image_references_of(markdown); }

Result<Docx> docx(std::string_view markdown, const std::optional<Bytes>& brand_template, const Brand& brand,
                  const std::vector<Image>& images) {
    return docx_reading_images(markdown, brand_template, brand, [&](const std::string& reference) {
        for (const auto& i : images)
            if (i.reference == reference) return std::optional<Bytes>(i.bytes);
        return std::optional<Bytes>();
    });
}

Result<Docx> docx_reading_images(std::string_view markdown, const std::optional<Bytes>& brand_template,
                                 const Brand& brand, const ImageReader& read_image) {
    // A brand template is used exactly as designed.
    const Brand none;
    const Brand& in_effect = brand_template ? none : brand;
    // The built-in entries are shared between exports, so they are copied before the loop below
    // edits them.
    auto entries = brand_template ? unzip(*brand_template) : Result<Entries>(detail::default_template_entries());
    if (!entries) return std::unexpected(entries.error());
    if (auto ok = refuse_macros(*entries); !ok) return std::unexpected(ok.error());

    for (auto& e : *entries) {
        if (e.name == "word/styles.xml") {
            // The built-in parts are valid UTF-8 as made; checking 275 KB again costs milliseconds.
            if (brand_template) e.bytes = common::utf8::lossy(e.bytes);
            if (in_effect.accent1) e.bytes = recolor_styles(std::move(e.bytes), *in_effect.accent1);
        } else if (e.name == "word/theme/theme1.xml") {
            e.bytes = rebrand_theme(common::utf8::lossy(e.bytes), in_effect);
        }
    }
    auto pkg = detail::WordPackage::from_entries(std::move(*entries));
    if (!pkg) return std::unexpected("the Word template can't be read: " + pkg.error());

    auto warnings = pkg->lay_markdown(markdown, read_image);
    if (!warnings) return std::unexpected(warnings.error());

    if (in_effect.logo) {
        if (auto size = png_size(*in_effect.logo)) {
            // Fits the logo into 2,160,000 by 432,000 and keeps its proportions. A 1000 by 500
            // logo would be 1,080,000 high, so it is capped at 432,000 and becomes 864,000 wide.
            double v = std::min(size->height * 2'160'000.0 / size->width, 432'000.0);
            double u = size->width * v / size->height;
            pkg->set_header_image(*in_effect.logo, "logo.png", static_cast<long long>(u), static_cast<long long>(v));
        } else {
            warnings->push_back("The logo isn't a PNG, so it was left out.");
        }
    }
    if (in_effect.footer) pkg->set_footer_text(*in_effect.footer);

    auto out = pkg->save();
    if (!out) return std::unexpected(out.error());
    return Docx{std::move(*out), std::move(*warnings)};
}

}  // namespace doc_export
