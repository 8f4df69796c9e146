/*
 * Turns the tables of a markdown text into an xlsx workbook with one worksheet per table. A cheap
 * scan of the lines rules out text without tables, then the parsed tree is walked into titles and
 * rows of plain text. Each table gets a sheet name of its own, a header row and cells written as
 * numbers or strings, while the widest text of each column is tracked. The library writes to a
 * temporary file, which is read back after the workbook is closed and removed on return. A library
 * error gives up the whole export.
 */
#include "doc_export/sheet.hpp"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "doc_export/office.hpp"
#include "office/markdown.hpp"
#include "office/package.hpp"

namespace doc_export {

namespace {

// The title is the latest heading before the table, empty if there was none, and the first row is
// the header row.
struct Table {
    std::string title;
    std::vector<std::vector<std::string>> rows;
};

// Whether any line could be a table's delimiter row (pipes, dashes, colons and blanks, with at
// least one pipe and one dash): without one there is no table, and the whole text need not be parsed.
bool may_hold_table(std::string_view markdown) {
    while (!markdown.empty()) {
        const auto nl = markdown.find('\n');
        const std::string_view line = markdown.substr(0, nl);
        bool pipe = false, dash = false, other = false;
        // The carriage return is allowed so that lines ending in CRLF pass. "| --- | :-: |"
        // passes, while "| a - b |" stops at the "a".
        for (char c : line) {
            if (c == '|')
                pipe = true;
            else if (c == '-')
                dash = true;
            else if (c != ':' && c != ' ' && c != '\t' && c != '\r')
                other = true;
            if (other) break;
        }
        if (pipe && dash && !other) return true;
        if (nl == std::string_view::npos) break;
        markdown.remove_prefix(nl + 1);
    }
    return false;
}

// Nodes come up on entering and on leaving: entering a cell or heading clears its buffer, and
// leaving a cell, row or table stores what was gathered. Text outside headings and tables also
// lands in `cell`, which does no harm because the next cell starts by clearing it.
std::vector<Table> collect_tables(std::string_view markdown) {
    auto doc = detail::parse_gfm(markdown, {.table = true});
    std::vector<Table> tables;
    std::string heading, cell;
    bool in_heading = false;
    std::vector<std::string> row;
    Table current;
    cmark_iter* it = cmark_iter_new(doc.get());
    for (auto ev = cmark_iter_next(it); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(it)) {
        cmark_node* n = cmark_iter_get_node(it);
        auto type = cmark_node_get_type(n);
        // Table nodes come from an extension, so they are told apart by type name instead of the
        // core node types.
        auto name = detail::node_type(n);
        bool enter = ev == CMARK_EVENT_ENTER;
        if (type == CMARK_NODE_HEADING) {
            if (enter) heading.clear();
            in_heading = enter;
        } else if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            const char* lit = cmark_node_get_literal(n);
            (in_heading ? heading : cell) += lit ? lit : "";
        } else if (name == "table_cell") {
            if (enter)
                cell.clear();
            else
                row.push_back(inline_markdown_text(cell));
        } else if (name == "table_header" || name == "table_row") {
            if (!enter) {
                current.rows.push_back(std::move(row));
                // A moved-from vector has no promised contents, so it is emptied before the next
                // row.
                row.clear();
            }
        } else if (name == "table" && !enter) {
            // Copied, not moved, because a second table under the same heading takes the same
            // title; sheet_name then tells the two apart.
            current.title = heading;
            tables.push_back(std::move(current));
            current = Table{};
        }
    }
    cmark_iter_free(it);
    return tables;
}

// True for empty text, which lets number_of accept ".5" with nothing before the point.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plain decimals, optionally negative, with optional thousands separators.
std::optional<double> number_of(std::string_view text) {
    std::string_view body = text;
    if (body.starts_with('-')) body.remove_prefix(1);
    auto dot = body.find('.');
    std::string_view int_part = body.substr(0, dot);
    if (dot != std::string_view::npos) {
        if (dot + 1 == body.size() || !all_digits(body.substr(dot + 1))) return std::nullopt;
    }
    std::size_t groups = 0;
    std::size_t start = 0;
    for (;;) {
        auto comma = int_part.find(',', start);
        auto g = int_part.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!all_digits(g)) return std::nullopt;
        bool first = groups++ == 0;
        bool last = comma == std::string_view::npos;
        // A number without commas may have any length. With commas, the first group has at most
        // three digits and the later ones exactly three: "1,234.5" gives 1234.5, while "12,34"
        // stays text.
        if (!(first && last) && (first ? g.size() > 3 : g.size() != 3)) return std::nullopt;
        if (last) break;
        start = comma + 1;
    }
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    double v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Empty text and a lone "-" fail here, as does a value outside the range of a double; such
    // cells are written as text.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Drops the characters Excel forbids in sheet names and cuts the rest to 28, which leaves room for
// a suffix up to " 99" within Excel's limit of 31.
std::string sheet_name(const std::string& title, std::size_t number, const std::vector<std::string>& taken) {
    std::string kept;
    for (char c : title)
        if (!std::string_view("[]:*?/\\").contains(c)) kept += c;
    std::string name = common::utf8::truncate(common::text::trim_white(kept), 28);
    // The fallback goes through the same clash test, since a heading may itself read "Table 2".
    if (name.empty()) name = "Table " + std::to_string(number);
    // Excel treats names that differ only in case as the same, so "Costs" and "costs" clash.
    auto clash = [&](const std::string& n) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return common::text::iequals(t, n); });
    };
    if (!clash(name)) return name;
    // Counting from 2 gives "Costs", "Costs 2", "Costs 3". The loop ends because only finitely
    // many names are taken.
    for (int k = 2;; ++k) {
        std::string candidate = name + " " + std::to_string(k);
        if (!clash(candidate)) return candidate;
    }
}

// The writer has no fitting of its own: a column is as wide as its longest text, in
// characters, with a little room; bold header text runs wider.
double column_width(std::size_t chars, bool bold) {
    // Zero means that no width is set and the column keeps the default. Ten characters give 12, or
    // 13 in bold; 255 is the widest column Excel allows.
    if (chars == 0) return 0;
    double w = static_cast<double>(chars) * (bold ? 1.1 : 1.0) + 2.0;
    return std::min(w, 255.0);
}

// Removes the file on every way out of xlsx. The path stays empty until the file exists, so an
// earlier failure removes nothing.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

Result<Bytes> xlsx(std::string_view markdown, const Brand& brand) {
    // The parser passes invalid UTF-8 through; the workbook's XML can't hold it.
    if (!may_hold_table(markdown)) return std::unexpected(std::string("there are no tables to put in a spreadsheet"));
    auto tables = collect_tables(common::utf8::lossy(markdown));
    // The scan can pass text that holds no table, such as a delimiter row inside a code block, so
    // the parsed result is tested too.
    if (tables.empty()) return std::unexpected(std::string("there are no tables to put in a spreadsheet"));

    // The writer only saves to a named file.
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(common::error_text(ec));
    TempFile tmp;
    std::string pattern = (dir / "sheet-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", which must stay behind the six X's. The call fills in the
    // X's within `pattern` and creates the file; the descriptor isn't needed, as the library opens
    // the file by name.
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return std::unexpected(common::error_text(std::error_code(errno, std::generic_category())));
    ::close(fd);
    tmp.path = pattern;

    lxw_workbook* wb = workbook_new(tmp.path.c_str());
    if (!wb) return std::unexpected(std::string("the spreadsheet can't be created"));
    // Closing is also what frees the workbook, with its sheets and formats, so each error before
    // the final close must return through here. What it writes is removed with the temporary file.
    auto fail = [&](std::string m) -> Result<Bytes> {
        workbook_close(wb);
        return std::unexpected(std::move(m));
    };

    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    if (brand.accent1) {
        format_set_pattern(header, LXW_PATTERN_SOLID);
        // Six hex digits read in base 16 are already the library's RGB form: "1A2B3C" gives
        // 0x1A2B3C.
        format_set_bg_color(header, static_cast<lxw_color_t>(std::strtoul(brand.accent1->c_str(), nullptr, 16)));
        format_set_font_color(header, 0xFFFFFF);
    }
    // Null means the workbook's default format, which the cell writers accept.
    lxw_format* body = nullptr;
    if (brand.body_font) {
        format_set_font_name(header, brand.body_font->c_str());
        body = workbook_add_format(wb);
        format_set_font_name(body, brand.body_font->c_str());
    }

    std::vector<std::string> names;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // Cleaned but not escaped, here and for the cells, because the library escapes XML itself
        // and would otherwise escape twice.
        std::string name = sheet_name(xml_clean(tables[t].title), t + 1, names);
        // Catches what sheet_name lets through, such as a name that begins with an apostrophe.
        if (lxw_error e = workbook_validate_sheet_name(wb, name.c_str()); e != LXW_NO_ERROR)
            return fail(lxw_strerror(e));
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        if (!ws) return fail("the sheet name " + name + " was refused");
        names.push_back(name);

        std::vector<double> widths;
        const auto& rows = tables[t].rows;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                const std::string text = xml_clean(rows[r][c]);
                auto row = static_cast<lxw_row_t>(r);
                auto col = static_cast<lxw_col_t>(c);
                lxw_error e;
                // The header row is never read as numbers, so a column headed "2024" keeps its
                // text and the header format.
                std::optional<double> num = r == 0 ? std::nullopt : number_of(text);
                const double value = num.value_or(0.0);
                if (num)
                    e = worksheet_write_number(ws, row, col, value, body);
                else
                    e = worksheet_write_string(ws, row, col, text.c_str(), r == 0 ? header : body);
                // A cell beyond Excel's limits, such as text over 32767 characters, ends the
                // export instead of being cut.
                if (e != LXW_NO_ERROR) return fail(lxw_strerror(e));
                // A number shows as its value, without the thousands separators it was written with.
                std::size_t chars = common::utf8::length(text);
                if (num) {
                    char buf[32];
                    // "1,234.50" is measured as "1234.5", 6 characters instead of 8. The shortest
                    // form of a double fits well within 32 bytes.
                    auto res = std::to_chars(buf, buf + sizeof buf, value);
                    chars = static_cast<std::size_t>(res.ptr - buf);
                }
                if (widths.size() <= c) widths.resize(c + 1, 0);
                widths[c] = std::max(widths[c], column_width(chars, r == 0));
            }
        }
        for (std::size_t c = 0; c < widths.size(); ++c)
            if (widths[c] > 0)
                worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
    }

    // Closing writes the file, so it must come before the read. It also frees the workbook, so
    // `fail` must not be used from here on.
    if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(e)));
    auto bytes = common::read_file(tmp.path);
    if (!bytes) return std::unexpected(common::error_text(bytes.error()));
    return *bytes;
}

}  // namespace doc_export
