// xlsb: the binary form of the same package. Its parts are sequences of records (a type and a
// length, each in 7-bit groups, then the body) laid out as the format's public documentation
// describes; only the records that carry sheets, strings, number formats and cells are read.
#include <cstring>
#include <map>

#include "package.hpp"

namespace vault_mcp::sheets {

namespace {

// read_sheet relies on the row and cell types filling 0 to 11 without a gap: its test against
// kFmlaError lets them through, with kCellRString as the one cell type outside that run.
enum Record : std::uint32_t {
    kRowHdr = 0,
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellSt = 6,
    kCellIsst = 7,
    kFmlaString = 8,
    kFmlaNum = 9,
    kFmlaBool = 10,
    kFmlaError = 11,
    kSstItem = 19,
    kFmt = 44,
    kXf = 47,
    kCellRString = 62,
    kBeginSheetData = 145,
    kEndSheetData = 146,
    kWbProp = 153,
    kBundleSh = 156,
    kBeginCellXfs = 617,
    kEndCellXfs = 618,
};

// Walks a part one record at a time without copying. The bodies it hands out are views into the
// caller's buffer, so that buffer must outlive both the walker and any body still in use.
class Records {
public:
    explicit Records(std::string_view data) : d_(data) {}
    // False at the end; `bad` tells a damaged part from its end.
    bool next(std::uint32_t& type, std::string_view& body) {
        // Running out exactly between two records is the normal end and leaves `bad_` unset.
        // Running out anywhere later in this method goes through fail().
        if (pos_ >= d_.size()) return false;
        std::uint32_t t = 0;
        for (int i = 0; i < 2; ++i) {
            if (pos_ >= d_.size()) return fail();
            auto b = static_cast<unsigned char>(d_[pos_++]);
            // Low group first, with the high bit meaning that another byte follows. Type 617 is
            // stored as 0xE9 0x04: 0x69 is 105, and 4 << 7 adds 512.
            t |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
            if (i == 1) return fail();
        }
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= d_.size()) return fail();
            auto b = static_cast<unsigned char>(d_[pos_++]);
            size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
            // A fourth length byte that still asks for more is damage, so a size never exceeds 28
            // bits and the shifts stay inside 32.
            if (i == 3) return fail();
        }
        // Compared with what is left rather than by adding to `pos_`, so the sum cannot wrap.
        // `type` and `body` are written only after this test, and a failed call leaves them as
        // they were.
        if (size > d_.size() - pos_) return fail();
        type = t;
        body = d_.substr(pos_, size);
        pos_ += size;
        return true;
    }
    bool bad() const { return bad_; }

private:
    bool fail() {
        bad_ = true;
        return false;
    }
    std::string_view d_;
    std::size_t pos_ = 0;
    bool bad_ = false;
};

// Little-endian whatever the host's byte order, since it is built from the highest byte down.
// Neither this nor u16 and f64 checks bounds: the caller must have tested the size first.
std::uint32_t u32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
// Gathers the bits in an integer and copies them over, because the eight bytes may sit at any
// alignment in the body.
double f64(std::string_view b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// A length-prefixed UTF-16 string at `at`; `at` moves past it. A count of 0xFFFFFFFF is null.
bool wide_string(std::string_view b, std::size_t& at, std::string& out) {
    out.clear();
    if (at + 4 > b.size()) return false;
    std::uint32_t n = u32(b, at);
    at += 4;
    if (n == 0xFFFFFFFF) return true;
    // `n` counts 16-bit units, not bytes. Dividing the remaining size avoids overflow in doubling
    // `n`: with 11 bytes left, at most 5 units fit.
    if (n > (b.size() - at) / 2) return false;
    append_utf16le(out, reinterpret_cast<const unsigned char*>(b.data() + at), n);
    at += 2ull * n;
    return true;
}

// The number of an RK record: a 30-bit integer or the top 30 bits of a double, maybe /100.
double rk_number(std::uint32_t rk, bool& integral) {
    double v;
    if (rk & 2) {
        // The cast to signed comes before the shift so that negative integers keep their sign.
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The two flag bits are masked off and the rest becomes the top of the double, with the
        // low 34 bits zero: 0x3FF00000 gives 1.0.
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    integral = (rk & 2) && !(rk & 1);
    if (rk & 1) v /= 100;
    return v;
}

// The results are string literals, which live as long as the program; read_sheet counts on that
// when it marks error cells as not owned.
std::string_view error_text(unsigned char code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        case 0x2B:
            return "#GETTING_DATA";
        default:
            return "#ERROR!";
    }
}

// load() finds the sheets and the date system, read_shared_parts() fills the string table and the
// formats, and read_sheet() looks cells up in both, so the shared parts must be in place before a
// sheet's cells are decoded.
class XlsbReader : public PackageReader {
public:
    using PackageReader::PackageReader;

    std::expected<void, std::string> load() {
        const std::string workbook = workbook_part("xl/workbook.bin");
        auto bytes = zip_.read(workbook);
        if (!bytes) return std::unexpected(bytes.error());
        const auto rels = relationships(zip_, workbook);
        Records recs(*bytes);
        std::uint32_t type;
        std::string_view body;
        std::string rid, name;
        while (recs.next(type, body)) {
            if (type == kWbProp && body.size() >= 4) {
                // Only the lowest bit of the flags word matters here.
                date1904_ = u32(body, 0) & 1;
            } else if (type == kBundleSh) {
                // The relationship id follows the first 8 bytes and the name follows the id. Each
                // wide_string call moves `at`, so the order of the two calls is the order of the
                // fields.
                std::size_t at = 8;
                if (body.size() < 8 || !wide_string(body, at, rid) || !wide_string(body, at, name))
                    return std::unexpected(workbook + ": a damaged sheet entry");
                add_sheet(name, rid, rels);
            }
        }
        // next() returns false both at the end and on damage, so only this test keeps a cut-off
        // workbook from passing as one with fewer sheets.
        if (recs.bad()) return std::unexpected(workbook + ": a damaged record");
        note_shared_parts(rels);
        return {};
    }

private:
    std::expected<void, std::string> read_shared_parts() const override {
        std::uint32_t type;
        std::string_view body;
        std::string text;
        // A package without a string table is valid: the table stays empty, and cells that point
        // into it are skipped later.
        if (!sst_part_.empty() && zip_.has(sst_part_)) {
            auto bytes = zip_.read(sst_part_);
            if (!bytes) return std::unexpected(bytes.error());
            Records recs(*bytes);
            while (recs.next(type, body)) {
                if (type != kSstItem) continue;
                // One byte stands before the string. Whatever follows the string in the body is
                // left unread.
                std::size_t at = 1;
                if (body.empty() || !wide_string(body, at, text))
                    return std::unexpected(sst_part_ + ": a damaged string");
                // A cell refers to a string by its position in this list, so empty and null
                // strings are added too; leaving one out would shift all later ones.
                sst_->items.push_back(sst_->arena.add(text));
            }
            if (recs.bad()) return std::unexpected(sst_part_ + ": a damaged record");
        }
        if (!styles_part_.empty() && zip_.has(styles_part_)) {
            auto bytes = zip_.read(styles_part_);
            if (!bytes) return std::unexpected(bytes.error());
            Records recs(*bytes);
            // Number formats by id. An xf looks its id up as it is read, so a custom format has to
            // come before the xfs that use it.
            std::map<unsigned, NumberFormat> custom;
            bool in_xfs = false;
            while (recs.next(type, body)) {
                if (type == kFmt && body.size() >= 2) {
                    std::size_t at = 2;
                    if (wide_string(body, at, text)) custom[u16(body, 0)] = classify_format(text);
                } else if (type == kBeginCellXfs) {
                    in_xfs = true;
                } else if (type == kEndCellXfs) {
                    in_xfs = false;
                } else if (type == kXf && in_xfs && body.size() >= 4) {
                    unsigned id = u16(body, 2);
                    auto it = custom.find(id);
                    // A custom format wins over a built-in one with the same id.
                    formats_.push_back(it != custom.end() ? it->second : builtin_format(id));
                }
            }
        }
        return {};
    }

    // `data` is taken by value and stays alive for the whole loop, since each record body is a
    // view into it.
    std::expected<Range, std::string> read_sheet(std::string data, const std::string& part) const override {
        RangeBuilder out(budget_);
        // Shared-string cells take their text from `sst_` without add_owned, so the builder is
        // given the table to hold.
        out.keep(sst_);
        Records recs(data);
        std::uint32_t type;
        std::string_view body;
        std::uint32_t row = 0;
        std::string text;
        bool in_data = false;
        while (recs.next(type, body)) {
            if (type == kBeginSheetData)
                in_data = true;
            else if (type == kEndSheetData)
                in_data = false;
            if (!in_data) continue;
            if (type == kRowHdr) {
                // Cells carry a column but no row, so this number holds for the cells that follow
                // until the next row header.
                if (body.size() >= 4) row = u32(body, 0);
                continue;
            }
            if (type > kFmlaError && type != kCellRString) continue;
            // The cells read here start with 8 bytes, column then style, and the value comes after
            // them. Blank cells hold no value and leave no entry.
            if (type == kCellBlank || body.size() < 8) continue;
            const std::uint32_t col = u32(body, 0);
            // The style takes only the low 24 bits of its word: 0x01000005 means style 5.
            const std::uint32_t style = u32(body, 4) & 0xFFFFFF;
            Cell cell;
            bool owned = true;
            const std::string_view v = body.substr(8);
            switch (type) {
                case kCellRk: {
                    // Inside this switch `continue` goes to the next record, so a cell too short
                    // for its value is left out and the sheet goes on.
                    if (v.size() < 4) continue;
                    bool integral;
                    double d = rk_number(u32(v, 0), integral);
                    if (integral) {
                        cell.type = CellType::Integer;
                        // The cast is exact, because an integral RK value has at most 30 bits and
                        // a double holds that without rounding.
                        cell.integer = static_cast<std::int64_t>(d);
                    } else {
                        cell.type = CellType::Float;
                        cell.number = d;
                    }
                    break;
                }
                case kCellReal:
                case kFmlaNum:
                    if (v.size() < 8) continue;
                    cell.type = CellType::Float;
                    cell.number = f64(v, 0);
                    break;
                case kCellBool:
                case kFmlaBool:
                    if (v.empty()) continue;
                    cell.type = CellType::Boolean;
                    cell.boolean = v[0] != 0;
                    break;
                case kCellError:
                case kFmlaError:
                    if (v.empty()) continue;
                    cell.type = CellType::Error;
                    cell.text = error_text(static_cast<unsigned char>(v[0]));
                    owned = false;
                    break;
                case kCellSt:
                case kFmlaString: {
                    std::size_t at = 0;
                    // Unlike a short number, a string that overruns its record fails the whole
                    // sheet.
                    if (!wide_string(v, at, text)) return std::unexpected(part + ": a damaged string cell");
                    cell.type = CellType::Text;
                    cell.text = text;
                    break;
                }
                case kCellRString: {
                    std::size_t at = 1;
                    if (!wide_string(v, at, text)) return std::unexpected(part + ": a damaged string cell");
                    cell.type = CellType::Text;
                    cell.text = text;
                    break;
                }
                case kCellIsst: {
                    if (v.size() < 4) continue;
                    std::uint32_t index = u32(v, 0);
                    if (index >= sst_->items.size()) continue;
                    cell.type = CellType::Text;
                    cell.text = sst_->items[index];
                    owned = false;
                    break;
                }
                default:
                    continue;
            }
            apply_format(cell, formats_, style, date1904_);
            // `text` is reused by the next string cell, so its contents go in through add_owned.
            // Error literals and shared strings outlive the loop and take the plain add.
            const bool ok = owned ? out.add_owned(row, col, cell) : out.add(row, col, cell);
            if (!ok) return std::unexpected(out.too_many());
        }
        if (recs.bad()) return std::unexpected(part + ": a damaged record");
        return out.finish();
    }
};

}  // namespace

std::expected<std::unique_ptr<Reader>, std::string> open_xlsb(const std::filesystem::path& path) {
    return open_package<XlsbReader>(path);
}

}  // namespace vault_mcp::sheets
