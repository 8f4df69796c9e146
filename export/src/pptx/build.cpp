// The PowerPoint package builder in brand mode, and its finishing pass: the writer draws the
// deck, then text edits put the brand's marks on the master and refit every slide to 16:9.
#include "pptx/build.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "office/package.hpp"
#include "pptx/parts.hpp"
#include "pptx/scene_xml.hpp"
#include "pptx/slide_content.hpp"
#include "pptx/template.hpp"

namespace doc_export {
namespace {

constexpr std::uint32_t kWideW = 12192000;
constexpr std::uint32_t kWideH = 6858000;
constexpr std::int64_t kMargin = 144000;
constexpr std::int64_t kFooterH = 432000;
constexpr std::int64_t kContentLeft = 762000;
constexpr std::int64_t kMinFitHeight = 600000;

double channel_luminance(double c) {
    const double v = c / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double contrast_with_white(double r, double g, double b) {
    const double l = 0.2126 * channel_luminance(r) + 0.7152 * channel_luminance(g) + 0.0722 * channel_luminance(b);
    return 1.05 / (l + 0.05);
}

std::optional<int> hex_pair(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The text after the first `key` following `from` within [from, end), up to the next quote.
std::optional<std::string_view> value_after(std::string_view span, std::string_view element, std::string_view key) {
    auto at = span.find(element);
    if (at == std::string_view::npos) return std::nullopt;
    at = span.find(key, at);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    auto end = span.find('"', at);
    if (end == std::string_view::npos) return std::nullopt;
    return span.substr(at, end - at);
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

std::string fit_shape(std::string shape, std::int64_t content_width, std::int64_t bottom) {
    const bool body =
        shape.find(R"(type="body")") != std::string::npos || shape.find(R"(name="Content)") != std::string::npos;
    if (auto open = shape.find("<a:xfrm>"); open != std::string::npos) {
        if (auto close = shape.find("</a:xfrm>", open); close != std::string::npos) {
            std::string_view span = std::string_view(shape).substr(open, close - open);
            auto y_text = value_after(span, "<a:off ", R"(y=")");
            auto cy_text = value_after(span, "<a:ext ", R"(cy=")");
            auto y = y_text ? parse_i64(*y_text) : std::nullopt;
            auto cy = cy_text ? parse_i64(*cy_text) : std::nullopt;
            if (y && cy) {
                std::int64_t end = 0;
                std::int64_t height = *cy;
                if (__builtin_add_overflow(*y, *cy, &end) || end > bottom) {
                    std::int64_t room = 0;
                    height = __builtin_sub_overflow(bottom, *y, &room) ? kMinFitHeight : std::max(room, kMinFitHeight);
                }
                shape.replace(open, close + 9 - open,
                              fmt::format(R"(<a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm>)",
                                          kContentLeft, *y, content_width, height));
            }
        }
    }
    if (!body) return shape;
    replace_all(shape, R"(sz="2800")", R"(sz="1800")");
    replace_all(shape, R"(sz="2400")", R"(sz="1800")");
    if (parts::replace_first(shape, "<a:bodyPr/>", "<a:bodyPr><a:normAutofit/></a:bodyPr>")) return shape;
    if (shape.find("Autofit") != std::string::npos) return shape;
    if (auto at = shape.find("<a:bodyPr "); at != std::string::npos) {
        auto gt = shape.find('>', at);
        if (gt == std::string::npos) return shape;
        if (shape[gt - 1] == '/') {
            shape.replace(gt - 1, 2, "><a:normAutofit/></a:bodyPr>");
        } else if (shape.compare(gt + 1, 14, "<a:prstTxWarp ") != 0) {
            // Autofit comes first among the children unless a text warp precedes it.
            shape.insert(gt + 1, "<a:normAutofit/>");
        }
    }
    return shape;
}

std::string logo_xml(const PngSize& png, std::uint32_t w, std::uint32_t h) {
    const double hh = std::min(png.height * 2160000.0 / png.width, 432000.0);
    const double ww = png.width * hh / png.height;
    auto emu = [](double v) { return v > 0 ? static_cast<std::int64_t>(v) : std::int64_t{0}; };
    return fmt::format(
        R"(<p:pic><p:nvPicPr><p:cNvPr id="1000" name="Logo"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr userDrawn="1"/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdLogo"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)",
        emu(w - kMargin - ww), emu(h - kMargin - hh), emu(ww), emu(hh));
}

std::string footer_xml(std::string_view footer, std::uint32_t w, std::uint32_t h) {
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="1001" name="Footer"/><p:cNvSpPr txBox="1"/><p:nvPr userDrawn="1"/></p:nvSpPr><p:spPr><a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody><a:bodyPr anchor="ctr"/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US" sz="1200"/><a:t>{}</a:t></a:r></a:p></p:txBody></p:sp>)",
        kMargin, static_cast<std::int64_t>(h) - kMargin - kFooterH, w / 2, kFooterH, parts::xml_text(footer));
}

bool is_slide_part(std::string_view name) {
    return name.size() >= 16 && name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

}  // namespace

std::string contrast_accent(std::string_view accent) {
    if (accent.size() != 6) return std::string(accent);
    auto r = hex_pair(accent.substr(0, 2)), g = hex_pair(accent.substr(2, 2)), b = hex_pair(accent.substr(4, 2));
    if (!r || !g || !b) return std::string(accent);
    if (contrast_with_white(*r, *g, *b) >= 4.5) return std::string(accent);
    double low = 0, high = 1;
    for (int step = 0; step < 16; ++step) {
        const double t = (low + high) * 0.5;
        (contrast_with_white(t * *r, t * *g, t * *b) < 4.5 ? high : low) = t;
    }
    auto scaled = [low](int c) { return std::min(static_cast<int>(std::round(low * c)), 255); };
    return fmt::format("{:02X}{:02X}{:02X}", scaled(*r), scaled(*g), scaled(*b));
}

std::string fit_widescreen_slide(std::string_view slide, std::uint32_t width, std::uint32_t height) {
    const std::int64_t content_width = std::max<std::int64_t>(width, 5524000) - 2 * kContentLeft;
    const std::int64_t bottom = std::max<std::int64_t>(height, 4900000) - 900000;
    std::string out;
    out.reserve(slide.size() + 256);
    std::size_t pos = 0;
    while (true) {
        auto open = slide.find("<p:sp>", pos);
        auto close = open == std::string_view::npos ? open : slide.find("</p:sp>", open);
        if (close == std::string_view::npos) break;
        out += slide.substr(pos, open - pos);
        out += fit_shape(std::string(slide.substr(open, close + 7 - open)), content_width, bottom);
        pos = close + 7;
    }
    out += slide.substr(pos);
    return out;
}

namespace {

void brand_marks(Entries& entries, const Brand& brand, std::uint32_t width, std::uint32_t height) {
    std::optional<PngSize> logo;
    if (brand.logo) {
        logo = png_size(*brand.logo);
        if (logo && !(logo->width > 0 && logo->height > 0)) logo.reset();
    }
    std::string additions;
    if (logo) additions += logo_xml(*logo, width, height);
    if (brand.footer) additions += footer_xml(*brand.footer, width, height);

    for (auto& e : entries) {
        const bool slide = is_slide_part(e.name);
        if (e.name != "[Content_Types].xml" && e.name != "ppt/presentation.xml" &&
            e.name != "ppt/slideMasters/slideMaster1.xml" && e.name != "ppt/slideMasters/_rels/slideMaster1.xml.rels" &&
            !slide)
            continue;
        std::string text = common::utf8::lossy(e.bytes);
        if (e.name == "[Content_Types].xml") {
            if (!logo || text.find(R"(Extension="png")") != std::string::npos) continue;
            parts::insert_before(text, "<Default ", R"(<Default Extension="png" ContentType="image/png"/>)");
        } else if (e.name == "ppt/presentation.xml") {
            text = set_widescreen_size(text);
        } else if (e.name == "ppt/slideMasters/slideMaster1.xml") {
            if (brand.accent1) text = replace_after(text, "<p:titleStyle>", R"(<a:schemeClr val=")", "accent1");
            parts::insert_before(text, "</p:spTree>", additions);
        } else if (e.name == "ppt/slideMasters/_rels/slideMaster1.xml.rels") {
            if (!logo) continue;
            parts::insert_before(
                text, "</Relationships>",
                fmt::format(R"(<Relationship Id="rIdLogo" Type="{}" Target="../media/logo.png"/>)", ns::kImageRel));
        } else {
            text = fit_widescreen_slide(text, width, height);
        }
        e.bytes = std::move(text);
    }
    if (logo) entries.push_back({"ppt/media/logo.png", *brand.logo});
}

}  // namespace

Result<Bytes> apply_brand_marks(std::string_view package, const Brand& brand, std::uint32_t width,
                                std::uint32_t height) {
    auto entries = unzip(package);
    if (!entries) return std::unexpected(entries.error());
    brand_marks(*entries, brand, width, height);
    return rezip(*entries);
}

Result<Bytes> build_pptx(const std::vector<Slide>& slides, const std::optional<std::filesystem::path>& template_path,
                         const Brand& brand) {
    if (slides.empty()) return std::unexpected("the deck has no slides");
    if (template_path) {
        auto bytes = common::read_file(*template_path);
        if (!bytes)
            return std::unexpected("the PowerPoint template can't be read: " + common::error_text(bytes.error()));
        auto entries = unzip(*bytes);
        if (!entries) return std::unexpected(entries.error());
        if (auto ok = refuse_macros(*entries); !ok) return std::unexpected(ok.error());
        return build_pptx_on_template(slides, *entries, brand);
    }

    Brand effective = brand;
    if (effective.accent1) effective.accent1 = contrast_accent(*effective.accent1);

    std::vector<pptx_writer::SlideContent> contents;
    contents.reserve(slides.size());
    for (const auto& s : slides) contents.push_back(slide_content(s, kWideW, kWideH, effective));

    pptx_writer::Settings settings;
    if (effective.accent1) settings.theme.accent1 = *effective.accent1;
    if (effective.accent2) settings.theme.accent2 = *effective.accent2;
    settings.theme.major_font = effective.heading_font.value_or("Calibri Light");
    settings.theme.minor_font = effective.body_font.value_or("Calibri");

    // The writer's parts are edited in memory and packed once: the same package as packing,
    // unpacking and packing again after each pass.
    const std::string& title = slides.front().title;
    auto entries = pptx_writer::build_parts(title, contents, settings);
    if (!entries) return std::unexpected(entries.error());
    parts::escape_core_title(*entries, title);
    brand_marks(*entries, effective, kWideW, kWideH);
    return rezip(*entries);
}

}  // namespace doc_export
