/*
 * Turns a markdown page of the vault into a Word file, PDF, workbook or slide deck. render()
 * checks the path and the format, replaces query citations with their plain labels, rewrites kpi
 * and callout blocks as ordinary markdown and appends the cited queries as a sources section. The
 * finished markdown then goes to one converter together with the brand and, except for a workbook,
 * a template. The result holds the bytes, the notes and a proposed path; nothing is written here.
 */
#include <algorithm>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/pdf.hpp"
#include "doc_export/sheet.hpp"
#include "doc_export/word.hpp"
#include "text_util.hpp"
#include "vault_core/doc.hpp"
#include "vault_fs.hpp"
#include "vault_mcp/exports.hpp"

namespace vault_mcp::exports {

namespace {

// Spelled out rather than left to isspace(), which depends on the locale and is undefined for
// negative char values.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string escape_pipes(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// The words are views into `s`, so the text behind it must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        std::size_t b = i;
        while (i < s.size() && !is_ascii_space(s[i])) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// Indentation is ignored and text after the backticks is allowed, so the same test finds both
// opening and closing fences.
bool is_fence(std::string_view line) { return common::text::trim(line).starts_with("```"); }

// Empty pieces are kept: "a//b" gives "a", "" and "b". render() relies on this to refuse paths
// with an empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) return out;
        s.remove_prefix(p + 1);
    }
}

std::vector<std::string> split_trimmed(std::string_view line, char sep) {
    std::vector<std::string> out;
    while (true) {
        auto p = line.find(sep);
        out.emplace_back(common::text::trim(line.substr(0, p)));
        if (p == std::string_view::npos) return out;
        line.remove_prefix(p + 1);
    }
}

// The KPI table of a block's content lines, or nothing when no line makes a row.
std::optional<std::string> kpi_table(const std::vector<std::string_view>& content) {
    std::string rows;
    for (auto line : content) {
        // The first two pieces are name and value, and the rest is joined into one cell. "Revenue
        // | 12 | +3 | up" becomes `| Revenue | 12 | +3 \| up |`, with the inner pipe escaped so
        // that the row keeps three columns.
        auto pieces = split_trimmed(line, '|');
        // A line without a "|" or without a name makes no row. If none is left, the caller copies
        // the block through as it was.
        if (pieces.size() < 2 || pieces[0].empty()) continue;
        std::string rest;
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            if (i > 2) rest += " | ";
            rest += pieces[i];
        }
        rows += "| " + pieces[0] + " | " + pieces[1] + " | " + escape_pipes(rest) + " |\n";
    }
    if (rows.empty()) return std::nullopt;
    return "| KPI | Value | Change |\n|---|---|---|\n" + rows;
}

bool marp_flag(const vault_core::doc::Doc& doc) {
    const YAML::Node& fm = doc.frontmatter;
    // Frontmatter may be something other than a map, and yaml-cpp throws when a scalar is indexed
    // by key.
    if (!fm.IsMap()) return false;
    const YAML::Node v = fm["marp"];
    if (!v.IsDefined()) return false;
    auto j = vault_core::doc::to_json(v);
    return j && j->is_boolean() && j->get<bool>();
}

// The folder of a vault path joined with a link target, "." and ".." read away.
std::string resolve_against(std::string_view doc_path, std::string_view target) {
    // From "deliverables/q3/plan.md", the target "../../attachments/a.png" gives
    // "attachments/a.png". A ".." with no folder left to drop is ignored, so the result can't
    // climb above the vault root.
    std::vector<std::string> segs;
    auto slash = doc_path.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : doc_path.substr(0, slash);
    for (auto s : split(folder, '/'))
        if (!s.empty()) segs.emplace_back(s);
    while (true) {
        auto p = target.find('/');
        auto piece = target.substr(0, p);
        if (piece == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!piece.empty() && piece != ".") {
            segs.emplace_back(piece);
        }
        if (p == std::string_view::npos) break;
        target.remove_prefix(p + 1);
    }
    std::string out;
    for (const auto& s : segs) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The pictures a Word export may embed: readable files under attachments/, by the target
// exactly as written.
std::vector<doc_export::Image> gather_images(const fs::path& root, std::string_view source, std::string_view md) {
    std::vector<doc_export::Image> images;
    std::size_t pos = 0;
    while (true) {
        auto bang = md.find("![", pos);
        if (bang == std::string_view::npos) break;
        auto open = md.find("](", bang + 2);
        if (open == std::string_view::npos) break;
        auto end = link_end(md.substr(open));
        if (!end) break;
        // `open` is at "](" and *end counts from there. For "](a.png)" the ")" is at 7, so the
        // inner text is the 5 characters "a.png".
        auto inner = md.substr(open + 2, *end - 2);
        pos = open + *end + 1;
        // The first word is the target, which leaves out a title such as the one in `a.png
        // "Chart"`.
        auto ws = words(inner);
        if (ws.empty()) continue;
        const std::string target(ws.front());
        if (target.find("://") != std::string::npos) continue;
        const std::string resolved = resolve_against(source, target);
        // Judged after resolving, so "attachments/a.png" written in deliverables/plan.md means
        // deliverables/attachments/a.png and isn't embedded.
        if (!resolved.starts_with("attachments/")) continue;
        // A target used twice is read once. The comparison is on the text as written, so two
        // spellings of one file are two images.
        if (std::any_of(images.begin(), images.end(), [&](const auto& i) { return i.reference == target; })) continue;
        // Never through a link that leaves the vault.
        if (auto bytes = vault_fs::read(root, resolved)) images.push_back({target, std::move(*bytes)});
    }
    return images;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

// Gives the index of the ")" that closes a link, for text that starts at its "]". A ")" inside a
// quoted title is passed over: in `](a.png "x (1)")` the first ")" is at 13, the title's closing
// quote at 14 and the result is 15. Nothing is returned when the link or its title isn't closed.
std::optional<std::size_t> link_end(std::string_view text) {
    auto close = text.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    // Only up to that ")": a quote further on must not make every link scan the whole text.
    auto q1 = text.substr(0, close).find('"');
    if (q1 == std::string_view::npos) return close;
    auto q2 = text.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    auto end = text.find(')', q2);
    if (end == std::string_view::npos) return std::nullopt;
    return end;
}

// A source with a sheet shows it in brackets, as in "sales.xlsx (Q3), notes.csv".
std::string format_source_files(const QueryRecord& record) {
    std::vector<std::string> files;
    for (const auto& s : record.sources) files.push_back(s.sheet ? s.path + " (" + *s.sheet + ")" : s.path);
    return join(files, ", ");
}

// Replaces each citation with its label and collects the ids, each once and in order of first use.
// "up [12%](q:q7#r2) now" gives the text "up 12% now" and the id "q7".
Flattened flatten_citations(std::string_view body) {
    Flattened out;
    std::string_view rest = body;
    while (true) {
        auto mark = rest.find("](q:");
        if (mark == std::string_view::npos) break;
        auto open = rest.rfind('[', mark);
        if (open == std::string_view::npos) break;
        auto end = link_end(rest.substr(mark));
        // A citation that never closes ends the search, and everything from there on is copied
        // unchanged below.
        if (!end) break;
        out.text += rest.substr(0, open);
        out.text += rest.substr(open + 1, mark - open - 1);
        auto target = rest.substr(mark + 4, *end - 4);
        // The id stops at a "#" fragment or at the space before a title. With neither, the whole
        // target is the id.
        auto stop = target.find_first_of("# ");
        std::string id(target.substr(0, stop));
        if (std::find(out.ids.begin(), out.ids.end(), id) == out.ids.end()) out.ids.push_back(std::move(id));
        rest.remove_prefix(mark + *end + 1);
    }
    out.text += rest;
    return out;
}

// Rewrites the kpi and callout fences and copies other lines through. Each line is written with a
// newline, so the result ends in one even if the input didn't.
std::string rewrite_blocks(std::string_view text) {
    const auto lines = common::text::split_lines(text);
    std::string out;
    auto emit = [&](std::string_view line) {
        out += line;
        out += '\n';
    };
    std::size_t i = 0;
    while (i < lines.size()) {
        const auto line = lines[i];
        if (!is_fence(line)) {
            emit(line);
            ++i;
            continue;
        }
        const auto info = common::text::trim(common::text::trim(line).substr(3));
        const auto info_words = words(info);
        const std::string_view kind = info_words.empty() ? std::string_view() : info_words[0];
        if (kind != "kpi" && kind != "callout") {
            // A plain code block: copied through its closing fence, cards inside it included.
            emit(line);
            ++i;
            while (i < lines.size()) {
                emit(lines[i]);
                // The index moves on before the test can leave the loop, so the closing fence
                // isn't taken for the start of a new block. An unclosed block runs to the end of
                // the text.
                if (is_fence(lines[i++])) break;
            }
            continue;
        }
        std::size_t close = i + 1;
        while (close < lines.size() && !is_fence(lines[close])) ++close;
        // `last` is the closing fence or, when there is none, the final line, so that copy_block()
        // stays within the lines.
        const std::size_t last = close < lines.size() ? close : lines.size() - 1;
        std::vector<std::string_view> content;
        // Blank lines are dropped, which keeps a callout in one quote instead of breaking it up.
        for (std::size_t k = i + 1; k < close; ++k) {
            auto t = common::text::trim(lines[k]);
            if (!t.empty()) content.push_back(t);
        }
        // A card with nothing usable in it is written back with its fences, so the author's text
        // isn't lost.
        auto copy_block = [&] {
            for (std::size_t k = i; k <= last; ++k) emit(lines[k]);
        };
        if (kind == "kpi") {
            if (auto table = kpi_table(content))
                out += *table;
            else
                copy_block();
        } else if (content.empty()) {
            copy_block();
        } else {
            const bool warn = info_words.size() > 1 && info_words[1] == "warn";
            for (std::size_t k = 0; k < content.size(); ++k) {
                // Only the first line of a "callout warn" block carries the label.
                out += (k == 0 && warn) ? "> **Warning.** " : "> ";
                emit(content[k]);
            }
        }
        i = last + 1;
    }
    return out;
}

// Returns an empty string when no id is found in the query log, so no bare heading is added. A
// workbook gets the sources as a table, with pipes in the SQL escaped to keep the columns. The
// other formats get a list, which for slides follows a rule.
std::string sources_section(const fs::path& root, const std::vector<std::string>& ids, std::string_view format) {
    std::vector<QueryRecord> records;
    for (const auto& id : ids)
        if (auto r = log::find(root, id)) records.push_back(std::move(*r));
    if (records.empty()) return {};
    std::string body;
    if (format == "xlsx") {
        for (const auto& r : records)
            body += "| " + r.id + " | " + format_source_files(r) + " | " + escape_pipes(collapse_space(r.sql)) + " |\n";
        return "\n\n## Sources\n\n| Query | Files | SQL |\n|---|---|---|\n" + body;
    }
    for (const auto& r : records)
        body += "- " + r.id + ": " + format_source_files(r) + " (`" + collapse_space(r.sql) + "`)\n";
    if (format == "pptx") return "\n\n---\n\n# Sources\n\n" + body;
    return "\n\n## Sources\n\n" + body;
}

Result<Rendered> render(const fs::path& root, std::string_view source, std::string_view format) {
    const std::string src(source);
    const std::string refused = src + " isn't a markdown deliverable or page in the vault";
    bool shape = src.ends_with(".md") && (src.starts_with("deliverables/") || src.starts_with("sources/"));
    // Each piece of the path is checked, so ".." is refused wherever it stands. A bad path, an
    // unreadable file and text that isn't UTF-8 share one message.
    for (auto piece : split(src, '/'))
        if (piece.empty() || piece == "..") shape = false;
    if (!shape) return std::unexpected(refused);
    // Never through a link that leaves the vault.
    auto text = vault_fs::read(root, src);
    if (!text || !common::utf8::valid(*text)) return std::unexpected(refused);
    auto doc = vault_core::doc::Doc::parse(*text);
    if (!doc) return std::unexpected(src + ": " + doc.error().message());

    const auto deck_format = doc->get_str("format");
    const bool deck = doc_export::is_deck(deck_format ? std::optional<std::string_view>(*deck_format) : std::nullopt,
                                          marp_flag(*doc));
    // A page is either a deck or a document, and the two share no format. The comparison is exact,
    // so the format must arrive in lower case and without a dot.
    const std::vector<std::string> allowed =
        deck ? std::vector<std::string>{"pptx"} : std::vector<std::string>{"docx", "pdf", "xlsx"};
    if (std::find(allowed.begin(), allowed.end(), format) == allowed.end())
        return std::unexpected(std::string(deck ? "a deck" : "a document") + " exports to " + join(allowed, ", ") +
                               ", not " + std::string(format));

    // Citations go first, so cards are built from plain labels. The sources are added after the
    // blocks are rewritten and so pass through neither step.
    auto flat = flatten_citations(doc->body);
    const std::string markdown = rewrite_blocks(flat.text) + sources_section(root, flat.ids, format);

    const Brand b = brand(root);
    Rendered r;
    r.source = src;
    if (format == "pptx") {
        auto bytes = doc_export::pptx(markdown, template_path(root, {"potx", "pptx"}), b);
        if (!bytes) return std::unexpected(bytes.error());
        r.bytes = std::move(*bytes);
    } else if (format == "xlsx") {
        auto bytes = doc_export::xlsx(markdown, b);
        if (!bytes) return std::unexpected(bytes.error());
        r.bytes = std::move(*bytes);
    } else {
        std::optional<std::string> tpl_bytes;
        if (auto tpl = template_path(root, {"dotx", "docx"})) {
            const std::string rel = tpl->lexically_relative(root).generic_string();
            auto bytes = vault_fs::read(root, rel);
            // A template that was chosen but can't be read fails the export instead of falling
            // back to the brand.
            if (!bytes) return std::unexpected(common::utf8::lossy(rel) + " " + bytes.error());
            tpl_bytes = std::move(*bytes);
        }
        // Both docx and pdf take this path. The PDF is made from the finished Word bytes, so the
        // template, pictures and warnings count for it too.
        auto word = doc_export::docx(markdown, tpl_bytes, b, gather_images(root, src, markdown));
        if (!word) return std::unexpected(word.error());
        // Set before the kept note is added below, because the assignment replaces the list.
        r.notes = std::move(word->warnings);
        if (format == "pdf") {
            auto pdf = doc_export::pdf(word->bytes);
            if (!pdf) return std::unexpected(pdf.error());
            r.bytes = std::move(pdf->bytes);
        } else {
            r.bytes = std::move(word->bytes);
        }
    }

    // The name is only a proposal and reserves nothing, so write() judges it again under the lock.
    // It also looks for the wording of the note below, so the two must stay the same.
    auto out = output_path(root, src, format);
    r.path = out.path;
    if (out.kept)
        r.notes.push_back(*out.kept + " was changed outside the app, so it was kept and this export is " + out.path);
    return r;
}

}  // namespace vault_mcp::exports
