#pragma once
// The Stream log: the vault's month files of requests, agent replies, activity, turn ends,
// undos and clearings, one compact JSON object per line under `.vault/stream/<YYYY-MM>.jsonl`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/read_below.hpp"
#include "harness/agent.hpp"

namespace app_core {

// One changed file of a turn.
struct FileChange {
    std::string path;
    std::string op;
    bool operator==(const FileChange&) const = default;
};

struct NoteEntry {
    std::string id;
    std::optional<std::string> created;
    std::string text;
    std::vector<std::string> topics;
    std::optional<std::string> filed_by;
    std::optional<std::string> edited;
    bool operator==(const NoteEntry&) const = default;
};

struct RequestEntry {
    std::string id;
    std::optional<std::string> created;
    std::string text;
    std::optional<std::string> turn;
    std::vector<std::string> topics;
    bool operator==(const RequestEntry&) const = default;
};

struct AgentEntry {
    std::string turn;
    std::string ts;
    std::string text;
    bool operator==(const AgentEntry&) const = default;
};

struct ActivityEntry {
    std::string turn;
    std::string ts;
    std::string tool;
    std::string label;
    bool subagent = false;
    bool operator==(const ActivityEntry&) const = default;
};

struct TurnEndEntry {
    std::string turn;
    std::string ts;
    harness::Outcome outcome = harness::Outcome::Completed;
    std::optional<std::string> message;
    std::vector<FileChange> changes;
    std::optional<double> cost_usd;
    std::vector<std::string> about;
    bool operator==(const TurnEndEntry&) const = default;
};

struct UndoEntry {
    std::string turn;
    std::string ts;
    bool undone = true;
    std::vector<std::string> conflicts;
    bool operator==(const UndoEntry&) const = default;
};

struct ClearedEntry {
    std::string ts;
    std::string before;
    std::uint64_t count = 0;
    bool operator==(const ClearedEntry&) const = default;
};

// One Stream record, tagged on disk and towards the UI by `kind`.
using StreamEntry =
    std::variant<NoteEntry, RequestEntry, AgentEntry, ActivityEntry, TurnEndEntry, UndoEntry, ClearedEntry>;

// "note", "request", "agent", "activity", "turn_end", "undo", "cleared".
std::string_view kind_name(const StreamEntry& entry);
// `created` for notes and requests (empty when absent), `ts` for the other kinds.
std::string timestamp(const StreamEntry& entry);

// The entry as a JSON object: `kind` first, then the kind's keys in their fixed order.
common::ojson to_json(const StreamEntry& entry);
// The entry as one compact line, without the line break.
std::string to_line(const StreamEntry& entry);
// Reads one line strictly: a missing required key, an unknown kind, a key given twice, a value of
// the wrong type or anything but one JSON value gives nothing.
std::optional<StreamEntry> parse_entry(std::string_view line);
std::optional<StreamEntry> entry_from_json(const common::ojson& value);

namespace stream {

// The month (YYYY-MM) of a timestamp; the current UTC month when the text has no month shape.
std::string month(std::string_view timestamp);
// The month before the month the text begins with ("2025-01" gives "2024-12").
std::string last_month(std::string_view text);
// Whether the text is exactly 7 bytes of month shape (digits, "-", digits).
bool is_month(std::string_view text);
// Removes the `.jsonl` files of the Stream folder that are not month files; gives their names.
std::vector<std::string> sweep_stream_log(const std::filesystem::path& root);

}  // namespace stream

// The Stream log of one vault. Holds only its folder; every call opens and closes the files.
// The most of a month file that is read at once: a month beyond it is read in pieces, and its
// newest entries are what the views show.
inline constexpr std::size_t kMonthLimit = 64u << 20;

class StreamLog {
public:
    // The log of the vault at `root`: `<root>/.vault/stream`. Touches no file.
    explicit StreamLog(const std::filesystem::path& root);

    const std::filesystem::path& dir() const { return dir_; }

    // Appends the entry as one line to the file of its month.
    std::expected<void, std::string> append(const StreamEntry& entry) const;
    // Appends the line and a line break to `<month>.jsonl` with a single write, so that two
    // writers never interleave inside a line.
    std::expected<void, std::string> append_line(std::string_view month, std::string_view line) const;
    // The month files, oldest first.
    std::vector<std::pair<std::string, std::filesystem::path>> months() const;
    // The text of a file of this log (a month, or the legacy single log), read without following
    // a link and only when it is a regular file within kMonthLimit; otherwise the sentence why not.
    std::expected<std::string, common::ReadRefusal> read(const std::filesystem::path& file) const;
    // The newest part of such a file: all of it within kMonthLimit, otherwise its last kMonthLimit
    // bytes from the first whole line on.
    std::expected<std::string, common::ReadRefusal> read_newest(const std::filesystem::path& file) const;
    // Calls `line` with each line of such a file (without its line break), read in pieces of
    // bounded size; a line longer than kMonthLimit is left out.
    std::expected<void, common::ReadRefusal> each_line(const std::filesystem::path& file,
                                                       const std::function<void(std::string_view)>& line) const;
    // Every readable entry of the months from `start` on (all months for the empty text); of a
    // month larger than kMonthLimit, its newest entries.
    std::vector<StreamEntry> entries_from(std::string_view start) const;
    // Moves the legacy single log `.vault/stream.jsonl` into month files, lines copied as they are.
    std::expected<void, std::string> migrate() const;
    // Deletes the months before last month; appends the `cleared` entry when it counted requests.
    std::expected<ClearedEntry, std::string> clear_old() const;
    // The same with a given current time (RFC 3339).
    std::expected<ClearedEntry, std::string> clear_old(std::string_view now) const;
    // The newest request filed under the topic, with the last agent text of its turn.
    std::optional<std::pair<RequestEntry, std::optional<std::string>>> latest_for_topic(std::string_view slug) const;

private:
    std::string rel_of(const std::filesystem::path& file) const;

    std::filesystem::path root_;
    std::filesystem::path dir_;
};

}  // namespace app_core
