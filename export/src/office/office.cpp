// XML text, package paths and template checks shared by the Office writers.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "office/package.hpp"

namespace doc_export {

namespace detail {

namespace {

// Length of the Unicode white-space character starting at text[i], or 0.
std::size_t space_at(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    unsigned char c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < t.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (i + 2 >= t.size()) return 0;
    unsigned c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the Unicode white-space character ending right before text[end], or 0.
std::size_t space_before(std::string_view t, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(t, end - len) == len) return len;
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto n = space_at(text, start);
        if (n == 0) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        auto n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

}  // namespace detail

std::string xml_clean(std::string_view text) {
    std::string valid = common::utf8::lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string xml_escape(std::string_view raw) {
    const std::string text = xml_clean(raw);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Result<void> refuse_macros(const Entries& entries) {
    for (const auto& e : entries)
        if (common::text::ascii_lower(e.name).find("vbaproject") != std::string::npos)
            return std::unexpected(std::string("the template has macros; save it as .dotx or .potx without them"));
    return {};
}

std::string rel_target_path(std::string_view base, std::string_view target) {
    std::vector<std::string_view> segs;
    auto split = [](std::string_view s, auto&& f) {
        std::size_t start = 0;
        while (start <= s.size()) {
            auto slash = s.find('/', start);
            if (slash == std::string_view::npos) slash = s.size();
            f(s.substr(start, slash - start));
            start = slash + 1;
        }
    };
    split(base, [&](std::string_view seg) {
        if (!seg.empty()) segs.push_back(seg);
    });
    split(target, [&](std::string_view seg) {
        if (seg.empty() || seg == ".") return;
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
            return;
        }
        segs.push_back(seg);
    });
    std::string out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i) out += '/';
        out += segs[i];
    }
    return out;
}

}  // namespace doc_export
