/*
 * Parses and rewrites the notes inside a notebook's Markdown body, working on text alone and
 * leaving files to the callers. A note begins at a "### " line whose marker holds its id, who
 * filed it and perhaps an edit stamp, and it runs to the next such heading or section line. Bodies
 * are split by lines, headings are recognised by header, and spans turns both into index ranges
 * for reading, removing and replacing. Edits return a new body. The split lines are views, so the
 * text behind them must outlive them.
 */
#include "vault_core/notebook.hpp"

#include <chrono>
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_core/ids.hpp"

namespace vault_core::notebook {
namespace {

using common::text::trim_white;
using common::text::trim_white_end;
using common::text::trim_white_start;
using common::utf8::decode_at;
using common::utf8::is_white;

constexpr std::string_view kMarker = "<!-- note:";
constexpr std::string_view kEdited = "edited:";

// tok is the start of the current token, or npos between tokens. The index moves by whole decoded
// characters, so white space of several bytes is not cut in the middle. A token that reaches the
// end of the text is added after the loop.
std::vector<std::string_view> split_white(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, tok = std::string_view::npos;
    while (i < s.size()) {
        auto [c, n] = decode_at(s, i);
        if (is_white(c)) {
            if (tok != std::string_view::npos) out.push_back(s.substr(tok, i - tok)), tok = std::string_view::npos;
        } else if (tok == std::string_view::npos) {
            tok = i;
        }
        i += n;
    }
    if (tok != std::string_view::npos) out.push_back(s.substr(tok));
    return out;
}

// Joins the half-open range from..to. An empty range gives an empty string, which is what a
// heading with no lines below it yields in notes.
std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to, std::string_view sep) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += sep;
        out += parts[i];
    }
    return out;
}

// Joined with "\n", trailing white space removed, one final line break.
std::string finish(const std::vector<std::string_view>& parts) {
    std::string out(trim_white_end(join(parts, 0, parts.size(), "\n")));
    out += '\n';
    return out;
}

bool is_edit_token(std::string_view t) { return t.size() >= kEdited.size() && t.starts_with(kEdited); }

// A TZ of ":/usr/share/zoneinfo/Europe/Paris" loses its colon, then everything through "zoneinfo/"
// (9 characters), leaving "Europe/Paris". An unset or empty TZ goes straight to the system's zone.
const date::time_zone* local_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name = tz;
        if (name.starts_with(':')) name.remove_prefix(1);
        if (auto p = name.find("zoneinfo/"); p != std::string_view::npos) name.remove_prefix(p + 9);
        try {
            return date::locate_zone(name);
        } catch (const std::exception&) {
            // Not a zone name (a POSIX rule, say): the system's zone is the best we know.
        }
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        // If this lookup throws as well, the catch in heading_time takes it.
        return date::locate_zone("Etc/UTC");
    }
}

}  // namespace

// Views without their line ends: "a\r\nb\n" gives "a" and "b". A final line break adds no empty
// line, and empty text gives no lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return out;
}

// The space is part of the test, so a plain "### " heading is no section line and may stand inside
// a note.
bool is_section_line(std::string_view line) {
    return (line.size() >= 2 && line.starts_with("# ")) || (line.size() >= 3 && line.starts_with("## "));
}

// The first token after the marker is the id, the second the filer. What stands between the hashes
// and the marker is not checked, so a heading with an empty time still counts. Text after the
// closing arrow makes the line an ordinary one.
std::optional<Head> header(std::string_view line) {
    if (!line.starts_with("### ")) return std::nullopt;
    std::string_view rest = line.substr(4);
    auto m = rest.find(kMarker);
    if (m == std::string_view::npos) return std::nullopt;
    std::string_view after = trim_white_end(rest.substr(m + kMarker.size()));
    if (!after.ends_with("-->")) return std::nullopt;
    auto tokens = split_white(after.substr(0, after.size() - 3));
    if (tokens.empty()) return std::nullopt;
    Head h;
    h.id = tokens[0];
    if (tokens.size() > 1) h.filed_by = tokens[1];
    // Starts at the third token, so a filer that begins with "edited:" is not taken for the stamp.
    // The first stamp found wins.
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        if (is_edit_token(tokens[i])) {
            h.edited = std::string(tokens[i].substr(kEdited.size()));
            break;
        }
    }
    return h;
}

// Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" turns into "a\nb\nc".
std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Gives the reason for refusal, or nothing if the text will do. A section line or note heading
// inside the text would end the note early when it is next parsed. Line ends must be normalised
// first: lines does not split at a lone "\r", so a heading behind one would go unnoticed.
std::optional<std::string> check_text(std::string_view text) {
    if (trim_white(text).empty()) return std::string("a note can't be empty");
    for (auto line : lines(text)) {
        if (is_section_line(line) || header(line))
            return "a note can't contain the line \"" + std::string(line) + "\": `#` and `##` headings end a note";
    }
    return std::nullopt;
}

// The end of a span is exclusive. The lines inside it hold no further note heading, so spans never
// overlap and come in rising order, which replace relies on when it copies the lines between them.
std::vector<Span> spans(const std::vector<std::string_view>& ls) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        auto h = header(ls[i]);
        if (!h) continue;
        std::size_t end = i + 1;
        while (end < ls.size() && !is_section_line(ls[end]) && !header(ls[end])) ++end;
        out.push_back(Span{i, end, std::move(*h)});
    }
    return out;
}

std::vector<Block> notes(std::string_view body) {
    auto ls = lines(body);
    std::vector<Block> out;
    for (auto& s : spans(ls)) {
        std::string text(trim_white(join(ls, s.start + 1, s.end, "\n")));
        out.push_back(
            Block{std::move(s.head.id), std::move(s.head.filed_by), std::move(text), std::move(s.head.edited)});
    }
    return out;
}

// The block goes to the end of the first "## Notes" section, before whatever section follows; a
// body without one gets it at the end.
std::string append(std::string_view body, std::string_view time, std::string_view id, std::string_view filed_by,
                   std::string_view text) {
    std::string block = "### " + std::string(time) + " " + std::string(kMarker) + std::string(id) + " " +
                        std::string(filed_by) + " -->\n" + std::string(trim_white(text)) + "\n";
    auto ls = lines(body);
    std::size_t notes_at = ls.size();
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (trim_white_end(ls[i]) == "## Notes") {
            notes_at = i;
            break;
        }
    }
    std::string out;
    if (notes_at == ls.size()) {
        out = std::string(trim_white_end(body)) + "\n\n## Notes\n\n" + block;
    } else {
        std::size_t next = notes_at + 1;
        while (next < ls.size() && !is_section_line(ls[next])) ++next;
        out = std::string(trim_white_end(join(ls, 0, next, "\n"))) + "\n\n" + block;
        if (next < ls.size()) out += "\n" + join(ls, next, ls.size(), "\n") + "\n";
    }
    // An empty body would otherwise start with the blank lines put before the new section.
    return std::string(trim_white_start(out));
}

std::string refile(std::string_view body, std::string_view id, std::string_view filed_by) {
    auto ls = lines(body);
    std::vector<std::string> changed;  // owns rewritten lines while `ls` points at them
    // There is at most one rewritten line per input line, so this reserve rules out a
    // reallocation, which would leave the views in ls dangling.
    changed.reserve(ls.size());
    for (auto& line : ls) {
        auto h = header(line);
        if (!h || h->id != id) continue;
        // Only the filer after the id is exchanged, so the heading keeps its time and any edit
        // stamp.
        std::string prefix = std::string(kMarker) + std::string(id) + " ";
        std::string from = prefix + h->filed_by;
        auto at = line.find(from);
        if (at == std::string_view::npos) continue;
        std::string now(line);
        now.replace(at, from.size(), prefix + std::string(filed_by));
        changed.push_back(std::move(now));
        line = changed.back();
    }
    return finish(ls);
}

// Drops the whole span of every note with this id, blank lines included. An unknown id changes
// nothing but the white space at the end.
std::string remove(std::string_view body, std::string_view id) {
    auto ls = lines(body);
    std::vector<bool> drop(ls.size(), false);
    for (const auto& s : spans(ls))
        if (s.head.id == id)
            for (std::size_t i = s.start; i < s.end; ++i) drop[i] = true;
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (!drop[i]) kept.push_back(ls[i]);
    return finish(kept);
}

std::string replace(std::string_view body, std::string_view id, std::string_view text, std::string_view edited_ts) {
    auto ls = lines(body);
    auto new_lines = lines(trim_white(text));
    std::vector<std::string> headings;
    // As in refile, out holds views of these strings, so they must not move.
    headings.reserve(ls.size());
    std::vector<std::string_view> out;
    std::size_t i = 0;
    for (const auto& s : spans(ls)) {
        if (s.head.id != id) continue;
        while (i < s.start) out.push_back(ls[i++]);
        std::string_view heading = trim_white_end(ls[s.start]);
        std::string_view before = heading.substr(0, heading.rfind("-->"));
        std::vector<std::string_view> kept;
        // Cutting at single spaces and joining with the same keeps runs of spaces as they were.
        // Old stamps are left out, so a note edited twice carries only the latest.
        for (std::size_t p = 0; p <= before.size();) {
            std::size_t sp = before.find(' ', p);
            if (sp == std::string_view::npos) sp = before.size();
            std::string_view piece = before.substr(p, sp - p);
            if (!is_edit_token(piece)) kept.push_back(piece);
            p = sp + 1;
        }
        headings.push_back(std::string(trim_white_end(join(kept, 0, kept.size(), " "))) + " " + std::string(kEdited) +
                           std::string(edited_ts) + " -->");
        out.push_back(headings.back());
        out.insert(out.end(), new_lines.begin(), new_lines.end());
        // The old span included the blank lines before what follows, so one is put back.
        if (s.end < ls.size()) out.push_back("");
        i = s.end;
    }
    while (i < ls.size()) out.push_back(ls[i++]);
    return finish(out);
}

// The time is cut to the minute in the local zone: 10:59:59.999 shows as 10:59. An id without a
// time counts as 0, the epoch. A failure gives an empty string.
std::string heading_time(std::string_view id) {
    using namespace std::chrono;
    auto ms = ids::id_time_ms(id).value_or(0);
    try {
        auto tp = sys_time<milliseconds>(milliseconds(static_cast<std::int64_t>(ms)));
        auto local = date::make_zoned(local_zone(), floor<minutes>(tp)).get_local_time();
        return date::format("%Y-%m-%d %H:%M", local);
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace vault_core::notebook
