/*
 * Picks a reader by file extension and turns what it reads into typed values, with the helpers the
 * readers share on the way. A reader collects cells in a builder, number styles turn serials into
 * date-time cells, and the builder lays the result out as one dense rectangle. Cells are then
 * reduced to kinds, the kinds of a column merge into one, and each cell is converted to that
 * column kind, falling back to its text. Text is charged to a budget that readers opened on the
 * same thread can share, and once it is spent a workbook gives out no more ranges.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "../civil_date.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "reader.hpp"

namespace vault_mcp::sheets {

// ---- workbook handle ----

Workbook::Workbook(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
// Defaulted here, where reader.hpp has made Reader a complete type, which destroying the
// unique_ptr requires. A moved-from Workbook holds a null reader, so nothing but assignment or
// destruction may follow.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

const std::vector<SheetInfo>& Workbook::sheets() const { return reader_->sheets(); }

// Keeps the workbook's own order and leaves out chart, dialog and macro sheets, which sheets()
// still lists.
std::vector<std::string> Workbook::worksheet_names() const {
    std::vector<std::string> names;
    for (const auto& s : reader_->sheets())
        if (s.type == SheetType::Worksheet) names.push_back(s.name);
    return names;
}

std::expected<Range, std::string> Workbook::range(std::string_view sheet) const {
    // Asked before the reader starts, so a workbook whose budget is spent does no further work on
    // a sheet.
    if (reader_->text_spent()) return std::unexpected(too_much_text());
    return reader_->range(sheet);
}

bool Workbook::text_spent() const { return reader_->text_spent(); }

namespace {
// Null outside a CallTextBudget scope. Being per thread, it keeps parallel calls apart, but a
// workbook opened on another thread doesn't see this thread's budget.
thread_local std::shared_ptr<TextBudget> current_budget;
}

std::shared_ptr<TextBudget> call_text_budget() {
    return current_budget ? current_budget : std::make_shared<TextBudget>();
}

// Nested scopes stack: the outer budget waits in previous_ and the destructor puts it back, so
// scopes must end in reverse order on the thread that began them. A reader opened inside shares
// ownership and may outlive the scope.
CallTextBudget::CallTextBudget() : previous_(std::exchange(current_budget, std::make_shared<TextBudget>())) {}
CallTextBudget::~CallTextBudget() { current_budget = std::move(previous_); }

std::string too_much_text() {
    return fmt::format(
        "expands to more than {} MB of cell text (text repeated across cells counts each time), the most that is "
        "read from one workbook at once",
        kMaxTextBytes >> 20);
}

// Starts with a verb, so it reads properly only after the name of the file.
std::string unreadable(std::string_view reason) {
    return fmt::format("can't be read (password-protected, damaged or not a spreadsheet): {}", reason);
}

namespace {

// Gives "xlsx" for "Book.XLSX", and nothing for a missing extension, a lone trailing dot or bytes
// that aren't UTF-8. Only ASCII letters are folded, so the locale has no say. A file named just
// ".xlsx" has no extension by the filesystem library's rules.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2 || !common::utf8::valid(ext)) return std::nullopt;
    std::string out = ext.substr(1);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool is_workbook(const std::filesystem::path& path) {
    auto ext = lower_extension(path.filename());
    return ext && (*ext == "xlsx" || *ext == "xlsm" || *ext == "xlsb" || *ext == "xls" || *ext == "ods");
}

// The size is checked before a reader touches the contents. A null `budget` leaves the reader with
// the one it took from call_text_budget() when it was built.
std::expected<Workbook, std::string> open(const std::filesystem::path& path, const std::filesystem::path& name,
                                          std::shared_ptr<TextBudget> budget) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(unreadable(common::error_text(ec)));
    if (size > kSizeLimit)
        return std::unexpected(fmt::format("is too big to load yet: {} MB, and the limit is {} MB", size / 1'048'576,
                                           kSizeLimit / 1'048'576));
    // A given `name` supplies the extension alone, so a file stored under a path without a telling
    // suffix still finds its reader; the bytes always come from `path`.
    const auto ext = lower_extension((name.empty() ? path : name).filename()).value_or("");
    std::expected<std::unique_ptr<Reader>, std::string> reader = std::unexpected(std::string("not a workbook file"));
    if (ext == "xlsx" || ext == "xlsm")
        reader = open_xlsx(path);
    else if (ext == "xlsb")
        reader = open_xlsb(path);
    else if (ext == "ods")
        reader = open_ods(path);
    else if (ext == "xls")
        reader = open_xls(path);
    if (!reader) return std::unexpected(unreadable(reader.error()));
    // Takes effect from here on: whatever loading may have charged went to the budget the reader
    // was built with.
    if (budget) (*reader)->share_budget(std::move(budget));
    return Workbook(std::move(*reader));
}

// Opens the workbook in full just to list names. For an xls file that means the child process
// reads every sheet's cells first.
std::expected<std::vector<std::string>, std::string> sheet_names(const std::filesystem::path& path,
                                                                 const std::filesystem::path& name) {
    auto book = open(path, name);
    if (!book) return std::unexpected(book.error());
    return book->worksheet_names();
}

// ---- storage and layout shared by the readers ----

std::string_view TextArena::add(std::string_view text) {
    // Empty text needs no storage. Past this line the size is at least 1, so the very first call
    // finds 0 bytes free and allocates, and blocks_.back() below has a block to return.
    if (text.empty()) return {};
    // used_ and capacity_ describe the last block alone; what was left in the one before stays
    // unused. A text of 100,000 bytes gets a block of exactly that size, which is then full, so
    // the next text starts another.
    if (text.size() > capacity_ - used_) {
        const std::size_t size = std::max<std::size_t>(text.size(), 64 * 1024);
        blocks_.push_back(std::make_unique<char[]>(size));
        used_ = 0;
        capacity_ = size;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
}

RangeBuilder::RangeBuilder(std::shared_ptr<TextBudget> budget)
    : arena_(std::make_shared<TextArena>()), budget_(std::move(budget)) {}

// Meant for right after a failed add: it tells the two causes apart by whether the budget is
// spent, not by a recorded reason.
std::string RangeBuilder::too_many() const {
    if (budget_->spent()) return too_much_text();
    return fmt::format("the sheet holds more than {} cells, the most this app reads", kMaxCells);
}

bool RangeBuilder::add(std::uint32_t row, std::uint32_t col, const Cell& cell, bool charged) {
    // Empty cells and cells outside the grid are dropped but count as success, so a reader carries
    // on past them.
    if (cell.type == CellType::Empty || row >= kMaxRows || col >= kMaxColumns) return true;
    if (entries_.size() >= kMaxCells) return false;
    // Comes after the cell cap, so a cell refused for the cap costs the budget nothing.
    if (!charged && !cell.text.empty() && !budget_->take(cell.text.size())) return false;
    entries_.push_back({row, col, cell});
    return true;
}

// For text in a buffer that won't outlive the sheet. The cell's view is redirected to the arena,
// which finish() hands to the Range, so it stays valid after the builder is gone.
bool RangeBuilder::add_owned(std::uint32_t row, std::uint32_t col, Cell cell) {
    if (cell.type == CellType::Empty) return true;
    cell.text = arena_->add(cell.text);
    return add(row, col, cell);
}

// Ends the builder's work: the kept storage moves out and the entries are cleared. Cells at (2,1)
// and (4,3) give first_row 2, first_col 1, width 3 and 9 cells, the gaps filled with empty ones.
std::expected<Range, std::string> RangeBuilder::finish() {
    Range range;
    range.storage = std::move(storage_);
    range.storage.push_back(arena_);
    // Without entries the bounds below would keep their starting values and describe no rectangle.
    if (entries_.empty()) return range;
    std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
    for (const auto& e : entries_) {
        r0 = std::min(r0, e.row);
        r1 = std::max(r1, e.row);
        c0 = std::min(c0, e.col);
        c1 = std::max(c1, e.col);
    }
    // Two cells in opposite corners of the grid span 1,048,576 x 16,384, about 17 billion cells.
    // That needs 64 bits, and it is why the cap is tested before the cells are allocated.
    const std::uint64_t width = c1 - c0 + 1;
    const std::uint64_t height = r1 - r0 + 1;
    if (width * height > kMaxCells)
        return std::unexpected(
            fmt::format("the sheet's used range spans {} cells, and the limit is {}", width * height, kMaxCells));
    range.first_row = r0;
    range.first_col = c0;
    range.width = static_cast<std::uint32_t>(width);
    range.cells.assign(width * height, Cell{});
    // Row by row: (4,3) in the example above lands at (4-2)*3 + (3-1) = 8, the last slot. When a
    // position was added twice, the later cell wins.
    for (const auto& e : entries_) range.cells[(e.row - r0) * width + (e.col - c0)] = e.cell;
    entries_.clear();
    return range;
}

// For formats known by id alone, with no code for classify_format to scan. An id outside the
// listed ranges is Plain, and 46 is a Duration although its neighbours 45 and 47 are DateTime.
NumberFormat builtin_format(unsigned id) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
        return NumberFormat::DateTime;
    if (id == 46) return NumberFormat::Duration;
    return NumberFormat::Plain;
}

void apply_format(Cell& cell, const std::vector<NumberFormat>& formats, std::size_t style, bool date1904) {
    if (cell.type != CellType::Float && cell.type != CellType::Integer) return;
    // A style index past the table leaves the number as it is rather than failing the sheet.
    if (style >= formats.size() || formats[style] == NumberFormat::Plain) return;
    const bool duration = formats[style] == NumberFormat::Duration;
    double serial = cell.type == CellType::Integer ? static_cast<double>(cell.integer) : cell.number;
    // The 1904 system starts 1462 days later, so its serial 0 becomes 1462, which is 1 January
    // 1904 in the 1900 system. A duration has no starting date and must not be shifted.
    if (date1904 && !duration) serial += 1462;
    // The serial was taken out above because this wipes the cell, so no stale integer stays beside
    // the new type.
    cell = Cell{};
    cell.type = CellType::DateTime;
    cell.duration = duration;
    cell.number = serial;
}

// Names must match exactly, case included, and the first of two equal names is found. `targets`
// must be at least as long as `sheets`.
std::expected<std::size_t, std::string> sheet_index(const std::vector<SheetInfo>& sheets,
                                                    const std::vector<std::string>& targets, std::string_view name) {
    std::size_t i = 0;
    while (i < sheets.size() && sheets[i].name != name) ++i;
    if (i == sheets.size()) return std::unexpected("no sheet named " + std::string(name));
    if (targets[i].empty()) return std::unexpected("the sheet " + std::string(name) + " has no part");
    return i;
}

SheetType sheet_type_of(std::string_view relationship_type) {
    if (relationship_type.ends_with("/chartsheet")) return SheetType::ChartSheet;
    if (relationship_type.ends_with("/dialogsheet")) return SheetType::DialogSheet;
    // The first letter is left out so that both "macrosheet" and "Macrosheet" match, also as the
    // tail of a longer word. Types not recognised here count as worksheets.
    if (relationship_type.ends_with("acrosheet")) return SheetType::MacroSheet;
    return SheetType::Worksheet;
}

// Looks for date letters outside quotes, escapes and brackets. "yyyy-mm-dd" is DateTime, "[h]:mm"
// is Duration, and "[Red]0.00" and "0 \"days\"" are Plain. An unclosed quote or bracket ends the
// scan, and what was seen before it decides.
NumberFormat classify_format(std::string_view code) {
    // Only the first section (positive numbers) decides.
    bool date = false;
    bool elapsed = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a fill / spacing character)
        } else if (c == '[') {
            auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            std::string_view inner = code.substr(i + 1, end - i - 1);
            const std::string lower = common::text::ascii_lower(inner);
            // Elapsed time is one letter repeated, such as [h] or [mm]. Colours and locale tags
            // like [Red] and [$-409] mix characters and fail this test.
            if (!lower.empty() && lower.find_first_not_of(lower[0]) == std::string::npos &&
                (lower[0] == 'h' || lower[0] == 'm' || lower[0] == 's'))
                elapsed = true;
            i = end;
        } else {
            const char l = common::text::ascii_lower(c);
            // An m may mean month or minute; either makes it a date-time, so the two needn't be
            // told apart.
            if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
        }
    }
    // Tested first, since "[h]:mm" sets both flags through its plain "mm".
    if (elapsed) return NumberFormat::Duration;
    return date ? NumberFormat::DateTime : NumberFormat::Plain;
}

// Columns count in base 26 with digits 1 to 26: "AB12" gives 1*26 + 2 = 28, so column 27, and row
// 11. Anything else in the text, such as the $ of "$A$1", is refused, and `row` and `col` are
// written only on success.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col, bool& has_row) {
    std::size_t i = 0;
    std::uint64_t c = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
        // Checked at each letter, as the row is at each digit, so a very long reference stops
        // early and can't overflow.
        if (c > kMaxColumns) return false;
        ++i;
    }
    if (i == 0) return false;
    std::uint64_t r = 0;
    std::size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > kMaxRows) return false;
        ++i;
    }
    if (i != ref.size()) return false;
    has_row = i > digits;
    // Rows are numbered from 1; "A0" would wrap below zero in the subtraction that follows.
    if (has_row && r == 0) return false;
    col = static_cast<std::uint32_t>(c - 1);
    row = has_row ? static_cast<std::uint32_t>(r - 1) : 0;
    return true;
}

// Both attempts must use up the whole text, so "12abc" fails and leaves the cell untouched. "42"
// is an integer, "42.0" a float, and 9223372036854775808, one past the 64-bit range, falls through
// to a float.
bool parse_number(std::string_view text, Cell& cell) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return false;
    // from_chars accepts a minus sign but no plus.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    std::int64_t i = 0;
    auto [ip, iec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (iec == std::errc() && ip == digits.data() + digits.size()) {
        cell.type = CellType::Integer;
        cell.integer = i;
        return true;
    }
    double d = 0;
    auto [dp, dec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if ((dec == std::errc() || dec == std::errc::result_out_of_range) && dp == digits.data() + digits.size()) {
        cell.type = CellType::Float;
        cell.number = d;
        return true;
    }
    return false;
}

void append_utf16le(std::string& out, const unsigned char* data, std::size_t units) {
    auto put = [&](std::uint32_t cp) { common::utf8::append(out, cp); };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
        // The bound keeps the look at the second unit inside the buffer. D83D DE00 joins into
        // U+1F600; a high surrogate followed by something else is replaced alone, and the next
        // unit is decoded on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
}

// ---- dates ----

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// An Excel serial (1900 system) as microseconds since 1970, rounded to the millisecond as
// the spreadsheet itself shows it. Serials before 1 March 1900 count from 31 December 1899
// because of the spreadsheet's phantom 29 February 1900, which itself has no date.
std::optional<std::int64_t> excel_micros(double serial) {
    // 2,958,465 is 31 December 9999, the last day the spreadsheet knows.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466) return std::nullopt;
    // Rounding before the split lets a time just short of midnight carry into the day:
    // 1.9999999999 becomes day 2 at 00:00, not day 1 at 24:00.
    const auto ms = static_cast<std::int64_t>(std::llround(serial * 86'400'000.0));
    const std::int64_t day = ms / 86'400'000;
    const std::int64_t in_day = ms % 86'400'000;
    // Serial 59 is 28 February 1900 and serial 61 is 1 March; the two bases, one day apart, close
    // the gap that 60 leaves.
    std::int64_t days;
    if (day < 60)
        days = days_from_civil(1899, 12, 31) + day;
    else if (day == 60)
        return std::nullopt;
    else
        days = days_from_civil(1899, 12, 30) + day;
    return days * kMicrosPerDay + in_day * 1000;
}

// Reads exactly n digits and refuses when the text is too short, so callers may ask before they
// check the length. `out` may be changed even on failure.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

struct IsoParsed {
    std::int64_t micros;
    bool has_time;
};

// YYYY-MM-DD, optionally followed by T (or a blank) and HH:MM[:SS[.fraction]] and a zone,
// which is dropped: the stored value has no time zone.
std::optional<IsoParsed> parse_iso(std::string_view s) {
    unsigned y, mo, d;
    // The order matters: the length test stands before the direct looks at s[4] and s[7].
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 February in any year, and the second half takes it back outside leap
    // years, so 1900-02-29 is refused.
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
    const std::int64_t days = days_from_civil(y, mo, d);
    if (s.size() == 10) return IsoParsed{days * kMicrosPerDay, false};
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    unsigned h, mi, sec = 0;
    if (!digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mi)) return std::nullopt;
    std::size_t p = 16;
    std::int64_t frac_us = 0;
    if (p < s.size() && s[p] == ':') {
        if (!digits(s, p + 1, 2, sec)) return std::nullopt;
        p += 3;
        if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
            ++p;
            // The first decimal is worth 100,000 microseconds. After six digits the scale is 0, so
            // further ones are read but add nothing: ".1234567" gives 123,456.
            std::int64_t scale = 100000;
            std::size_t start = p;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                frac_us += (s[p] - '0') * scale;
                scale /= 10;
                ++p;
            }
            if (p == start) return std::nullopt;
        }
    }
    // 24:00 passes only as an exact end of day and adds up to the next day's midnight. Second 60,
    // a leap second, rolls into the next minute.
    if (h > 24 || mi > 59 || sec > 60 || (h == 24 && (mi || sec || frac_us))) return std::nullopt;
    std::string_view zone = s.substr(p);
    unsigned zh, zm;
    // Accepts Z, +hh:mm, +hhmm and +hh, or the same with a minus. Only the shape counts:
    // 10:00+02:00 stays 10:00.
    if (!(zone.empty() || zone == "Z" ||
          ((zone[0] == '+' || zone[0] == '-') &&
           ((zone.size() == 6 && digits(zone, 1, 2, zh) && zone[3] == ':' && digits(zone, 4, 2, zm)) ||
            (zone.size() == 5 && digits(zone, 1, 4, zh)) || (zone.size() == 3 && digits(zone, 1, 2, zh))))))
        return std::nullopt;
    return IsoParsed{days * kMicrosPerDay + ((h * 60 + mi) * 60 + sec) * 1'000'000ll + frac_us, true};
}

std::string format_micros(std::int64_t micros) {
    std::int64_t days = micros / kMicrosPerDay;
    std::int64_t rest = micros % kMicrosPerDay;
    // Division rounds towards zero, so times before 1970 need a step back: -1 microsecond becomes
    // day -1 with 86,399,999,999 left, which prints as 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const auto c = civil_from_days(days);
    const std::int64_t secs = rest / 1'000'000;
    // Exact midnight prints as a bare date. Half a second past it still prints 00:00:00, since
    // fractions are cut off.
    if (secs == 0 && rest == 0) return fmt::format("{:04}-{:02}-{:02}", c.y, c.m, c.d);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.y, c.m, c.d, secs / 3600, secs / 60 % 60, secs % 60);
}

// Hours run past 24: serial 1.5 gives 36:00:00. The upper limit keeps the milliseconds far inside
// 64 bits.
std::optional<std::string> excel_duration(double serial) {
    if (!std::isfinite(serial) || serial < 0 || serial > 1e9) return std::nullopt;
    const auto secs = static_cast<std::int64_t>(std::llround(serial * 86'400'000.0) / 1000);
    return fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

bool blank(std::string_view s) { return common::text::trim_white(s).empty(); }

// Fixed notation keeps exponents out of the text, so 1e20 is written with all its zeros. The
// largest double has 309 digits, which the buffer holds.
std::string plain_number(double d) {
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", d);
    return std::string(buf, p);
}

}  // namespace

// Microseconds since 1970. A duration, a cell of another type and a serial or text that names no
// real date all give nothing.
std::optional<std::int64_t> date_time(const Cell& cell) {
    if (cell.type == CellType::DateTime && !cell.duration) return excel_micros(cell.number);
    if (cell.type == CellType::IsoDateTime) {
        if (auto p = parse_iso(cell.text)) return p->micros;
    }
    return std::nullopt;
}

// Classifies one cell by its content. Errors and blank text count as empty, so a stray error
// doesn't turn a column of numbers into text.
int kind(const Cell& cell) {
    switch (cell.type) {
        case CellType::Empty:
        case CellType::Error:
            return KindEmpty;
        case CellType::Text:
            return blank(cell.text) ? KindEmpty : KindText;
        case CellType::Boolean:
            return KindBoolean;
        case CellType::Integer:
            return KindInteger;
        case CellType::Float:
            // A whole float such as 3.0 counts as an integer. Below 9e15, just under 2^53, a
            // double holds whole numbers exactly, so value() can convert it without loss.
            if (std::isfinite(cell.number) && std::trunc(cell.number) == cell.number && std::fabs(cell.number) < 9e15)
                return KindInteger;
            return KindFloat;
        case CellType::IsoDuration:
            return KindText;
        case CellType::DateTime:
        case CellType::IsoDateTime: {
            auto micros = date_time(cell);
            // Durations end up here too, as date_time() gives nothing for them.
            if (!micros) return KindText;
            return *micros % kMicrosPerDay == 0 ? KindDate : KindTimestamp;
        }
    }
    return KindText;
}

std::string_view type_name(int kind) {
    // Indexed by the Kind values, so the order must follow theirs.
    static constexpr std::string_view kNames[] = {"VARCHAR", "BOOLEAN",   "BIGINT", "DOUBLE",
                                                  "DATE",    "TIMESTAMP", "VARCHAR"};
    return kind >= 0 && kind <= 6 ? kNames[kind] : kNames[6];
}

// Folds a column's cells one at a time, starting from KindEmpty. Integers with floats widen to
// float and dates with timestamps to timestamp; other mixtures, such as booleans with integers,
// become text and stay so.
int merge_kinds(int column, int cell) {
    if (cell == KindEmpty || cell == column) return column;
    if (column == KindEmpty) return cell;
    if ((column == KindInteger && cell == KindFloat) || (column == KindFloat && cell == KindInteger)) return KindFloat;
    if ((column == KindDate && cell == KindTimestamp) || (column == KindTimestamp && cell == KindDate))
        return KindTimestamp;
    return KindText;
}

std::string text(const Cell& cell) {
    switch (cell.type) {
        case CellType::Empty:
            return {};
        case CellType::Integer:
            return std::to_string(cell.integer);
        case CellType::Float:
            return plain_number(cell.number);
        case CellType::Boolean:
            return cell.boolean ? "true" : "false";
        case CellType::Text:
        case CellType::IsoDuration:
        case CellType::Error:
            return std::string(cell.text);
        case CellType::IsoDateTime:
            if (auto p = parse_iso(cell.text)) {
                if (!p->has_time) return format_micros(p->micros - p->micros % kMicrosPerDay);
                return format_micros(p->micros);
            }
            return std::string(cell.text);
        case CellType::DateTime:
            if (!cell.duration) {
                if (auto m = excel_micros(cell.number)) return format_micros(*m);
            }
            // Also reached by a serial that has no date. A negative one has no duration either and
            // prints as a plain number.
            if (auto d = excel_duration(cell.number)) return *d;
            return plain_number(cell.number);
    }
    return {};
}

// Empty, blank and error cells become null under each column kind. A cell that doesn't fit the
// kind comes back as its text, so callers must expect a string even for a numeric column.
Value value(const Cell& cell, int column_kind) {
    const int k = kind(cell);
    if (k == KindEmpty) return std::monostate{};
    switch (column_kind) {
        case KindBoolean:
            if (cell.type == CellType::Boolean) return cell.boolean;
            break;
        case KindInteger:
            if (cell.type == CellType::Integer) return cell.integer;
            if (cell.type == CellType::Float && k == KindInteger) return static_cast<std::int64_t>(cell.number);
            break;
        case KindFloat:
            if (cell.type == CellType::Integer) return static_cast<double>(cell.integer);
            if (cell.type == CellType::Float) return cell.number;
            break;
        case KindDate:
        case KindTimestamp:
            if (k == KindDate || k == KindTimestamp) {
                auto micros = date_time(cell);
                if (!micros) return std::monostate{};
                if (column_kind == KindTimestamp) return Timestamp{*micros};
                std::int64_t days = *micros / kMicrosPerDay;
                // Rounds down as format_micros does: noon on 31 December 1969 divides to day 0 and
                // must be day -1.
                if (*micros % kMicrosPerDay < 0) --days;
                return Date{static_cast<std::int32_t>(days)};
            }
            break;
        default:
            break;
    }
    return text(cell);
}

// The reverse of parse_ref for a 0-based column: 27 gives B, then 27/26 - 1 = 0 gives A in front,
// so "AB". The -1 is there because these digits have no zero.
std::string letter(std::uint32_t n) {
    std::string out;
    std::uint64_t v = n;
    for (;;) {
        out.insert(out.begin(), static_cast<char>('A' + v % 26));
        if (v < 26) break;
        v = v / 26 - 1;
    }
    return out;
}

// Wraps a name as an SQL identifier; a quote inside is doubled so that it doesn't end the name
// early.
std::string quote(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace vault_mcp::sheets
