/*
 * Puts a block of CSS and JavaScript, set between two markers, into HTML pages that look like
 * slide decks, and takes it out again. Stamping first looks for an existing block and replaces it
 * when it differs; only a page without one is tested for being a deck and given a new block near
 * its end. Stripping uses the same marker search, so both depend on the block being written in the
 * form that search expects. The file variant adds checks on the path and encoding and writes only
 * when the text changed.
 */
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "deck_shell_css.hpp"  // generated from deck_shell.css
#include "deck_shell_js.hpp"   // generated from deck_shell.js
#include "doc_export/artifact.hpp"
#include "html/deck_shell.hpp"
#include "html/space.hpp"

namespace doc_export {
namespace {

namespace fs = std::filesystem;

// Stops before the version number so that a block of another version is found and replaced.
// deck_shell_start must begin with this text, or a stamped block would not be found again.
constexpr std::string_view any_version_start = "<!-- lodex:deck-shell v";

using common::text::ascii_lower;
using common::text::iequals;
using common::text::istarts_with;
using detail::is_html_space;

std::string_view trim(std::string_view s) { return common::text::trim(s, detail::kHtmlSpace); }
std::string_view skip_space(std::string_view s) { return common::text::trim_start(s, detail::kHtmlSpace); }

// The result starts and ends exactly with the markers, as the span from find_block does, which
// lets stamp_deck_shell compare the two directly. The CSS and script must not contain the end
// marker, or the search would stop inside the block.
std::string build_block() {
    std::string b;
    b.reserve(deck_shell_css.size() + deck_shell_js.size() + 200);
    b += deck_shell_start;
    b += "\n<style id=\"lodex-deck-shell-css\">";
    b += deck_shell_css;
    b += "</style>\n<script id=\"lodex-deck-shell-js\">";
    b += deck_shell_js;
    b += "</script>\n";
    b += deck_shell_end;
    return b;
}

// Byte offsets into the page, with end one past the last byte.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The block ends at the first end marker after a start marker and begins at the start marker
// nearest before it: a stray start marker earlier in the page (a block cut short by hand)
// must not pull the page text between it and the real block into the span.
std::optional<Span> find_block(std::string_view html) {
    auto start = html.find(any_version_start);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = html.find(deck_shell_end, start + any_version_start.size());
    if (end == std::string_view::npos) return std::nullopt;
    // Moves on to each later start marker that still lies before the end marker. With starts at 10
    // and 50 and the end marker at 90, the span begins at 50.
    for (auto next = html.find(any_version_start, start + 1); next != std::string_view::npos && next < end;
         next = html.find(any_version_start, next + 1)) {
        start = next;
    }
    return Span{start, end + deck_shell_end.size()};
}

// A first comment (after an optional doctype) holding the line "format: deck".
bool declares_deck_format(std::string_view html) {
    std::string_view rest = skip_space(html);
    if (istarts_with(rest, "<!doctype")) {
        const auto gt = rest.find('>');
        if (gt == std::string_view::npos) return false;
        rest = skip_space(rest.substr(gt + 1));
    }
    if (!rest.starts_with("<!--")) return false;
    const auto close = rest.find("-->", 4);
    if (close == std::string_view::npos) return false;
    // Skips the 4 characters of `<!--`; the search for `-->` also began there, so the length
    // cannot wrap.
    std::string_view body = rest.substr(4, close - 4);
    while (!body.empty()) {
        const auto nl = body.find('\n');
        const std::string_view line = body.substr(0, nl);
        body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Key and value are compared in any letter case, and the value may be quoted, so `Format:
        // "Deck"` counts too. Lines with other keys are passed over.
        if (!iequals(trim(line.substr(0, colon)), "format")) continue;
        std::string_view value = trim(line.substr(colon + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (iequals(value, "deck")) return true;
    }
    return false;
}

// A quoted class attribute holding the token `slide`.
bool has_slide_class(std::string_view html) {
    constexpr std::string_view key = "class=";
    // Offsets found in the lowered copy are used on html itself, so lowering must not change the
    // length.
    const std::string low = ascii_lower(html);
    std::size_t from = 0;
    while (true) {
        const auto at = low.find(key, from);
        if (at == std::string::npos) return false;
        from = at + key.size();
        // Rules out names that merely end in the key, such as `data-class=`.
        if (at > 0 && !is_html_space(html[at - 1])) continue;
        std::size_t i = from;
        while (i < html.size() && is_html_space(html[i])) ++i;
        if (i >= html.size() || (html[i] != '"' && html[i] != '\'')) continue;
        const auto close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = html.substr(i + 1, close - i - 1);
        while (!value.empty()) {
            value = skip_space(value);
            std::size_t n = 0;
            while (n < value.size() && !is_html_space(value[n])) ++n;
            // The whole token must match: "slide dark" counts, "slide-title" does not.
            if (n > 0 && iequals(value.substr(0, n), "slide")) return true;
            value.remove_prefix(n);
        }
    }
}

// A plain text search: a script tag anywhere plus either word anywhere in the page is enough, even
// if the word stands outside the script.
bool has_own_navigation(std::string_view html) {
    const std::string low = ascii_lower(html);
    return low.find("<script") != std::string::npos &&
           (low.find("arrowright") != std::string::npos || low.find("window.print") != std::string::npos);
}

// An explicit declaration wins even when the page has its own navigation; that test only limits
// the guess made from the class.
bool is_deck(std::string_view html) {
    if (declares_deck_format(html)) return true;
    return has_slide_class(html) && !has_own_navigation(html);
}

std::size_t insertion_point(std::string_view html) {
    const std::string low = ascii_lower(html);
    // Takes the last match, because the same text may occur earlier, for example in a script
    // string.
    if (auto at = low.rfind("</body>"); at != std::string::npos) return at;
    if (auto at = low.rfind("</html>"); at != std::string::npos) return at;
    return html.size();
}

}  // namespace

std::string_view deck_shell_block() {
    // Built on the first call and kept until the program ends, so the returned view stays valid.
    static const std::string block = build_block();
    return block;
}

// Returns the new page text, or nothing when the page needs no change: its block is current, or it
// has no block and is no deck.
std::optional<std::string> stamp_deck_shell(std::string_view html) {
    const std::string_view block = deck_shell_block();
    if (const auto span = find_block(html)) {
        // An existing block is refreshed whatever the page looks like now.
        if (html.substr(span->begin, span->end - span->begin) == block) return std::nullopt;
        std::string out;
        out.reserve(html.size() + block.size());
        out.append(html.substr(0, span->begin)).append(block).append(html.substr(span->end));
        return out;
    }
    if (!is_deck(html)) return std::nullopt;
    const std::size_t at = insertion_point(html);
    const std::string_view before = html.substr(0, at);
    std::string out;
    // The 2 extra bytes are for the line breaks that may be added around the block.
    out.reserve(html.size() + block.size() + 2);
    out.append(before);
    if (!before.ends_with('\n')) out += '\n';
    out.append(block).append("\n").append(html.substr(at));
    return out;
}

// True means the file was rewritten, false that it was left alone; errors start with the path.
std::expected<bool, std::string> stamp_deck_file(const std::filesystem::path& path) {
    const auto fail = [&](const std::string& err) { return std::unexpected(path.string() + ": " + err); };
    std::error_code ec;
    // Looks at the path itself without following a link, so that links can be recognised and
    // skipped below.
    const auto status = fs::symlink_status(path, ec);
    if (ec) return fail(common::error_text(ec));
    if (status.type() == fs::file_type::symlink) return false;
    // Reading a pipe would wait forever; a folder or device is no page either.
    if (status.type() != fs::file_type::regular) return fail("not a regular file");
    auto bytes = common::read_file(path);
    if (!bytes) return fail(common::error_text(bytes.error()));
    if (!common::utf8::valid(*bytes)) return fail("not valid UTF-8 text");
    auto stamped = stamp_deck_shell(*bytes);
    if (!stamped) return false;
    if (auto written = common::atomic_write(path, *stamped); !written) return fail(common::error_text(written.error()));
    return true;
}

// Takes out one block; the line breaks that stamping added around it stay. A page without a block
// comes back unchanged.
std::string strip_deck_shell(std::string_view html) {
    const auto span = find_block(html);
    if (!span) return std::string(html);
    std::string out;
    out.reserve(html.size() - (span->end - span->begin));
    out.append(html.substr(0, span->begin)).append(html.substr(span->end));
    return out;
}

}  // namespace doc_export
