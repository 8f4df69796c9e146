#pragma once
// What every format's reader offers, and the pieces they share.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault_mcp/sheets.hpp"
#include "zip.hpp"

namespace vault_mcp::sheets {

// Caps that keep a hostile file (a zip or repeat bomb, a sheet spanning the whole grid) from
// taking the process's memory.
inline constexpr std::uint64_t kMaxCells = 10'000'000;  // per sheet: used rectangle and stored cells
inline constexpr std::uint32_t kMaxRows = 1'048'576;    // the grid's own size
inline constexpr std::uint32_t kMaxColumns = 16'384;
inline constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;  // one unpacked zip entry
inline constexpr std::uint64_t kMaxTotalBytes = 1ull << 30;    // all entries unpacked from one workbook

// The budget a workbook opened now draws on: the call's, while a `CallTextBudget` lives on
// this thread, else one of its own.
std::shared_ptr<TextBudget> call_text_budget();

class Reader {
public:
    virtual ~Reader() = default;
    virtual const std::vector<SheetInfo>& sheets() const = 0;
    virtual std::expected<Range, std::string> range(std::string_view sheet) const = 0;
    bool text_spent() const { return budget_->spent(); }
    // Charges what is read from now on to `budget`, shared with whatever else the caller reads.
    void share_budget(std::shared_ptr<TextBudget> budget) { budget_ = std::move(budget); }

protected:
    std::shared_ptr<TextBudget> budget_ = call_text_budget();
};

// Each returns the reader's own error text on failure.
std::expected<std::unique_ptr<Reader>, std::string> open_xlsx(const std::filesystem::path& path);
std::expected<std::unique_ptr<Reader>, std::string> open_xlsb(const std::filesystem::path& path);
std::expected<std::unique_ptr<Reader>, std::string> open_ods(const std::filesystem::path& path);
std::expected<std::unique_ptr<Reader>, std::string> open_xls(const std::filesystem::path& path);

// A zip-packaged workbook read by `R`, which is made from the package and then loads its index.
template <class R>
std::expected<std::unique_ptr<Reader>, std::string> open_package(const std::filesystem::path& path) {
    auto zip = Zip::open(path);
    if (!zip) return std::unexpected(zip.error());
    auto reader = std::make_unique<R>(std::move(*zip));
    if (auto r = reader->load(); !r) return std::unexpected(r.error());
    return reader;
}

// Texts that cells point into; blocks never move, so views stay valid while it lives.
class TextArena {
public:
    std::string_view add(std::string_view text);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

// Collects the non-empty cells of a sheet as they are read, then lays out the used rectangle.
class RangeBuilder {
public:
    // Without a workbook's budget, the sheet has one of its own.
    explicit RangeBuilder(std::shared_ptr<TextBudget> budget = std::make_shared<TextBudget>());
    // Fails once the sheet holds more cells than the cap, or more text than the budget holds.
    // `charged`: the cell's text was already taken from the budget.
    bool add(std::uint32_t row, std::uint32_t col, const Cell& cell, bool charged = false);
    // Copies the cell's text into the builder's own storage first.
    bool add_owned(std::uint32_t row, std::uint32_t col, Cell cell);
    TextArena& arena() { return *arena_; }
    void keep(std::shared_ptr<const void> storage) { storage_.push_back(std::move(storage)); }
    std::expected<Range, std::string> finish();
    // Why `add` failed.
    std::string too_many() const;

private:
    struct Entry {
        std::uint32_t row;
        std::uint32_t col;
        Cell cell;
    };
    std::deque<Entry> entries_;  // no copying as it grows: sheets run to millions of cells
    std::shared_ptr<TextArena> arena_;
    std::vector<std::shared_ptr<const void>> storage_;
    std::shared_ptr<TextBudget> budget_;
};

// Number formats that make a number a date-time or a duration.
enum class NumberFormat : std::uint8_t { Plain, DateTime, Duration };
NumberFormat builtin_format(unsigned id);
NumberFormat classify_format(std::string_view code);

// A number cell whose style (an index into `formats`) is a date or duration format becomes a
// date-time cell on the 1900 system; other cells stay as they are.
void apply_format(Cell& cell, const std::vector<NumberFormat>& formats, std::size_t style, bool date1904);

// Where the sheet of that name is among `sheets`, once its part (in `targets`, by the same
// index) is known; else the sentence why it cannot be read.
std::expected<std::size_t, std::string> sheet_index(const std::vector<SheetInfo>& sheets,
                                                    const std::vector<std::string>& targets, std::string_view name);

// The kind of sheet a workbook relationship of this type points to.
SheetType sheet_type_of(std::string_view relationship_type);

// A cell reference such as "AB12" as 0-based (row, column); row is absent for a bare column.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col, bool& has_row);

// A number's text as an integer cell when it is a plain integer that fits, else as a float.
bool parse_number(std::string_view text, Cell& cell);

// UTF-16LE code units as UTF-8; lone surrogates become U+FFFD.
void append_utf16le(std::string& out, const unsigned char* data, std::size_t units);

}  // namespace vault_mcp::sheets
