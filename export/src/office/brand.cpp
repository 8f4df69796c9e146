// The brand an export applies: its colours normalised, written into a theme, and read back
// out of an Office template.
#include <cstdint>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/office.hpp"
#include "office/package.hpp"

namespace doc_export {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value that `replace_after` would replace, or nullopt when anchor, prefix or closing
// quote is missing.
std::optional<std::string> read_after(std::string_view text, std::string_view anchor, std::string_view prefix) {
    auto a = text.find(anchor);
    if (a == std::string_view::npos) return std::nullopt;
    auto p = text.find(prefix, a);
    if (p == std::string_view::npos) return std::nullopt;
    auto start = p + prefix.size();
    auto q = text.find('"', start);
    if (q == std::string_view::npos || q == start) return std::nullopt;
    return std::string(text.substr(start, q - start));
}

// Where one brand value sits in a theme part. The prefix ends just after the opening quote of the
// value, so the same pair serves both read_after and replace_after.
struct ThemeSlot {
    std::string_view anchor;
    std::string_view prefix;
};
constexpr ThemeSlot kAccent1{"<a:accent1>", "<a:srgbClr val=\""};
constexpr ThemeSlot kAccent2{"<a:accent2>", "<a:srgbClr val=\""};
constexpr ThemeSlot kMajor{"<a:majorFont>", "<a:latin typeface=\""};
constexpr ThemeSlot kMinor{"<a:minorFont>", "<a:latin typeface=\""};

}  // namespace

// Gives six upper-case hex digits without '#', or nothing: " #1a2b3c " becomes "1A2B3C", while the
// short form "#abc" is refused for its length.
std::optional<std::string> Brand::color(std::string_view text) {
    auto t = common::text::trim_white(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    std::string out;
    for (char c : t) {
        if (!is_hex(c)) return std::nullopt;
        out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Only the start of the file is read: 8 signature bytes, then the first chunk's 4-byte length and
// 4-byte type, which puts the width at offset 16 and the height at 20. The height ends at byte 23,
// hence the minimum of 24. A zero side is refused, so a caller may divide by either.
std::optional<PngSize> png_size(std::string_view bytes) {
    static constexpr unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() < 24) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(bytes[i]) != sig[i]) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG numbers have their high byte first: 00 00 01 2C gives 300. Without the unsigned
        // cast, a byte from 0x80 up could be sign-extended and set all the higher bits.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    auto w = be32(16), h = be32(20);
    if (w == 0 || h == 0) return std::nullopt;
    return PngSize{static_cast<double>(w), static_cast<double>(h)};
}

// The value goes in exactly as given, so the caller must escape it for a quoted attribute first.
std::string replace_after(std::string_view text, std::string_view anchor, std::string_view prefix,
                          std::string_view value) {
    auto a = text.find(anchor);
    if (a == std::string_view::npos) return std::string(text);
    auto p = text.find(prefix, a);
    if (p == std::string_view::npos) return std::string(text);
    auto start = p + prefix.size();
    auto q = text.find('"', start);
    std::string out;
    out.reserve(text.size() + value.size());
    out.append(text.substr(0, start));
    out.append(value);
    out.append(text.substr(q == std::string_view::npos ? start : q));
    return out;
}

std::string rebrand_theme(std::string_view theme, const Brand& brand) {
    std::string out(theme);
    // An unset brand value leaves the theme's own. Passing views of `out` while assigning to it
    // works because replace_after builds a separate string before the assignment happens.
    auto apply = [&](const std::optional<std::string>& v, const ThemeSlot& slot) {
        if (v) out = replace_after(out, slot.anchor, slot.prefix, xml_escape(*v));
    };
    apply(brand.accent1, kAccent1);
    apply(brand.accent2, kAccent2);
    apply(brand.heading_font, kMajor);
    apply(brand.body_font, kMinor);
    return out;
}

// Only a package that can't be unzipped is an error. Whatever the template lacks stays unset in
// the brand: with no theme entry the text stays empty and each read_after below finds nothing.
Result<Brand> brand_of(std::string_view template_bytes) {
    auto entries = unzip(template_bytes);
    if (!entries) return std::unexpected(entries.error());

    std::string theme;
    // The suffix fits both "ppt/theme/theme1.xml" and "word/theme/theme1.xml"; the first match in
    // package order wins.
    for (const auto& e : *entries)
        if (e.name.ends_with("/theme/theme1.xml")) {
            theme = common::utf8::lossy(e.bytes);
            break;
        }

    Brand b;
    // A value that isn't six hex digits leaves the accent unset, because color() returns nothing
    // for it.
    if (auto v = read_after(theme, kAccent1.anchor, kAccent1.prefix)) b.accent1 = Brand::color(*v);
    if (auto v = read_after(theme, kAccent2.anchor, kAccent2.prefix)) b.accent2 = Brand::color(*v);
    b.heading_font = read_after(theme, kMajor.anchor, kMajor.prefix);
    b.body_font = read_after(theme, kMinor.anchor, kMinor.prefix);

    // The logo is the first PNG that a slide master or a Word header refers to, in package order.
    // Relationship files of other parts are passed over, so a picture used only on a slide isn't
    // taken for the logo.
    for (const auto& e : *entries) {
        if (!e.name.starts_with("ppt/slideMasters/_rels/") && !e.name.starts_with("word/_rels/header")) continue;
        // The folder of the owning part, against which its targets are resolved:
        // "ppt/slideMasters/_rels/slideMaster1.xml.rels" gives "ppt/slideMasters", and
        // "word/_rels/header1.xml.rels" gives "word".
        auto base = std::string_view(e.name).substr(0, e.name.find("/_rels/"));
        std::string rels = common::utf8::lossy(e.bytes);
        static constexpr std::string_view kTarget = "Target=\"";
        std::size_t pos = rels.find(kTarget);
        while (pos != std::string::npos) {
            auto start = pos + kTarget.size();
            auto next = rels.find(kTarget, start);
            // Each piece runs from just after one Target=" to the next one or the end of the text,
            // and the target is the part before its closing quote.
            auto piece = std::string_view(rels).substr(start, (next == std::string::npos ? rels.size() : next) - start);
            auto target = piece.substr(0, piece.find('"'));
            // Lower case serves only the extension test; the path keeps its own case because entry
            // names are compared exactly below.
            if (common::text::ascii_lower(target).ends_with(".png")) {
                auto path = rel_target_path(base, target);
                // A target that names no entry is not an error; the search goes on with the next
                // one.
                for (const auto& cand : *entries)
                    if (cand.name == path) {
                        b.logo = cand.bytes;
                        return b;
                    }
            }
            pos = next;
        }
    }
    return b;
}

}  // namespace doc_export
