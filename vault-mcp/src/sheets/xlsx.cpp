// xlsx and xlsm: the package's XML parts, read from the zip with our own scanner for the big
// ones (sheet data, shared strings) and pugixml for the small ones.
#include <map>

#include "package.hpp"
#include "xml_scan.hpp"

namespace vault_mcp::sheets {

namespace {

// Text of <si> and <is>: the <t> runs, leaving out phonetic guides (<rPh>).
std::expected<void, std::string> read_rich_text(XmlScanner& x, std::string& out) {
    // The caller has already consumed the opening <si> or <is>, so depth starts at 1 and reaches 0
    // at its end tag, which is consumed here. The count relies on an End event for empty elements
    // such as <t/> too. `out` is appended to, so callers clear it first.
    int depth = 1;
    bool in_t = false;
    int skip_depth = 0;
    for (;;) {
        auto e = x.next();
        if (e == XmlScanner::Event::Start) {
            ++depth;
            if (skip_depth) continue;
            // Remembers the depth at which the skipped element opened. In
            // <si><t>a</t><rPh><t>b</t></rPh></si> the guide opens at depth 2, its <t> at 3 is
            // ignored, and the result is "a".
            if (x.name() == "rPh" || x.name() == "phoneticPr")
                skip_depth = depth;
            else if (x.name() == "t")
                in_t = true;
        } else if (e == XmlScanner::Event::End) {
            // Compared before `depth` is lowered, so it matches the end tag of the very element
            // that started the skipping and not that of a child.
            if (skip_depth == depth) skip_depth = 0;
            if (x.name() == "t") in_t = false;
            if (--depth == 0) return {};
        } else if (e == XmlScanner::Event::Text) {
            if (in_t && !skip_depth) out += x.text();
        } else if (e == XmlScanner::Event::Error) {
            return std::unexpected(x.error());
        } else {
            return std::unexpected(std::string("the text ends inside a string"));
        }
    }
}

// Takes the same three steps as the binary reader: load() for sheets and the date system,
// read_shared_parts() for strings and formats, and read_sheet() for cells that refer to both by
// index.
class XlsxReader : public PackageReader {
public:
    using PackageReader::PackageReader;

    std::expected<void, std::string> load() {
        const std::string workbook = workbook_part("xl/workbook.xml");
        auto doc = parse_part(zip_, workbook);
        if (!doc) return std::unexpected(doc.error());
        auto root = doc->document_element();
        const auto rels = relationships(zip_, workbook);
        for (auto child : root.children()) {
            auto name = local_name(child.name());
            if (name == "workbookPr") {
                std::string_view v = child.attribute("date1904").value();
                date1904_ = v == "1" || v == "true";
            } else if (name == "sheets") {
                for (auto sheet : child.children()) {
                    if (local_name(sheet.name()) != "sheet") continue;
                    std::string rid;
                    // The prefix of the relationship attribute is the document's own choice,
                    // usually "r", so only the ending is matched. The colon keeps `sheetId` from
                    // matching.
                    for (auto a : sheet.attributes())
                        if (std::string_view(a.name()).ends_with(":id")) rid = a.value();
                    add_sheet(sheet.attribute("name").value(), rid, rels);
                }
            }
        }
        note_shared_parts(rels);
        return {};
    }

private:
    std::expected<Range, std::string> read_sheet(std::string xml, const std::string&) const override {
        RangeBuilder out(budget_);
        // read_cells has its scanner gone by the time it returns, and it passes text from the
        // sheet to add_owned out of its own strings, so nothing here still needs `xml` afterwards.
        if (auto r = read_cells(xml, out); !r) return std::unexpected(r.error());
        // The part's text goes before the cells are laid out: the two are the largest things held.
        std::string().swap(xml);
        return out.finish();
    }

    std::expected<void, std::string> read_shared_parts() const override {
        if (!sst_part_.empty() && zip_.has(sst_part_)) {
            auto xml = zip_.read(sst_part_);
            if (!xml) return std::unexpected(xml.error());
            XmlScanner x(*xml);
            std::string item;
            for (;;) {
                auto e = x.next();
                if (e == XmlScanner::Event::Done) break;
                if (e == XmlScanner::Event::Error) return std::unexpected(sst_part_ + ": " + x.error());
                if (e == XmlScanner::Event::Start && x.name() == "si") {
                    item.clear();
                    // An empty <si/> still gets an entry, because cells count strings by position.
                    // It has no content to read, so only its End event is consumed.
                    if (!x.empty_element()) {
                        if (auto r = read_rich_text(x, item); !r) return std::unexpected(sst_part_ + ": " + r.error());
                    } else {
                        x.next();
                    }
                    // Tested before each string is added, so the table never grows past kMaxCells.
                    if (sst_->items.size() >= kMaxCells) return std::unexpected(sst_part_ + ": too many strings");
                    sst_->items.push_back(sst_->arena.add(item));
                }
            }
        }
        if (!styles_part_.empty() && zip_.has(styles_part_)) {
            auto doc = parse_part(zip_, styles_part_);
            if (!doc) return std::unexpected(doc.error());
            // Filled from numFmts and consulted while cellXfs is read, which works because numFmts
            // comes first among the children of the style sheet.
            std::map<unsigned, NumberFormat> custom;
            auto root = doc->document_element();
            for (auto child : root.children()) {
                auto name = local_name(child.name());
                if (name == "numFmts") {
                    for (auto f : child.children())
                        custom[f.attribute("numFmtId").as_uint()] = classify_format(f.attribute("formatCode").value());
                } else if (name == "cellXfs") {
                    // The order of these entries is the numbering used by a cell's `s` attribute.
                    // The xfs under cellStyleXfs are a separate list, and the test on the parent's
                    // name leaves them out.
                    for (auto xf : child.children()) {
                        if (local_name(xf.name()) != "xf") continue;
                        unsigned id = xf.attribute("numFmtId").as_uint();
                        auto it = custom.find(id);
                        formats_.push_back(it != custom.end() ? it->second : builtin_format(id));
                    }
                }
            }
        }
        return {};
    }

    std::expected<void, std::string> read_cells(const std::string& xml, RangeBuilder& out) const {
        out.keep(sst_);
        XmlScanner x(xml);
        // The `r` attribute is optional on rows and cells. These hold the place of the next one
        // when it is missing: a cell without `r` that follows one in column 2 goes to column 3.
        std::uint32_t row = 0, next_row = 0, next_col = 0;
        std::string attr, value, type, inline_text;
        bool in_data = false;
        for (;;) {
            auto e = x.next();
            if (e == XmlScanner::Event::Done) break;
            if (e == XmlScanner::Event::Error) return std::unexpected(x.error());
            if (e == XmlScanner::Event::End && x.name() == "sheetData") in_data = false;
            if (e != XmlScanner::Event::Start) continue;
            const auto name = x.name();
            if (name == "sheetData") {
                // An empty <sheetData/> has nothing inside it, so the flag is not raised.
                in_data = !x.empty_element();
                continue;
            }
            if (!in_data) continue;
            if (name == "row") {
                row = next_row;
                std::uint32_t r, c;
                bool has_row;
                // A row's `r` is a bare number, so a column letter is put in front to make a full
                // reference for parse_ref: "7" becomes "A7". If it does not parse, the row keeps
                // its place in sequence.
                if (x.attr("r", attr) && parse_ref("A" + attr, r, c, has_row) && has_row) row = r;
                next_row = row + 1;
                next_col = 0;
                continue;
            }
            if (name != "c") continue;
            // Starts from the position in sequence. A readable reference replaces the column, and
            // the row too if it has one.
            std::uint32_t cell_row = row, col = next_col;
            if (x.attr("r", attr)) {
                std::uint32_t r, c;
                bool has_row;
                if (parse_ref(attr, r, c, has_row)) {
                    col = c;
                    if (has_row) cell_row = r;
                }
            }
            // Moved on before the value is looked at, so a cell that is later skipped as empty
            // still takes up its column.
            next_col = col + 1;
            // The result of attr() is not checked below, so the clear is there to keep a cell
            // without `t` from carrying the last cell's type.
            type.clear();
            x.attr("t", type);
            // A cell without `s` uses style 0, the first entry of cellXfs.
            unsigned style = 0;
            if (x.attr("s", attr)) style = static_cast<unsigned>(std::strtoul(attr.c_str(), nullptr, 10));
            value.clear();
            inline_text.clear();
            bool has_value = false, has_inline = false;
            if (!x.empty_element()) {
                // Counts open elements from <c> itself, so the loop ends just after </c> and the
                // outer loop carries on with the next cell.
                int depth = 1;
                bool in_v = false;
                while (depth > 0) {
                    auto ce = x.next();
                    if (ce == XmlScanner::Event::Start) {
                        if (x.name() == "is") {
                            has_inline = true;
                            if (x.empty_element()) {
                                // read_rich_text consumes the end tag of <is>, and this call does
                                // the same for an empty one. That is why neither case touches
                                // `depth`.
                                x.next();
                            } else if (auto r = read_rich_text(x, inline_text); !r) {
                                return std::unexpected(r.error());
                            }
                            continue;
                        }
                        ++depth;
                        // Only text directly inside <v> counts, so a formula in <f> is passed over
                        // and its stored result is used.
                        in_v = x.name() == "v";
                        if (in_v) has_value = true;
                    } else if (ce == XmlScanner::Event::End) {
                        --depth;
                        in_v = false;
                    } else if (ce == XmlScanner::Event::Text) {
                        // Appended rather than assigned, so a value that arrives in several text
                        // events is kept whole.
                        if (in_v) value += x.text();
                    } else if (ce == XmlScanner::Event::Error) {
                        return std::unexpected(x.error());
                    } else {
                        return std::unexpected(std::string("the sheet ends inside a cell"));
                    }
                }
            } else {
                x.next();
            }
            Cell cell;
            bool owned = true;
            // Inline text is used when the type asks for it, or when there is an <is> and no <v>
            // whatever the type says. An inlineStr cell without an <is> becomes empty text.
            if (type == "inlineStr" || (has_inline && !has_value)) {
                cell.type = CellType::Text;
                cell.text = inline_text;
            } else if (!has_value) {
                // Cells that hold only a style or a formula without a result leave no entry.
                continue;
            } else if (type == "s") {
                char* end = nullptr;
                unsigned long index = std::strtoul(value.c_str(), &end, 10);
                // `end` still at the start means there were no digits. A number too large for
                // strtoul comes back as the largest unsigned long, which the size test then turns
                // away.
                if (end == value.c_str() || index >= sst_->items.size()) continue;
                cell.type = CellType::Text;
                cell.text = sst_->items[index];
                owned = false;
            } else if (type == "str") {
                cell.type = CellType::Text;
                cell.text = value;
            } else if (type == "b") {
                cell.type = CellType::Boolean;
                cell.boolean = value == "1" || value == "true";
            } else if (type == "e") {
                cell.type = CellType::Error;
                cell.text = value;
            } else if (type == "d") {
                // The date stays as the text that was written; it is not turned into a serial
                // number here.
                cell.type = CellType::IsoDateTime;
                cell.text = value;
            } else {
                // Reached with no type, with "n" and with any type not named above. Only a value
                // that parses as a number is given its style's format.
                if (!parse_number(value, cell)) {
                    cell.type = CellType::Text;  // a number that is not one: keep what was written
                    cell.text = value;
                } else {
                    apply_format(cell, formats_, style, date1904_);
                }
            }
            // `value` and `inline_text` are cleared for the next cell, so text from them goes in
            // through add_owned. Shared strings stay in the table that keep() handed over at the
            // start.
            const bool ok = owned ? out.add_owned(cell_row, col, cell) : out.add(cell_row, col, cell);
            if (!ok) return std::unexpected(out.too_many());
        }
        return {};
    }
};

}  // namespace

std::expected<std::unique_ptr<Reader>, std::string> open_xlsx(const std::filesystem::path& path) {
    return open_package<XlsxReader>(path);
}

}  // namespace vault_mcp::sheets
