// Workbooks: one part per worksheet, a markdown table of its first rows.
#include "common/text.hpp"
#include "documents/internal.hpp"
#include "documents/text.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp::documents {

// A row of blank cells is dropped before it is counted, so it never becomes the header or adds to
// the "more rows" figure. total_ goes on counting past the 50 rows that are kept, which lets
// part() say how many it left out.
void SheetTable::add(std::vector<std::string> row) {
    bool any = false;
    for (const auto& cell : row) any = any || !text::is_blank(cell);
    if (!any) return;
    ++total_;
    if (kept_.size() < 50) kept_.push_back(std::move(row));
}

std::string SheetTable::part(std::string_view name) const {
    std::string out = "## " + std::string(name) + "\n\n";
    // A bare "|" would start a new cell and a newline would end the row, so `a|b` is written as
    // `a\|b` and a line break becomes a space.
    auto line = [&](const std::vector<std::string>& r) {
        std::string l = "| ";
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i) l += " | ";
            for (char ch : r[i]) {
                if (ch == '|')
                    l += "\\|";
                else if (ch == '\n')
                    l += ' ';
                else
                    l += ch;
            }
        }
        return l + " |\n";
    };
    if (!kept_.empty()) {
        out += line(kept_[0]);
        out += "|";
        for (std::size_t i = 0; i < kept_[0].size(); ++i) out += "---|";
        out += "\n";
        for (std::size_t i = 1; i < kept_.size(); ++i) out += line(kept_[i]);
        // Both counts include the header row. With 53 non-blank rows, the header and 49 others are
        // shown and the note says 3 more.
        if (total_ >= 51) out += "\n" + std::to_string(total_ - 50) + " more rows. Query the sheet with query_table.\n";
    }
    return std::string(common::text::trim_white_end(out));
}

std::string sheet_part(std::string_view name, const std::vector<std::vector<std::string>>& rows) {
    SheetTable table;
    for (const auto& r : rows) table.add(r);
    return table.part(name);
}

Step<Converted> convert_workbook(const std::filesystem::path& file, const std::filesystem::path& name) {
    auto book = sheets::open(file, name);
    if (!book) return std::unexpected(book.error());
    Converted c{"sheet", {}, kSheetsLabel, {}};
    // This `name` is the worksheet's and hides the parameter, which only open() uses. One
    // unreadable sheet fails the whole workbook, and the parts already built are dropped.
    for (const auto& name : book->worksheet_names()) {
        auto range = book->range(name);
        if (!range) return std::unexpected(sheets::unreadable(range.error()));
        SheetTable table;
        for (std::size_t r = 0; r < range->height(); ++r) {
            std::vector<std::string> row;
            row.reserve(range->width);
            for (std::size_t col = 0; col < range->width; ++col) row.push_back(sheets::text(range->at(r, col)));
            table.add(std::move(row));
        }
        c.parts.push_back(table.part(name));
    }
    return c;
}

}  // namespace vault_mcp::documents
