// ods: the tables of content.xml. Rows and cells carry repeat counts, which sheets use to
// reach the grid's edge (a million rows of nothing); repeats of empty cells only move the
// position, and repeats are capped at the grid's size.
#include <algorithm>

#include "reader.hpp"
#include "xml_scan.hpp"
#include "zip.hpp"

namespace vault_mcp::sheets {

namespace {

constexpr std::uint64_t kMaxSpaces = 1024;  // one <text:s> element

// Gives 1 for a missing, empty, zero or non-numeric count ("-3" too), so a row or cell always
// moves the position by at least one.
std::uint64_t repeat_count(const XmlScanner& x, std::string_view attr_name, std::string& buf) {
    if (!x.attr(attr_name, buf)) return 1;
    std::uint64_t n = 0;
    for (char c : buf) {
        if (c < '0' || c > '9') return 1;
        // Capping after each digit keeps a very long number from overflowing. The cap is one more
        // than the grid's rows, so a huge count still reaches the edge, where the callers cut it.
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), kMaxRows + 1ull);
    }
    return n == 0 ? 1 : n;
}

// The text of a cell's paragraphs, joined by line feeds; notes attached to the cell are left out.
// Runs of spaces expand about fifty-fold, so the text stops at what the workbook's budget has
// left (the caller charges it to the budget, and fails, as soon as the cell is read).
std::expected<void, std::string> cell_text(XmlScanner& x, std::string& out, std::string& buf, std::uint64_t limit) {
    // The cell's own start tag has been read already, so depth begins at 1 and the cell's end tag
    // brings it to 0. The scanner gives an End event for a self-closing element as well, which
    // keeps the count even for <text:s/>.
    int depth = 1;
    int in_p = 0;
    bool first_p = true;
    for (;;) {
        // Returning without an error leaves the scanner in the middle of the cell. That works only
        // because the caller compares the size with the same limit and gives up on the sheet.
        if (out.size() > limit) return {};
        auto e = x.next();
        if (e == XmlScanner::Event::Start) {
            const auto name = x.name();
            // A note has paragraphs of its own, which would otherwise join the cell's text.
            // Skipping consumes its end tag, so depth is left alone.
            if (name == "annotation") {
                if (!x.skip_element()) return std::unexpected(std::string("the text ends inside a note"));
                continue;
            }
            ++depth;
            if (name == "p" || name == "h") {
                if (!in_p) {
                    // A flag rather than a test for empty output: an empty first paragraph
                    // followed by "a" still gives a line feed and then "a". Paragraphs nested in
                    // another add no line feed.
                    if (!first_p) out += '\n';
                    first_p = false;
                }
                ++in_p;
            } else if (in_p && name == "s") {
                // Without a count the element stands for one space; a count of 5 gives five, and
                // anything above kMaxSpaces is cut to it.
                out.append(std::min(repeat_count(x, "c", buf), kMaxSpaces), ' ');
            } else if (in_p && name == "tab") {
                out += '\t';
            } else if (in_p && name == "line-break") {
                out += '\n';
            }
        } else if (e == XmlScanner::Event::End) {
            const auto name = x.name();
            if ((name == "p" || name == "h") && in_p) --in_p;
            if (--depth == 0) return {};
        } else if (e == XmlScanner::Event::Text) {
            if (in_p) out += x.text();
        } else if (e == XmlScanner::Event::Error) {
            return std::unexpected(x.error());
        } else {
            return std::unexpected(std::string("the text ends inside a cell"));
        }
    }
}

// Only the sheet names are indexed. Each range call scans content_ from the start with a scanner
// of its own until it meets the wanted table, so calls leave no position behind for one another,
// and a later sheet costs a pass over those before it. load has to succeed first, as it fills both
// content_ and sheets_.
class OdsReader : public Reader {
public:
    explicit OdsReader(Zip zip) : zip_(std::move(zip)) {}

    std::expected<void, std::string> load() {
        auto xml = zip_.read("content.xml");
        if (!xml) return std::unexpected(xml.error());
        // Every sheet lives in this one part: it is read once and kept while the workbook is open.
        content_ = std::move(*xml);
        XmlScanner x(content_);
        std::string name;
        for (;;) {
            auto e = x.next();
            if (e == XmlScanner::Event::Done) return {};
            if (e == XmlScanner::Event::Error) return std::unexpected("content.xml: " + x.error());
            // The suffix alone would also let through longer names such as data-pilot-table, so
            // the local name has to match in full.
            if (e == XmlScanner::Event::Start && x.qname().ends_with("table") && x.name() == "table") {
                name.clear();
                x.attr("name", name);
                sheets_.push_back({name, SheetType::Worksheet});
                // Skipping the body keeps a table nested inside a sheet from being listed as a
                // sheet.
                if (!x.skip_element()) return std::unexpected("content.xml: " + x.error());
            }
        }
    }

    const std::vector<SheetInfo>& sheets() const override { return sheets_; }

    std::expected<Range, std::string> range(std::string_view sheet) const override {
        XmlScanner x(content_);
        std::string buf;
        for (;;) {
            auto e = x.next();
            if (e == XmlScanner::Event::Done) return std::unexpected("no sheet named " + std::string(sheet));
            if (e == XmlScanner::Event::Error) return std::unexpected("content.xml: " + x.error());
            if (e == XmlScanner::Event::Start && x.name() == "table") {
                buf.clear();
                x.attr("name", buf);
                // The first table with the name wins; a later one with the same name can't be
                // reached.
                if (buf != sheet) {
                    if (!x.skip_element()) return std::unexpected("content.xml: " + x.error());
                    continue;
                }
                // read_table expects an open table whose end tag is still to come, so a
                // self-closing one is answered here with an empty range.
                if (x.empty_element()) {
                    x.next();
                    return RangeBuilder().finish();
                }
                return read_table(x, budget_);
            }
        }
    }

private:
    // Walks the table with two nested loops. The outer one tracks depth through the containers it
    // steps into, while the inner one reads a whole row up to its end tag, so rows never change
    // depth. Cells gather in row_cells first, because a repeated row has to be written out several
    // times.
    static std::expected<Range, std::string> read_table(XmlScanner& x, const std::shared_ptr<TextBudget>& budget) {
        RangeBuilder out(budget);
        std::string buf, text;
        std::uint64_t row = 0;
        struct Pending {
            std::uint32_t col;
            Cell cell;
        };
        std::vector<Pending> row_cells;
        int depth = 1;
        while (depth > 0) {
            auto e = x.next();
            if (e == XmlScanner::Event::Error) return std::unexpected("content.xml: " + x.error());
            if (e == XmlScanner::Event::Done) return std::unexpected(std::string("content.xml ends inside a table"));
            if (e == XmlScanner::Event::End) {
                --depth;
                continue;
            }
            if (e != XmlScanner::Event::Start) continue;
            if (x.name() != "table-row") {
                // Column definitions, row groups and the like: groups hold rows, so step into them.
                const auto n = x.name();
                if (n == "table-column" || n == "table-columns" || n == "table-header-columns" ||
                    n == "table-column-group" || n == "shapes" || n == "named-expressions") {
                    if (!x.skip_element()) return std::unexpected("content.xml: " + x.error());
                } else {
                    // For a row group depth goes to 2 and its end tag takes it back to 1, so the
                    // loop ends only at the table's own end tag.
                    ++depth;
                }
                continue;
            }
            const std::uint64_t rows = repeat_count(x, "number-rows-repeated", buf);
            row_cells.clear();
            std::uint64_t col = 0;
            if (!x.empty_element()) {
                for (;;) {
                    auto ce = x.next();
                    if (ce == XmlScanner::Event::Error) return std::unexpected("content.xml: " + x.error());
                    if (ce == XmlScanner::Event::Done)
                        return std::unexpected(std::string("content.xml ends inside a row"));
                    if (ce == XmlScanner::Event::End) break;  // the row's end
                    if (ce != XmlScanner::Event::Start) continue;
                    // Cells covered by a merged neighbour still take up columns; skipping them
                    // would shift the rest of the row to the left.
                    if (x.name() != "table-cell" && x.name() != "covered-table-cell") {
                        if (!x.skip_element()) return std::unexpected("content.xml: " + x.error());
                        continue;
                    }
                    const std::uint64_t cols = repeat_count(x, "number-columns-repeated", buf);
                    Cell cell;
                    std::string type;
                    x.attr("value-type", type);
                    text.clear();
                    const bool has_body = !x.empty_element();
                    if (type == "float" || type == "percentage" || type == "currency") {
                        // The value comes from the attribute, not from the displayed paragraphs.
                        // Without the attribute the cell stays empty, and a failed parse resets it
                        // so that nothing half-filled is kept.
                        if (x.attr("value", buf) && !parse_number(buf, cell)) cell = Cell{};
                    } else if (type == "date") {
                        if (x.attr("date-value", buf)) {
                            cell.type = CellType::IsoDateTime;
                            text = buf;
                        }
                    } else if (type == "time") {
                        if (x.attr("time-value", buf)) {
                            cell.type = CellType::IsoDuration;
                            text = buf;
                        }
                    } else if (type == "boolean") {
                        if (x.attr("boolean-value", buf)) {
                            cell.type = CellType::Boolean;
                            cell.boolean = buf == "true" || buf == "1";
                        }
                    } else if (type == "string") {
                        cell.type = CellType::Text;
                        // This attribute takes precedence over the paragraphs, which are used only
                        // when it is missing or empty.
                        if (x.attr("string-value", buf)) text = buf;
                    }
                    // The body is read for every type, even where its text is dropped, because the
                    // scanner has to get past the cell's end tag before the next cell.
                    if (has_body) {
                        std::string body;
                        if (auto r = cell_text(x, body, buf, budget->left()); !r)
                            return std::unexpected("content.xml: " + r.error());
                        if (body.size() > budget->left()) {
                            budget->take(body.size());
                            return std::unexpected(out.too_many());
                        }
                        if (type == "string" && text.empty()) text = std::move(body);
                    } else {
                        // Consumes the End event of a self-closing cell, which the loop would
                        // otherwise take for the end of the row.
                        x.next();
                    }
                    // Empty cells are not stored and cells past the grid's edge are dropped, but
                    // col moves on below in either case.
                    if (cell.type != CellType::Empty && col < kMaxColumns) {
                        const std::uint64_t end = std::min<std::uint64_t>(col + cols, kMaxColumns);
                        // Charged as it is read, for every column it repeats over: a row of many
                        // such cells would otherwise grow far past the budget before its end.
                        if (!text.empty() && !budget->take(text.size() * (end - col)))
                            return std::unexpected(out.too_many());
                        // The text buffer is reused for the next cell, so the arena keeps a copy.
                        // The repeats share that one copy although each is charged: 10 bytes over
                        // 3 columns cost 30.
                        if (!text.empty()) cell.text = out.arena().add(text);
                        for (std::uint64_t c = col; c < end; ++c) {
                            if (row_cells.size() >= kMaxCells) return std::unexpected(out.too_many());
                            row_cells.push_back({static_cast<std::uint32_t>(c), cell});
                        }
                    }
                    col = std::min<std::uint64_t>(col + cols, kMaxColumns);
                }
            } else {
                x.next();
            }
            if (!row_cells.empty()) {
                // The row's own texts were charged as they were read; its repeats are charged here.
                const std::uint64_t end = std::min<std::uint64_t>(row + rows, kMaxRows);
                // A row repeated 3 times at row 4 fills rows 4, 5 and 6. Once row has reached
                // kMaxRows, end equals it and nothing more is added.
                for (std::uint64_t r = row; r < end; ++r)
                    for (const auto& p : row_cells)
                        if (!out.add(static_cast<std::uint32_t>(r), p.col, p.cell, r == row))
                            return std::unexpected(out.too_many());
            }
            row = std::min<std::uint64_t>(row + rows, kMaxRows);
        }
        return out.finish();
    }

    Zip zip_;
    std::string content_;
    std::vector<SheetInfo> sheets_;
};

}  // namespace

std::expected<std::unique_ptr<Reader>, std::string> open_ods(const std::filesystem::path& path) {
    return open_package<OdsReader>(path);
}

}  // namespace vault_mcp::sheets
