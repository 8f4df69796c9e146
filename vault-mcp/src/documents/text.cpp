/*
 * Turns plain strings into pieces of markdown, guarding against characters that would change the
 * meaning of the result. The free functions keep no state; image references and table cells go
 * through one_line(), because a line break would end them early. Inline gathers a paragraph's runs
 * as segments in call order, and finish() writes them out with their emphasis marks, leaving the
 * segments in place.
 */
#include "documents/text.hpp"

#include "common/text.hpp"
#include "documents/internal.hpp"

namespace vault_mcp::documents::text {

bool is_blank(std::string_view s) { return common::text::trim_white(s).empty(); }

std::string one_line(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '\v') ch = ' ';
    return std::string(common::text::trim_white(out));
}

std::string escape_line_starts(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    // Stays true through leading blanks, so "  # a" becomes "  \# a".
    bool line_start = true;
    for (char ch : s) {
        if (line_start && ch == '#') out += '\\';
        out += ch;
        line_start = ch == '\n' || (line_start && (ch == ' ' || ch == '\t'));
    }
    return out;
}

std::string link(const std::string& label, std::string_view url) {
    if (label.empty()) return {};
    const bool web = url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
    // Spaces, brackets and line breaks could end the target early, so such a link keeps only its
    // label.
    if (!web || url.find_first_of(" ()<>\n\r\t") != std::string_view::npos) return label;
    return "[" + label + "](" + std::string(url) + ")";
}

std::string image_ref(std::string_view alt) {
    std::string a = one_line(alt);
    // "](" would close the alt text too soon: "a](b" becomes "a] (b".
    for (auto at = a.find("]("); at != std::string::npos; at = a.find("](", at)) a.replace(at, 2, "] (");
    return "![" + a + "](image)";
}

std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    // Also ensures that rows[0] exists below.
    if (width == 0) return {};
    auto line = [&](const std::vector<std::string>& r) {
        std::string out = "|";
        for (std::size_t i = 0; i < width; ++i) {
            std::string cell = i < r.size() ? one_line(r[i]) : std::string();
            std::string escaped;
            for (char ch : cell) {
                if (ch == '|') escaped += '\\';
                escaped += ch;
            }
            out += " " + escaped + " |";
        }
        return out;
    };
    std::string out = line(rows[0]) + "\n|";
    for (std::size_t i = 0; i < width; ++i) out += "---|";
    for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + line(rows[r]);
    return out;
}

void Inline::text(std::string_view t, bool bold, bool italic) {
    if (t.empty()) return;
    if (!formatting_) bold = italic = false;
    if (!segments_.empty()) {
        auto& last = segments_.back();
        // Joining like runs gives "**abcd**" instead of "**ab****cd**". Raw segments are never
        // joined.
        if (!last.raw && last.bold == bold && last.italic == italic) {
            last.text.append(t);
            return;
        }
    }
    segments_.push_back({std::string(t), bold, italic, false});
}

void Inline::raw(std::string_view t) {
    if (!t.empty()) segments_.push_back({std::string(t), false, false, true});
}

std::string Inline::finish() {
    std::string out;
    for (const auto& s : segments_) {
        if (s.raw || (!s.bold && !s.italic)) {
            out += s.text;
            continue;
        }
        // Marks must touch the text to count as emphasis, so outer blanks stay outside: a bold "
        // hi " becomes " **hi** ".
        std::string_view core = common::text::trim_white(s.text);
        if (core.empty()) {
            out += s.text;
            continue;
        }
        // The trimmed view points into s.text, so the pointer difference is the number of leading
        // bytes removed.
        const std::size_t lead = static_cast<std::size_t>(core.data() - s.text.data());
        const std::string mark = s.bold && s.italic ? "***" : s.bold ? "**" : "*";
        out.append(s.text, 0, lead);
        out += mark;
        out.append(core);
        out += mark;
        out.append(s.text, lead + core.size());
    }
    return out;
}

}  // namespace vault_mcp::documents::text
