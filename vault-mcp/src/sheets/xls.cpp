// xls (BIFF) through FreeXL. FreeXL is not safe on damaged files (fuzzing finds stack
// overflows in it), so it runs in a child process of its own: the child reads every sheet and
// sends the cells back through a pipe; a crash or a hang there ends only the child, and the
// workbook then reads as damaged. In the tool server the child is the application's own
// executable in its `xls-cells` mode: a fork of a process with many threads may not run
// FreeXL (nor allocate), since another thread may have held a lock the copy then never frees.
#include <fcntl.h>
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/process.hpp"
#include "reader.hpp"
#include "vault_mcp/sheets.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vault_mcp::sheets {

namespace {

constexpr auto kChildDeadline = std::chrono::seconds(120);
// What the child may take: its memory, and the cells it sends back.
constexpr rlim_t kChildMemory = 2ull << 30;
constexpr std::size_t kMaxAnswer = 512u << 20;

struct ReaderProgram {
    std::mutex mu;
    std::optional<std::filesystem::path> exe;
};
ReaderProgram& reader_program() {
    static ReaderProgram p;
    return p;
}

std::optional<std::filesystem::path> xls_reader() {
    auto& p = reader_program();
    std::lock_guard lock(p.mu);
    return p.exe;
}

// A damaged file must not take the machine's memory either. (The sanitizer's shadow memory
// can't live under such a limit.)
void limit_memory() {
#if !defined(__SANITIZE_ADDRESS__)
    struct rlimit lim {
        kChildMemory, kChildMemory
    };
    ::setrlimit(RLIMIT_AS, &lim);
#endif
}

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "the file can't be opened";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "not enough memory";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "not an Excel 97-2003 workbook";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "the file holds no workbook";
        case FREEXL_CRAFTED_FILE:
            return "the file is severely damaged";
        default:
            return fmt::format("the xls reader stopped with error {}", code);
    }
}

// ---- the child's side: FreeXL's cells, written as small tagged records ----

class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    void byte(char c) { buf_ += c; }
    void u32(std::uint32_t v) { buf_.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { buf_.append(reinterpret_cast<const char*>(&v), 8); }
    void text(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        buf_.append(s);
        if (buf_.size() > (1 << 16)) flush();
    }
    void flush() {
        std::size_t off = 0;
        while (off < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(3);
            off += static_cast<std::size_t>(n);
        }
        buf_.clear();
    }

private:
    int fd_;
    std::string buf_;
};

// Records: 'N' name (every sheet's, first), 'S' name (a sheet's cells start), 'I' row col value,
// 'F' row col double, 'T'/'D' row col text (text, ISO date-time), 'H' row col seconds (a time of
// day), 'B' (the text budget is spent: nothing more follows), 'E' (the end), 'X' message (failure).
[[noreturn]] void child_main(const char* path, int fd) {
    Writer w(fd);
    const void* handle = nullptr;
    auto fail = [&](const std::string& message) {
        w.byte('X');
        w.text(message);
        w.flush();
        _exit(0);
    };
    int rc = freexl_open(path, &handle);
    if (rc != FREEXL_OK) fail(freexl_error(rc));
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        fail("the workbook is password-protected");
    unsigned int count = 0;
    if ((rc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK) fail(freexl_error(rc));
    // Every sheet's name first, so that sheets past the text budget are still listed.
    for (unsigned short i = 0; i < count && i < 65535; ++i) {
        const char* name = nullptr;
        if ((rc = freexl_get_worksheet_name(handle, i, &name)) != FREEXL_OK) fail(freexl_error(rc));
        w.byte('N');
        w.text(name ? name : "");
    }
    std::uint64_t cells = 0;
    std::uint64_t text_bytes = 0;
    for (unsigned short i = 0; i < count && i < 65535; ++i) {
        const char* name = nullptr;
        if ((rc = freexl_get_worksheet_name(handle, i, &name)) != FREEXL_OK) fail(freexl_error(rc));
        w.byte('S');
        w.text(name ? name : "");
        if ((rc = freexl_select_active_worksheet(handle, i)) != FREEXL_OK) fail(freexl_error(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        if ((rc = freexl_worksheet_dimensions(handle, &rows, &cols)) != FREEXL_OK) fail(freexl_error(rc));
        for (unsigned int r = 0; r < rows && r < kMaxRows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK || v.type == FREEXL_CELL_NULL) continue;
                if (++cells > kMaxCells)
                    fail(fmt::format("the sheet holds more than {} cells, the most this app reads", kMaxCells));
                const char* t = v.value.text_value ? v.value.text_value : "";
                // The workbook's text budget ends the reading: what is past it is never sent.
                if (v.type == FREEXL_CELL_TEXT || v.type == FREEXL_CELL_SST_TEXT || v.type == FREEXL_CELL_DATE ||
                    v.type == FREEXL_CELL_DATETIME) {
                    text_bytes += std::strlen(t);
                    if (text_bytes > kMaxTextBytes) {
                        w.byte('B');
                        w.byte('E');
                        w.flush();
                        _exit(0);
                    }
                }
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        w.byte('I');
                        break;
                    case FREEXL_CELL_DOUBLE:
                        w.byte('F');
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        w.byte('T');
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                        w.byte('D');
                        break;
                    case FREEXL_CELL_TIME:
                        w.byte('H');
                        break;
                    default:
                        continue;
                }
                w.u32(r);
                w.u32(c);
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        w.f64(v.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        w.f64(v.value.double_value);
                        break;
                    case FREEXL_CELL_TIME: {
                        unsigned h = 0, m = 0, s = 0;
                        std::sscanf(t, "%u:%u:%u", &h, &m, &s);
                        w.f64(h * 3600.0 + m * 60.0 + s);
                        break;
                    }
                    default:
                        w.text(t);
                        break;
                }
            }
        }
    }
    w.byte('E');
    w.flush();
    _exit(0);
}

// ---- the parent's side ----

class Parser {
public:
    explicit Parser(std::string_view data) : d_(data) {}
    bool done() const { return pos_ >= d_.size(); }
    std::size_t offset() const { return pos_; }
    bool byte(char& c) { return take(&c, 1); }
    bool u32(std::uint32_t& v) { return take(&v, 4); }
    bool f64(double& v) { return take(&v, 8); }
    bool text(std::string_view& s) {
        std::uint32_t n;
        if (!u32(n) || n > d_.size() - pos_) return false;
        s = d_.substr(pos_, n);
        pos_ += n;
        return true;
    }

private:
    bool take(void* out, std::size_t n) {
        if (n > d_.size() - pos_) return false;
        std::memcpy(out, d_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::string_view d_;
    std::size_t pos_ = 0;
};

// Runs `<exe> xls-cells` on the file and collects what it wrote, within the deadline.
std::expected<std::string, std::string> read_in_program(const std::filesystem::path& exe,
                                                        const std::filesystem::path& path) {
    // The file is handed over open, as its standard input: the child reads exactly the file
    // that was checked here, whatever its name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string("the file can't be opened"));
    common::Command cmd;
    cmd.program = exe;
    cmd.args = {"xls-cells"};
    cmd.stdin_fd = fd;
    cmd.max_output = kMaxAnswer;
    auto out = common::run(cmd, std::chrono::duration_cast<std::chrono::milliseconds>(kChildDeadline));
    ::close(fd);
    if (!out) return std::unexpected("the xls reader didn't start: " + out.error());
    if (out->timed_out) return std::unexpected(std::string("reading the file took too long"));
    if (out->over_limit) return std::unexpected(std::string("the file holds more cells than can be read"));
    if (!out->status.success()) return std::unexpected(std::string("the xls reader stopped on the damaged file"));
    return std::move(out->out);
}

// Runs the child and collects what it wrote, within the deadline.
std::expected<std::string, std::string> read_in_child(const std::filesystem::path& path) {
    if (auto exe = xls_reader()) return read_in_program(*exe, path);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        ::close(fds[0]);
#if defined(__SANITIZE_ADDRESS__)
        // What the sanitizer finds in FreeXL is this child's end, not the parent's (a fuzzer's
        // handler would take it for its own crash).
        __sanitizer_set_death_callback(nullptr);
#else
        limit_memory();
#endif
        child_main(path.c_str(), fds[1]);
    }
    ::close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    char buf[65536];
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            if (!timed_out) break;
            continue;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return std::unexpected(std::string("reading the file took too long"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(std::string("the xls reader stopped on the damaged file"));
    return out;
}

// The child's answer is kept, and a sheet's cells are laid out only when the sheet is read,
// charged to the workbook's budget as they are: never every sheet at once.
class XlsReader : public Reader {
public:
    std::expected<void, std::string> load(const std::filesystem::path& path) {
        auto data = read_in_child(path);
        if (!data) return std::unexpected(data.error());
        data_ = std::move(*data);
        Parser p(data_);
        const std::string cut = "the xls reader's answer was cut short";
        Span* current = nullptr;
        std::string_view text;
        for (;;) {
            const std::size_t at = p.offset();
            char tag;
            if (!p.byte(tag)) return std::unexpected(cut);
            if (tag == 'B' && current) current->over = true;
            if (tag == 'E' || tag == 'B' || tag == 'S') {
                if (current) current->end = at;
                current = nullptr;
            }
            if (tag == 'E') break;
            if (tag == 'B') {
                // This sheet and every one not reached are past the budget.
                for (auto& [name, span] : spans_)
                    if (span.end == kUnread) span.over = true;
                continue;
            }
            if (tag == 'X') {
                if (!p.text(text)) return std::unexpected(cut);
                return std::unexpected(std::string(text));
            }
            if (tag == 'N' || tag == 'S') {
                if (!p.text(text)) return std::unexpected(cut);
                const std::string name(text);
                if (tag == 'N') {
                    sheets_.push_back({name, SheetType::Worksheet});
                    spans_.try_emplace(name);
                    continue;
                }
                auto it = spans_.find(name);
                if (it == spans_.end()) {
                    sheets_.push_back({name, SheetType::Worksheet});
                    it = spans_.try_emplace(name).first;
                }
                // A name met twice keeps its first sheet.
                if (it != spans_.end() && it->second.end == kUnread && it->second.begin == 0) {
                    current = &it->second;
                    current->begin = p.offset();
                }
                continue;
            }
            if (!skip_cell(p, tag)) return std::unexpected(cut);
        }
        for (auto& [name, span] : spans_)
            if (span.end == kUnread && !span.over) span.begin = span.end = 0;  // a sheet the child never sent
        return {};
    }

    const std::vector<SheetInfo>& sheets() const override { return sheets_; }

    std::expected<Range, std::string> range(std::string_view sheet) const override {
        const std::string key(sheet);
        auto it = spans_.find(key);
        if (it == spans_.end()) return std::unexpected("no sheet named " + key);
        const Span& span = it->second;
        RangeBuilder out(budget_);
        const std::string cut = "the xls reader's answer was cut short";
        if (span.end != kUnread) {
            Parser p(std::string_view(data_).substr(span.begin, span.end - span.begin));
            std::string_view text;
            while (!p.done()) {
                char tag;
                std::uint32_t row, col;
                if (!p.byte(tag) || !p.u32(row) || !p.u32(col)) return std::unexpected(cut);
                Cell cell;
                double d = 0;
                bool ok = true;
                switch (tag) {
                    case 'I':
                        ok = p.f64(d);
                        cell.type = CellType::Integer;
                        cell.integer = static_cast<std::int64_t>(d);
                        break;
                    case 'F':
                        ok = p.f64(d);
                        cell.type = CellType::Float;
                        cell.number = d;
                        break;
                    case 'H':
                        // A time of day alone, read as the spreadsheet's serial fraction of a day.
                        ok = p.f64(d);
                        cell.type = CellType::DateTime;
                        cell.number = d / 86400.0;
                        break;
                    case 'T':
                    case 'D':
                        ok = p.text(text);
                        cell.type = tag == 'T' ? CellType::Text : CellType::IsoDateTime;
                        cell.text = text;
                        break;
                    default:
                        ok = false;
                }
                if (!ok) return std::unexpected(cut);
                if (!out.add_owned(row, col, cell)) return std::unexpected(out.too_many());
            }
        }
        if (span.over) {
            budget_->take(UINT64_MAX);
            return std::unexpected(too_much_text());
        }
        return out.finish();
    }

private:
    static constexpr std::size_t kUnread = SIZE_MAX;
    // Where a sheet's cell records lie in the answer.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = kUnread;
        bool over = false;  // the child stopped in it, or before it, at the text budget
    };

    static bool skip_cell(Parser& p, char tag) {
        std::uint32_t row, col;
        double d;
        std::string_view text;
        if (!p.u32(row) || !p.u32(col)) return false;
        switch (tag) {
            case 'I':
            case 'F':
            case 'H':
                return p.f64(d);
            case 'T':
            case 'D':
                return p.text(text);
            default:
                return false;
        }
    }

    std::string data_;
    std::vector<SheetInfo> sheets_;
    std::map<std::string, Span> spans_;
};

}  // namespace

void set_xls_reader(std::optional<std::filesystem::path> exe) {
    auto& p = reader_program();
    std::lock_guard lock(p.mu);
    p.exe = std::move(exe);
}

std::optional<int> run_xls_cells_from_args(int argc, const char* const* argv) {
    if (argc < 2 || std::string_view(argv[1]) != "xls-cells") return std::nullopt;
    if (argc != 2) {
        std::fputs("usage: xls-cells < workbook.xls\n", stderr);
        return 2;
    }
    limit_memory();
    child_main("/proc/self/fd/0", 1);
}

std::expected<std::unique_ptr<Reader>, std::string> open_xls(const std::filesystem::path& path) {
    auto reader = std::make_unique<XlsReader>();
    if (auto r = reader->load(path); !r) return std::unexpected(r.error());
    return reader;
}

}  // namespace vault_mcp::sheets
