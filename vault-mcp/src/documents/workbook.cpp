// Workbooks: one part per worksheet, a markdown table of its first rows.
#include <fmt/format.h>

#include "common/text.hpp"
#include "documents/internal.hpp"
#include "documents/text.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp::documents {

namespace {

// The first kCopyCellBytes of a text, never cutting a character, and "…" when cut.
std::string cut_cell(std::string_view text) {
    if (text.size() <= kCopyCellBytes) return std::string(text);
    std::size_t end = kCopyCellBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "…";
}

// A cell's text, cut before a long text is copied.
std::string cell_text(const sheets::Cell& cell) {
    if (cell.type == sheets::CellType::Text && cell.text.size() > kCopyCellBytes) return cut_cell(cell.text);
    return cut_cell(sheets::text(cell));
}

std::string left_out(std::string_view name, std::string_view why) {
    return fmt::format("## {}\n\nThis sheet is left out of the copy: {}.", name, why);
}

}  // namespace

void SheetTable::add(std::vector<std::string> row) {
    bool any = false;
    std::size_t bytes = row.size() * 3 + 4;
    for (const auto& cell : row) {
        any = any || !text::is_blank(cell);
        bytes += cell.size();
    }
    if (!any) return;
    ++total_;
    // Rows after one that does not fit are left out too, so that the rows shown are the first.
    full_ = full_ || kept_.size() >= 50 || kept_bytes_ + bytes > kCopySheetBytes;
    if (full_) return;
    kept_bytes_ += bytes;
    kept_.push_back(std::move(row));
}

std::string SheetTable::part(std::string_view name) const {
    std::string out = "## " + std::string(name) + "\n\n";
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
    }
    if (total_ > kept_.size())
        out += "\n" + std::to_string(total_ - kept_.size()) + " more rows. Query the sheet with query_table.\n";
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
    std::size_t bytes = 0;
    std::optional<std::string> left_out_why;
    for (const auto& sheet : book->worksheet_names()) {
        if (left_out_why) {
            c.parts.push_back(left_out(sheet, *left_out_why));
            continue;
        }
        auto range = book->range(sheet);
        if (!range && book->text_spent()) {
            c.warnings.push_back(fmt::format("{} {}; the sheets from {} on are left out of the copy",
                                             name.filename().string(), sheets::too_much_text(), sheet));
            left_out_why = fmt::format(
                "the workbook expands to more than {} MB of cell text; query the sheet "
                "with query_table",
                sheets::kMaxTextBytes >> 20);
            c.parts.push_back(left_out(sheet, *left_out_why));
            continue;
        }
        if (!range) return std::unexpected(sheets::unreadable(range.error()));
        SheetTable table;
        for (std::size_t r = 0; r < range->height(); ++r) {
            std::vector<std::string> row;
            row.reserve(range->width);
            for (std::size_t col = 0; col < range->width; ++col) row.push_back(cell_text(range->at(r, col)));
            table.add(std::move(row));
        }
        c.parts.push_back(table.part(sheet));
        bytes += c.parts.back().size();
        if (bytes > kCopyWorkbookBytes)
            left_out_why =
                fmt::format("the copy is limited to {} MB; query the sheet with query_table", kCopyWorkbookBytes >> 20);
    }
    return c;
}

}  // namespace vault_mcp::documents
