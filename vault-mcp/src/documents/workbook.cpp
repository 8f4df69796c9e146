// Workbooks: one part per worksheet, a markdown table of its first rows.
#include "documents/internal.hpp"
#include "documents/text.hpp"

namespace vault_mcp::documents {

std::string sheet_part(std::string_view name, const std::vector<std::vector<std::string>>& rows) {
    std::vector<const std::vector<std::string>*> kept;
    for (const auto& r : rows) {
        bool any = false;
        for (const auto& cell : r) any = any || !text::is_blank(cell);
        if (any) kept.push_back(&r);
    }
    std::string out = "## " + std::string(name) + "\n\n";
    auto cell = [](const std::string& v) {
        std::string c;
        c.reserve(v.size());
        for (char ch : v) {
            if (ch == '|') c += "\\|";
            else if (ch == '\n') c += ' ';
            else c += ch;
        }
        return c;
    };
    auto line = [&](const std::vector<std::string>& r) {
        std::string l = "| ";
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i) l += " | ";
            l += cell(r[i]);
        }
        return l + " |\n";
    };
    if (!kept.empty()) {
        out += line(*kept[0]);
        out += "|";
        for (std::size_t i = 0; i < kept[0]->size(); ++i) out += "---|";
        out += "\n";
        for (std::size_t i = 1; i < kept.size() && i < 50; ++i) out += line(*kept[i]);
        if (kept.size() >= 51)
            out += "\n" + std::to_string(kept.size() - 50) + " more rows. Query the sheet with query_table.\n";
    }
    return std::string(trim_end(out));
}

Step<Converted> convert_workbook(const std::filesystem::path& file) {
    if (!is_workbook_extension(extension(file))) return std::unexpected("it is not a spreadsheet");
    // The spreadsheet reader joins here once the tool server has one.
    return Converted{"sheet", {}, kSheetsLabel,
                     {"spreadsheets can't be read as documents yet; describe and query them with describe_table "
                      "and query_table"}};
}

}  // namespace vault_mcp::documents
