// XML text, package paths and template checks shared by the Office writers.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "office/package.hpp"

namespace doc_export {

// The repair of invalid UTF-8 comes first, so the byte tests below can rely on whole sequences.
// Bytes of a multi-byte character are all 0x80 or more, so the control test can't hit the middle
// of one.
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
            // Together with the loop's own step this passes all three bytes, leaving no broken
            // sequence behind.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// `copied` marks the first input byte not yet written. For "a<b", the '<' at index 1 causes "a"
// and then "&lt;" to be appended and moves the mark to 2; the final append adds "b".
std::string xml_escape(std::string_view raw) {
    // xml_clean and the escaping in one pass: text between the bytes to change is copied whole.
    const std::string valid = common::utf8::lossy(raw);
    std::string out;
    out.reserve(valid.size() + valid.size() / 8);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        std::string_view put;
        std::size_t len = 1;
        if (c == '&')
            put = "&amp;";
        else if (c == '<')
            put = "&lt;";
        else if (c == '>')
            put = "&gt;";
        else if (c == '"')
            put = "&quot;";
        else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            put = "";
        else if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
                 (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE)
            len = 3;  // U+FFFE or U+FFFF, dropped
        else
            continue;
        out.append(valid, copied, i - copied);
        out += put;
        i += len - 1;
        copied = i + 1;
    }
    out.append(valid, copied);
    return out;
}

// The match may lie anywhere in the name, so "word/vbaProject.bin" is refused, and so is a
// relationship file named after it.
Result<void> refuse_macros(const Entries& entries) {
    for (const auto& e : entries)
        if (common::text::ascii_lower(e.name).find("vbaproject") != std::string::npos)
            return std::unexpected(std::string("the template has macros; save it as .dotx or .potx without them"));
    return {};
}

// Keeps a stack of segments that are views into the two arguments. For the header's example it
// holds ppt and slideMasters, ".." removes the latter, then media and a.png are pushed.
std::string rel_target_path(std::string_view base, std::string_view target) {
    std::vector<std::string_view> segs;
    auto split = [](std::string_view s, auto&& f) {
        std::size_t start = 0;
        // The "<=" lets a final empty segment through, which both callbacks drop. The loop ends
        // because the start then moves one past the size.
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
            // A ".." above the package root is ignored instead of failing.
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
