/*
 * Keeps a log of typed entries as JSON lines, one file per month under .vault/stream. An entry
 * goes out through to_json and to_line to append, which picks the month from the entry's timestamp
 * and has append_line write it. Reading goes back through parse_entry, which dispatches on the
 * kind field and drops lines that don't fit. StreamLog holds only paths and opens files anew for
 * each operation, so the files themselves are the shared state. Month names sort as text in time
 * order, and listing, filtering and clearing all rely on that.
 */
#include "app_core/stream.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "strict_json.hpp"
#include "vault_core/events.hpp"

namespace fs = std::filesystem;
using common::ojson;

namespace app_core {
namespace {

// Merges several lambdas into one visitor for std::visit. A lambda for an exact entry type is
// preferred to a generic one, which can therefore serve as the fallback.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

ojson or_null(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

ojson string_list(const std::vector<std::string>& list) {
    ojson a = ojson::array();
    for (const auto& s : list) a.push_back(s);
    return a;
}

// Field readers: a missing key is `Missing`, a key of the wrong type rejects the line.
enum class Got { Ok, Missing, Bad };

// Writes to out only on Ok, so after Missing the caller's default value stands.
Got get_string(const ojson& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end()) return Got::Missing;
    if (!it->is_string()) return Got::Bad;
    out = it->get<std::string>();
    return Got::Ok;
}

// Treats a missing key and a wrong type alike: either one rejects the line.
bool required_string(const ojson& o, const char* key, std::string& out) { return get_string(o, key, out) == Got::Ok; }

// Absent when missing or null.
bool optional_string(const ojson& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Elements read before a wrong one stay in out when this returns Bad, so callers must discard the
// whole entry in that case.
Got get_strings(const ojson& o, const char* key, std::vector<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end()) return Got::Missing;
    if (!it->is_array()) return Got::Bad;
    for (const auto& v : *it) {
        if (!v.is_string()) return Got::Bad;
        out.push_back(v.get<std::string>());
    }
    return Got::Ok;
}

bool required_strings(const ojson& o, const char* key, std::vector<std::string>& out) {
    return get_strings(o, key, out) == Got::Ok;
}

Got get_bool(const ojson& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end()) return Got::Missing;
    if (!it->is_boolean()) return Got::Bad;
    out = it->get<bool>();
    return Got::Ok;
}

// The three required fields must be present with the right type, but an empty string or an empty
// topic list passes. The optional ones may be missing or null.
std::optional<StreamEntry> read_note(const ojson& o) {
    NoteEntry e;
    if (!required_string(o, "id", e.id) || !required_string(o, "text", e.text) ||
        !required_strings(o, "topics", e.topics))
        return std::nullopt;
    if (!optional_string(o, "created", e.created) || !optional_string(o, "filed_by", e.filed_by) ||
        !optional_string(o, "edited", e.edited))
        return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_request(const ojson& o) {
    RequestEntry e;
    if (!required_string(o, "id", e.id) || !required_string(o, "text", e.text) ||
        !required_strings(o, "topics", e.topics))
        return std::nullopt;
    if (!optional_string(o, "created", e.created) || !optional_string(o, "turn", e.turn)) return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_agent(const ojson& o) {
    AgentEntry e;
    if (!required_string(o, "turn", e.turn) || !required_string(o, "ts", e.ts) || !required_string(o, "text", e.text))
        return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_activity(const ojson& o) {
    ActivityEntry e;
    if (!required_string(o, "turn", e.turn) || !required_string(o, "ts", e.ts) || !required_string(o, "tool", e.tool) ||
        !required_string(o, "label", e.label))
        return std::nullopt;
    // A missing flag keeps the default of the entry. It has to be accepted, because to_json writes
    // the key only when it is true.
    if (get_bool(o, "subagent", e.subagent) == Got::Bad) return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_turn_end(const ojson& o) {
    TurnEndEntry e;
    std::string outcome;
    if (!required_string(o, "turn", e.turn) || !required_string(o, "ts", e.ts) ||
        !required_string(o, "outcome", outcome))
        return std::nullopt;
    // An outcome name that outcome_from_text doesn't know rejects the whole line.
    auto oc = harness::outcome_from_text(outcome);
    if (!oc) return std::nullopt;
    e.outcome = *oc;
    if (!optional_string(o, "message", e.message)) return std::nullopt;
    auto changes = o.find("changes");
    // The list must be there even when no file changed; to_json writes an empty array in that
    // case.
    if (changes == o.end() || !changes->is_array()) return std::nullopt;
    for (const auto& c : *changes) {
        if (!c.is_object()) return std::nullopt;
        FileChange fc;
        if (!required_string(c, "path", fc.path) || !required_string(c, "op", fc.op)) return std::nullopt;
        e.changes.push_back(std::move(fc));
    }
    if (auto cost = o.find("cost_usd"); cost != o.end() && !cost->is_null()) {
        if (!cost->is_number()) return std::nullopt;
        e.cost_usd = cost->get<double>();
    }
    // Missing is fine here because to_json leaves the key out when the list is empty.
    if (get_strings(o, "about", e.about) == Got::Bad) return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_undo(const ojson& o) {
    UndoEntry e;
    if (!required_string(o, "turn", e.turn) || !required_string(o, "ts", e.ts) ||
        get_bool(o, "undone", e.undone) != Got::Ok || !required_strings(o, "conflicts", e.conflicts))
        return std::nullopt;
    return e;
}

std::optional<StreamEntry> read_cleared(const ojson& o) {
    ClearedEntry e;
    if (!required_string(o, "ts", e.ts) || !required_string(o, "before", e.before)) return std::nullopt;
    auto count = o.find("count");
    // A negative or fractional count rejects the line.
    if (count == o.end() || !count->is_number_unsigned()) return std::nullopt;
    e.count = count->get<std::uint64_t>();
    return e;
}

// Works line by line and skips what can't be parsed, so one damaged or half-written line doesn't
// cost the others. Order is kept.
std::vector<StreamEntry> parse_text(std::string_view text) {
    std::vector<StreamEntry> out;
    for (auto line : common::text::split_lines(text)) {
        if (line.empty()) continue;
        if (auto e = parse_entry(line)) out.push_back(std::move(*e));
    }
    return out;
}

std::string current_month() { return vault_core::events::now().substr(0, 7); }

// The names in a folder, in listing order; nothing for a folder that can't be opened. An entry
// that can't be read is passed over and the listing goes on with the next one.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    // A folder that fails at every step would otherwise be read forever.
    constexpr int kMaxFailures = 64;
    for (int failures = 0; failures < kMaxFailures;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // has to be cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno == 0) break;
            // Counted over the whole listing and not reset by a successful read, so the loop ends
            // even if failures and names alternate.
            ++failures;
            continue;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// Seven characters of month plus six of extension, thirteen in all, as in 2024-05.jsonl.
bool is_month_file_name(std::string_view name) {
    constexpr std::string_view ext = ".jsonl";
    return name.size() == 7 + ext.size() && name.ends_with(ext) && stream::is_month(name.substr(0, 7));
}

std::string io_error(const fs::path& path, const std::error_code& ec) {
    return fmt::format("{}: {}", path.string(), common::error_text(ec));
}

}  // namespace

std::string_view kind_name(const StreamEntry& entry) {
    // Indexed by the position of the alternative in the StreamEntry variant, so both orders must
    // stay the same and a new alternative needs a name here at the same place. entry_from_json
    // must know the name as well, or written lines won't be read back.
    static constexpr std::string_view names[] = {"note", "request", "agent", "activity", "turn_end", "undo", "cleared"};
    return names[entry.index()];
}

// Notes and requests may lack a creation time and then give an empty string, which stream::month
// turns into the current month. The generic lambda covers the kinds whose ts is required.
std::string timestamp(const StreamEntry& entry) {
    return std::visit(Overload{
                          [](const NoteEntry& e) { return e.created.value_or(""); },
                          [](const RequestEntry& e) { return e.created.value_or(""); },
                          [](const auto& e) { return e.ts; },
                      },
                      entry);
}

ojson to_json(const StreamEntry& entry) {
    ojson o;
    o["kind"] = std::string(kind_name(entry));
    std::visit(Overload{
                   [&](const NoteEntry& e) {
                       o["id"] = e.id;
                       o["created"] = or_null(e.created);
                       o["text"] = e.text;
                       o["topics"] = string_list(e.topics);
                       o["filed_by"] = or_null(e.filed_by);
                       // Unlike created and filed_by, which are written as null when absent, this
                       // key is left out for a note that was not edited.
                       if (e.edited) o["edited"] = *e.edited;
                   },
                   [&](const RequestEntry& e) {
                       o["id"] = e.id;
                       o["created"] = or_null(e.created);
                       o["text"] = e.text;
                       o["turn"] = or_null(e.turn);
                       o["topics"] = string_list(e.topics);
                   },
                   [&](const AgentEntry& e) {
                       o["turn"] = e.turn;
                       o["ts"] = e.ts;
                       o["text"] = e.text;
                   },
                   [&](const ActivityEntry& e) {
                       o["turn"] = e.turn;
                       o["ts"] = e.ts;
                       o["tool"] = e.tool;
                       o["label"] = e.label;
                       if (e.subagent) o["subagent"] = true;
                   },
                   [&](const TurnEndEntry& e) {
                       o["turn"] = e.turn;
                       o["ts"] = e.ts;
                       o["outcome"] = std::string(harness::to_text(e.outcome));
                       o["message"] = or_null(e.message);
                       ojson changes = ojson::array();
                       for (const auto& c : e.changes) {
                           ojson fc;
                           fc["path"] = c.path;
                           fc["op"] = c.op;
                           changes.push_back(std::move(fc));
                       }
                       o["changes"] = std::move(changes);
                       // JSON has no way to write NaN or infinity, so such a cost is stored as
                       // null and reads back as absent.
                       o["cost_usd"] = e.cost_usd && std::isfinite(*e.cost_usd) ? ojson(*e.cost_usd) : ojson(nullptr);
                       if (!e.about.empty()) o["about"] = string_list(e.about);
                   },
                   [&](const UndoEntry& e) {
                       o["turn"] = e.turn;
                       o["ts"] = e.ts;
                       o["undone"] = e.undone;
                       o["conflicts"] = string_list(e.conflicts);
                   },
                   [&](const ClearedEntry& e) {
                       o["ts"] = e.ts;
                       o["before"] = e.before;
                       o["count"] = e.count;
                   },
               },
               entry);
    return o;
}

// The compact form matters twice: an entry must fit on one line, with newlines in its text
// escaped, and clear_old searches the raw line for the kind without any spaces.
std::string to_line(const StreamEntry& entry) { return common::dump_compact(to_json(entry)); }

// Keys that the reader of a kind doesn't look at are ignored; an unknown kind yields nothing.
std::optional<StreamEntry> entry_from_json(const ojson& o) {
    if (!o.is_object()) return std::nullopt;
    std::string kind;
    if (!required_string(o, "kind", kind)) return std::nullopt;
    if (kind == "note") return read_note(o);
    if (kind == "request") return read_request(o);
    if (kind == "agent") return read_agent(o);
    if (kind == "activity") return read_activity(o);
    if (kind == "turn_end") return read_turn_end(o);
    if (kind == "undo") return read_undo(o);
    if (kind == "cleared") return read_cleared(o);
    return std::nullopt;
}

std::optional<StreamEntry> parse_entry(std::string_view line) {
    auto value = detail::parse_strict(line);
    if (!value) return std::nullopt;
    return entry_from_json(*value);
}

namespace stream {

// Checks the shape only, four digits, a hyphen and two digits; 2024-99 passes as well.
bool is_month(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return t.size() == 7 && digit(t[0]) && digit(t[1]) && digit(t[2]) && digit(t[3]) && t[4] == '-' && digit(t[5]) &&
           digit(t[6]);
}

// A timestamp such as 2024-05-17T10:00:00Z gives 2024-05. Text that doesn't begin with a month,
// the empty string included, falls back to the current month, so an entry without a time still has
// a file to go to.
std::string month(std::string_view ts) {
    if (ts.size() >= 7 && is_month(ts.substr(0, 7))) return std::string(ts.substr(0, 7));
    return current_month();
}

// Gives the month before the one in text: 2024-05-17 becomes 2024-04, and 2024-01-03 becomes
// 2023-12. An unreadable year counts as 0 and an unreadable month leads to December of the year
// before. Empty text gives -001-12, which sorts before every month file name, so as a cutoff it
// clears nothing.
std::string last_month(std::string_view text) {
    // Year as a signed decimal of up to four characters; month as an unsigned decimal.
    auto read_int = [](std::string_view s, bool allow_sign) -> std::optional<long> {
        if (s.empty()) return std::nullopt;
        bool neg = false;
        std::size_t i = 0;
        if (allow_sign && (s[0] == '-' || s[0] == '+')) {
            neg = s[0] == '-';
            i = 1;
        }
        if (i == s.size()) return std::nullopt;
        long v = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return neg ? -v : v;
    };
    long year = text.size() >= 4 ? read_int(text.substr(0, 4), true).value_or(0) : 0;
    auto mon = text.size() >= 7 ? read_int(text.substr(5, 2), false) : std::nullopt;
    // Pads to four characters, the sign included, so the result has the width of a month name and
    // compares with one as text.
    auto pad = [](long y) { return y < 0 ? fmt::format("-{:03}", -y) : fmt::format("{:04}", y); };
    if (mon && *mon > 1) return fmt::format("{}-{:02}", pad(year), *mon - 1);
    return pad(year - 1) + "-12";
}

// Removes files from the log folder that end in .jsonl but aren't named like a month, and returns
// the names of those it removed. Other extensions are left alone, and so is the single log file
// that migrate handles, since that lies beside the folder and not in it.
std::vector<std::string> sweep_stream_log(const fs::path& root) {
    std::vector<std::string> removed;
    const fs::path dir = root / ".vault" / "stream";
    for (const auto& raw : folder_names(dir)) {
        std::string name = common::utf8::lossy(raw);
        if (!name.ends_with(".jsonl") || is_month_file_name(name)) continue;
        std::error_code rm;
        // Deletes by the raw name, because the lossy one may differ from what is on disk. An entry
        // that can't be removed is left where it is and out of the result.
        if (fs::remove(dir / raw, rm) && !rm) removed.push_back(std::move(name));
    }
    return removed;
}

}  // namespace stream

StreamLog::StreamLog(const fs::path& root) : root_(root), dir_(root / ".vault" / "stream") {}

// Compares the paths as text without touching the disk, so links aren't resolved here. When no
// relative path can be formed, the full path is returned.
std::string StreamLog::rel_of(const fs::path& file) const {
    auto rel = file.lexically_relative(root_);
    return rel.empty() ? file.string() : rel.string();
}

std::expected<std::string, common::ReadRefusal> StreamLog::read(const fs::path& file) const {
    // The agent can put anything in the vault, a link or a FIFO named like a month included.
    return common::read_below(root_, rel_of(file), kMonthLimit);
}

// Returns the whole file when it fits into kMonthLimit, otherwise the newest lines that fit in
// that many bytes. Used for display, where the latest entries matter more than completeness.
std::expected<std::string, common::ReadRefusal> StreamLog::read_newest(const fs::path& file) const {
    const std::string rel = rel_of(file);
    auto fd = common::open_below(root_, rel);
    if (!fd) {
        auto refusal = std::move(fd.error());
        // open_below isn't told the limit, so it is filled in here before the refusal goes to the
        // caller.
        refusal.cap = kMonthLimit;
        return std::unexpected(std::move(refusal));
    }
    auto io = [&](int err) {
        return std::unexpected(
            common::ReadRefusal{common::ReadRefusal::Kind::Io, rel, kMonthLimit, {err, std::generic_category()}});
    };
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return io(errno);
    if (static_cast<std::uint64_t>(st.st_size) <= kMonthLimit) {
        auto all = common::nofollow::read_all(fd->get(), kMonthLimit);
        if (all) return std::move(*all);
        // The size from fstat is only a snapshot, as the file may be appended to before it is
        // read. Too large is therefore no failure here and leads on to the partial read, with the
        // size taken again.
        if (all.error() != std::errc::file_too_large) return io(all.error().value());
        // It grew past the limit while read: its newest part is read below.
        if (::fstat(fd->get(), &st) != 0) return io(errno);
    }
    // The byte before the part tells whether the part begins a line; a line cut in two is left out.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // With a limit of 10 and a size of 25, from is 14 and bytes 14 to 24 are read: eleven, one
    // more than the limit, for the check on the preceding byte.
    const std::uint64_t from = size - kMonthLimit - 1;
    std::string text(kMonthLimit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd->get(), text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io(errno);
        // The end came sooner than the size promised, so the text is cut to what was really read;
        // otherwise zero bytes would trail it.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    // If the extra byte is itself a newline, only that byte is dropped and the part is kept whole.
    // Otherwise everything up to the first newline is the tail of a cut line and goes. Without any
    // newline the part lies within a single line, and the result is empty text, not an error.
    const auto first = text.find('\n');
    if (first == std::string::npos) return std::string();
    text.erase(0, first + 1);
    return text;
}

// Calls fn for each line without its newline, holding only one piece and the current line in
// memory, so the size of the file doesn't matter. The view passed to fn points into a buffer that
// is reused, so fn must copy what it wants to keep. Empty lines are passed on too.
std::expected<void, common::ReadRefusal> StreamLog::each_line(const fs::path& file,
                                                              const std::function<void(std::string_view)>& fn) const {
    const std::string rel = rel_of(file);
    auto fd = common::open_below(root_, rel);
    if (!fd) return std::unexpected(std::move(fd.error()));
    constexpr std::size_t kPiece = 1 << 20;
    std::string buf;
    std::string piece(kPiece, '\0');
    bool skipping = false;  // inside a line longer than any entry is read
    for (;;) {
        ssize_t n = ::read(fd->get(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return std::unexpected(
                common::ReadRefusal{common::ReadRefusal::Kind::Io, rel, 0, {errno, std::generic_category()}});
        if (n == 0) break;
        std::string_view got(piece.data(), static_cast<std::size_t>(n));
        while (!got.empty()) {
            const auto nl = got.find('\n');
            // Without a newline, nl is npos and substr takes all that is left of the piece.
            const auto take = got.substr(0, nl);
            if (!skipping) buf.append(take);
            // Past the limit the collected part is thrown away and the rest of that line ignored,
            // so one endless line can't fill the memory. Reading resumes normally after the next
            // newline.
            if (buf.size() > kMonthLimit) {
                buf.clear();
                skipping = true;
            }
            // The line goes on in the next piece, so buf must keep its beginning.
            if (nl == std::string_view::npos) break;
            if (!skipping) fn(buf);
            buf.clear();
            skipping = false;
            got.remove_prefix(nl + 1);
        }
    }
    // The last line may lack its newline; it is delivered all the same.
    if (!skipping && !buf.empty()) fn(buf);
    return {};
}

// The file is chosen by the entry's own time and not by the clock, so an older entry lands in the
// month it belongs to.
std::expected<void, std::string> StreamLog::append(const StreamEntry& entry) const {
    std::string line;
    line.reserve(128);
    line = to_line(entry);
    return append_line(stream::month(timestamp(entry)), line);
}

std::expected<void, std::string> StreamLog::append_line(std::string_view month, std::string_view line) const {
    const std::string name = std::string(month) + ".jsonl";
    const fs::path file = dir_ / name;
    std::string whole;
    whole.reserve(line.size() + 1);
    // Line and newline are joined first so that both go out in the same write call; written
    // separately, another writer's line could land between them.
    whole.append(line);
    whole.push_back('\n');
    // The agent can write in the vault: the log's folders are made and opened one step at a
    // time without following a link and the month file is opened inside them, so a link at
    // `.vault/stream` or at the file never takes the line outside the log, and a pipe there is
    // never waited on.
    std::error_code ec;
    // Makes the vault root itself if needed. The folders below it are left to open_parent, which
    // goes down from the opened root.
    fs::create_directories(root_, ec);
    if (ec) return std::unexpected(io_error(root_, ec));
    auto base = common::nofollow::open_root(root_);
    if (!base) return std::unexpected(io_error(root_, base.error()));
    auto folder = common::nofollow::open_parent(base->get(), ".vault/stream/" + name, true);
    if (!folder) return std::unexpected(io_error(file, folder.error()));
    // O_NOFOLLOW makes a link at the last step fail with ELOOP. O_NONBLOCK makes a pipe without a
    // reader fail with ENXIO instead of waiting for one. Both cases are translated below into
    // their own refusals.
    int fd = ::openat(folder->dir.get(), folder->name.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        // Copied at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == ELOOP) return std::unexpected(io_error(file, common::nofollow::Refusal::link));
        if (err == ENXIO) return std::unexpected(io_error(file, common::nofollow::Refusal::not_regular));
        return std::unexpected(io_error(file, {err, std::generic_category()}));
    }
    struct stat st {};
    // A pipe that does have a reader, or a device, opens without an error, so the type is checked
    // on the open descriptor. Checking the path instead could look at a different file from the
    // one opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(io_error(file, common::nofollow::Refusal::not_regular));
    }
    // One write call per line: with O_APPEND the kernel places it whole at the end of the file.
    std::string_view rest = whole;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before close, which may set errno itself.
            std::error_code wec{errno, std::generic_category()};
            ::close(fd);
            return std::unexpected(io_error(file, wec));
        }
        // After a short write the loop sends the remaining bytes in a further call.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only on close, so its result counts as well. The
    // call isn't repeated after EINTR, since on Linux the descriptor is already released by then.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(io_error(file, {errno, std::generic_category()}));
    return {};
}

std::vector<std::pair<std::string, fs::path>> StreamLog::months() const {
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& raw : folder_names(dir_)) {
        // The lossy text is used for the name test, while the path keeps the raw bytes of the
        // listing.
        std::string name = common::utf8::lossy(raw);
        if (is_month_file_name(name)) out.emplace_back(name.substr(0, 7), dir_ / raw);
    }
    // Years and months have a fixed width, so sorting by name puts the oldest month first.
    std::sort(out.begin(), out.end());
    return out;
}

// Collects the entries of month start and later ones, oldest month first and in file order within
// a month. A month that can't be read is left out without an error.
std::vector<StreamEntry> StreamLog::entries_from(std::string_view start) const {
    std::vector<StreamEntry> out;
    for (const auto& [m, path] : months()) {
        if (m < start) continue;
        // A heavy month shows its newest entries rather than none.
        auto text = read_newest(path);
        if (!text) continue;
        auto entries = parse_text(*text);
        std::move(entries.begin(), entries.end(), std::back_inserter(out));
    }
    return out;
}

// Moves the lines of the single log file into month files and then deletes it. The path comes from
// the folder's own: .vault/stream becomes .vault/stream.jsonl.
std::expected<void, std::string> StreamLog::migrate() const {
    fs::path legacy = dir_;
    legacy.replace_extension("jsonl");
    // Carries over from line to line: one that can't be parsed follows the last one that could.
    // After an entry from 2024-03, an unreadable line also goes to 2024-03.jsonl; before the first
    // readable one, such lines go to the current month.
    std::string target = current_month();
    std::expected<void, std::string> appended;
    auto read = each_line(legacy, [&](std::string_view line) {
        // each_line has no way to stop early, so after the first failed append the remaining lines
        // are passed over and that first error is kept.
        if (!appended) return;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (common::text::trim_white(line).empty()) return;
        if (auto e = parse_entry(line)) target = stream::month(timestamp(*e));
        // Appends the original text and not a newly built line, so unknown kinds and extra keys
        // survive the move.
        appended = append_line(target, line);
    });
    if (!read) {
        // No such file means there is nothing to move, which is the normal case once the move is
        // done, and counts as success.
        if (read.error().kind == common::ReadRefusal::Kind::Missing) return {};
        return std::unexpected(read.error().message());
    }
    // The old file is deleted only after every append has succeeded; on an error it stays in
    // place.
    if (!appended) return appended;
    std::error_code ec;
    fs::remove(legacy, ec);
    if (ec) return std::unexpected(io_error(legacy, ec));
    return {};
}

std::expected<ClearedEntry, std::string> StreamLog::clear_old() const { return clear_old(vault_core::events::now()); }

// Deletes the months before the previous one. With now at 2024-05-17 the cutoff is 2024-04, so
// 2024-03 and older go while April and May stay. The first error ends the run, and months deleted
// up to then stay deleted.
std::expected<ClearedEntry, std::string> StreamLog::clear_old(std::string_view now) const {
    const std::string cutoff = stream::last_month(now);
    std::uint64_t total = 0;
    for (const auto& [m, path] : months()) {
        if (m >= cutoff) continue;
        // Counted in pieces: a month of any size is cleared.
        auto counted = each_line(path, [&](std::string_view line) {
            // Searches the raw line instead of parsing it, relying on the compact form that
            // to_line writes. The same words inside an entry's text don't match, because their
            // quotes are escaped there. All entries of the month are deleted, but only requests
            // are counted.
            if (line.find(R"("kind":"request")") != std::string_view::npos) ++total;
        });
        if (!counted) return std::unexpected(counted.error().message());
        std::error_code ec;
        // Deleted only once counting succeeded, so a month that can't be read stays.
        fs::remove(path, ec);
        if (ec) return std::unexpected(io_error(path, ec));
    }
    ClearedEntry cleared{std::string(now), cutoff, total};
    // The record is written only when requests were removed, and carries now as its time, so it
    // goes to that month's file and not to one just cleared. The caller gets the result either
    // way.
    if (total > 0)
        if (auto r = append(cleared); !r) return std::unexpected(r.error());
    return cleared;
}

// Walks from the newest entry back to the oldest and stops at the first request that has the
// topic. A reply is logged after its request, so on this backward walk it is met first and is
// already waiting in replies.
std::optional<std::pair<RequestEntry, std::optional<std::string>>> StreamLog::latest_for_topic(
    std::string_view slug) const {
    // Lives outside the month loop, so a reply logged in June is still found for a request from
    // the end of May.
    std::map<std::string, std::string, std::less<>> replies;
    auto list = months();
    for (auto m = list.rbegin(); m != list.rend(); ++m) {
        auto text = read_newest(m->second);
        if (!text) continue;
        auto entries = parse_text(*text);
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            if (auto* a = std::get_if<AgentEntry>(&*e)) {
                // try_emplace keeps the value already there, so of several agent texts in one turn
                // the newest, met first, is returned.
                replies.try_emplace(a->turn, a->text);
            } else if (auto* r = std::get_if<RequestEntry>(&*e)) {
                if (std::find(r->topics.begin(), r->topics.end(), slug) == r->topics.end()) continue;
                std::optional<std::string> reply;
                // A request without a turn, or one whose turn has no agent text yet, is returned
                // without a reply.
                if (r->turn)
                    if (auto it = replies.find(*r->turn); it != replies.end()) reply = std::move(it->second);
                return std::pair{std::move(*r), std::move(reply)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace app_core
