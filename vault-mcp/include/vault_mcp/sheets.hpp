#pragma once
// The spreadsheet reader: xlsx, xlsm, xlsb, xls and ods workbooks as ranges of typed cells.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vault_mcp::sheets {

// A workbook larger than this is not opened.
inline constexpr std::uint64_t kSizeLimit = 52'428'800;

// The cell text an open workbook may expand to, its sheets together. A text that many cells
// share (a shared string) or that a repeat count copies (repeated cells, runs of spaces) counts
// at every cell, since every table row and every line of a derived copy holds its own copy. A
// workbook is opened once per call, so this bounds what one call reads from one file.
inline constexpr std::uint64_t kMaxTextBytes = 128ull << 20;
// "expands to more than 128 MB of cell text (text repeated across cells counts each time), the
// most that is read from one workbook at once"
std::string too_much_text();

// What is left of kMaxTextBytes; shared by the ranges read from a workbook, and by the workbooks
// of a caller that passes one budget to each.
class TextBudget {
public:
    // Takes `bytes`; false (and spent from then on) when that is more than is left.
    bool take(std::uint64_t bytes) {
        if (spent_ || bytes > left_) {
            spent_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    std::uint64_t left() const { return spent_ ? 0 : left_; }
    bool spent() const { return spent_; }

private:
    std::uint64_t left_ = kMaxTextBytes;
    bool spent_ = false;
};

// While one lives, every workbook opened on this thread draws on one kMaxTextBytes of cell
// text: what one call reads from all the workbooks it loads together.
class CallTextBudget {
public:
    CallTextBudget();
    ~CallTextBudget();
    CallTextBudget(const CallTextBudget&) = delete;
    CallTextBudget& operator=(const CallTextBudget&) = delete;

private:
    std::shared_ptr<TextBudget> previous_;
};

enum class CellType : std::uint8_t {
    Empty,
    Integer,
    Float,
    Text,
    Boolean,
    DateTime,     // an Excel serial date-time (`number`), possibly marked as a duration
    IsoDateTime,  // ISO 8601 date-time text (`text`)
    IsoDuration,  // ISO 8601 duration text (`text`), e.g. PT10H30M
    Error,        // an error value such as #DIV/0! (`text`)
};

// One cell. Texts point into storage owned by the Range that holds the cell.
struct Cell {
    CellType type = CellType::Empty;
    bool duration = false;     // DateTime only: an elapsed time rather than a point in time
    std::int64_t integer = 0;  // Integer
    double number = 0;         // Float; DateTime as a serial in the 1900 date system
    bool boolean = false;      // Boolean
    std::string_view text;     // Text, IsoDateTime, IsoDuration, Error
};

// A worksheet's used rectangle, row by row; every row is `width` cells wide.
class Range {
public:
    std::uint32_t first_row = 0;  // 0-based sheet row of the first row
    std::uint32_t first_col = 0;  // 0-based sheet column of the first column
    std::uint32_t width = 0;      // 0 for an empty range
    std::vector<Cell> cells;

    std::size_t height() const { return width == 0 ? 0 : cells.size() / width; }
    std::uint32_t last_col() const { return width == 0 ? first_col : first_col + width - 1; }
    const Cell& at(std::size_t row, std::size_t col) const { return cells[row * width + col]; }

    // Keeps the texts that cells point into alive; shared with the workbook where they come from it.
    std::vector<std::shared_ptr<const void>> storage;
};

enum class SheetType { Worksheet, DialogSheet, MacroSheet, ChartSheet, MacroModule };

struct SheetInfo {
    std::string name;
    SheetType type = SheetType::Worksheet;
};

class Reader;

// An open workbook. Reading a sheet can fail on its own (a damaged sheet in a readable file).
class Workbook {
public:
    const std::vector<SheetInfo>& sheets() const;
    // The worksheet names, in workbook order, hidden ones included.
    std::vector<std::string> worksheet_names() const;
    // The sheet's used range, or the reader's error text.
    std::expected<Range, std::string> range(std::string_view sheet) const;
    // Whether the sheets read so far have used up kMaxTextBytes: the error of `range` is then
    // `too_much_text()`, for this sheet and every later one.
    bool text_spent() const;

    explicit Workbook(std::unique_ptr<Reader> reader);
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

private:
    std::unique_ptr<Reader> reader_;
};

// Whether the path's extension is xlsx, xlsm, xlsb, xls or ods (any ASCII case).
bool is_workbook(const std::filesystem::path& path);

// Opens a workbook by its extension, within the size limit. The messages do not name the file:
// "can't be read (password-protected, damaged or not a spreadsheet): {}" and
// "is too big to load yet: {} MB, and the limit is {} MB". `name`, when given, is the file's
// name in the vault, for its extension, while `path` names what is opened (a descriptor's
// name under /proc/self/fd, say). The cell text read is charged to `budget` when given, else to
// the workbook's own.
std::expected<Workbook, std::string> open(const std::filesystem::path& path, const std::filesystem::path& name = {},
                                          std::shared_ptr<TextBudget> budget = nullptr);

// "can't be read (password-protected, damaged or not a spreadsheet): {reason}": the message for a
// file, or a sheet, that the reader can't read.
std::string unreadable(std::string_view reason);

// The worksheet names of the file, or the message of `open`.
std::expected<std::vector<std::string>, std::string> sheet_names(const std::filesystem::path& path,
                                                                 const std::filesystem::path& name = {});

// Cell kinds, with the SQL type a column of that kind gets.
enum Kind : int { KindEmpty = 0, KindBoolean, KindInteger, KindFloat, KindDate, KindTimestamp, KindText };
int kind(const Cell& cell);
// "VARCHAR", "BOOLEAN", "BIGINT", "DOUBLE", "DATE", "TIMESTAMP", "VARCHAR".
std::string_view type_name(int kind);
// The kind of a column after one more cell (the merge rule of column typing).
int merge_kinds(int column, int cell);

// A value to store in a column.
struct Date {
    std::int32_t days = 0;  // since 1970-01-01
    bool operator==(const Date&) const = default;
};
struct Timestamp {
    std::int64_t micros = 0;  // since 1970-01-01 00:00:00, no time zone
    bool operator==(const Timestamp&) const = default;
};
using Value = std::variant<std::monostate, bool, std::int64_t, double, Date, Timestamp, std::string>;

// The value of a cell in a column of the given kind; NULL (monostate) for what does not fit.
Value value(const Cell& cell, int column_kind);

// The plain text form of a cell: numbers in plain decimal notation, booleans true or false,
// dates as %Y-%m-%d or %Y-%m-%d %H:%M:%S, durations as HH:MM:SS, text unchanged, an error
// as its code (#DIV/0!), empty for an empty cell.
std::string text(const Cell& cell);

// A date-time cell (Excel serial or ISO text) as microseconds since 1970, when it is one.
std::optional<std::int64_t> date_time(const Cell& cell);

// The column's letters: 0 is A, 25 is Z, 26 is AA.
std::string letter(std::uint32_t column);

// The name as a double-quoted SQL identifier.
std::string quote(std::string_view name);

// The program that reads xls workbooks in a process of its own: the application's executable,
// run as `<exe> xls-cells`. Without one an xls is read in a forked copy of this process, which
// is sound only in a process with a single thread (the converter child, tests).
void set_xls_reader(std::optional<std::filesystem::path> exe);

// The `xls-cells` mode of the application's executable: reads the xls workbook on standard
// input and writes its cells to standard output. Nothing when the arguments ask for another.
std::optional<int> run_xls_cells_from_args(int argc, const char* const* argv);

}  // namespace vault_mcp::sheets
