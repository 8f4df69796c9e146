#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "vault_core/error.hpp"
#include "vault_core/events.hpp"
#include "vault_core/index.hpp"
#include "vault_core/notes.hpp"
#include "vault_core/snapshot.hpp"
#include "vault_core/watch.hpp"

namespace vault_core::vault {

// The largest vault file the application reads as text (a document, a notebook, the
// conventions, a month of the Stream): anything larger is refused with a sentence, not loaded.
inline constexpr std::size_t kDocLimit = 16u << 20;

// `.vault/state.json`.
struct State {
    std::string vault_id;
    std::uint32_t schema_version = 2;
    std::string created;
};
common::ojson to_json(const State& s);
std::optional<State> state_from_json(const common::ojson& j);

// Which turn of which agent session.
struct TurnRef {
    std::string session;
    std::string turn;
    bool operator==(const TurnRef&) const = default;
};

// One tool call of the agent during a turn, in the order the agent started them.
struct ToolCall {
    std::string id;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> command;
};

struct OpenTurn {
    TurnRef turn;
    ObjectId pre_tree;
    // rel path -> blob id of the application's last write during the turn, nothing for a deletion.
    std::map<std::string, std::optional<ObjectId>> app_writes;
    // For a turn restored after its process ended: the last time (Unix ns) the application saw
    // the turn at work. A file whose status changed later was changed outside the turn.
    std::optional<std::int64_t> active_until_ns;
};

struct TurnSummary {
    std::vector<events::Event> events;
    std::string commit;
};

// `.vault/turns/<turn>.json`.
struct TurnRecord {
    TurnRef turn;
    std::string pre_tree;
    std::string post_tree;
    std::vector<std::string> paths;
    std::map<std::string, std::optional<std::string>> baselines;
    bool undone = false;
};
common::ojson to_json(const TurnRecord& r);
std::optional<TurnRecord> turn_record_from_json(const common::ojson& j);

struct UndoOutcome {
    // NotRecorded: the snapshot store holds no record of the turn (it ran on another computer,
    // in another copy of the vault, or before the store kept records); nothing was changed.
    enum class Kind { Done, Conflicts, AlreadyUndone, NothingToUndo, NotRecorded };
    Kind kind = Kind::Done;
    std::vector<events::Event> events;  // Done
    std::vector<std::string> paths;     // Conflicts
};

using LastEvents = std::map<std::string, std::string, std::less<>>;

// rel path -> the latest `ts` among its events; a log that can't be read gives an empty map.
LastEvents load_last_events(const events::EventLog& log);

// An event for a change made in a turn: now, the change's op and path, the given via.
events::Event change_event(const Change& change, const events::Actor& actor, events::Via via,
                           std::optional<std::string> id, const std::string& commit);

// The open vault. Not synchronised: used under the application's session lock only.
class Vault {
public:
    std::filesystem::path root;  // canonical
    State state;
    Snapshots snapshots;
    events::EventLog events;
    std::optional<OpenTurn> open_turn;
    // The turn the vault was left with when it was opened, because its process ended mid-turn:
    // the store still held where it began (or, with nothing known, a marker was on disk).
    // `open_turn` then holds it when it can be restored (`restore_turn`), and ending that
    // records the turn's changes.
    std::optional<TurnRef> interrupted;
    LastEvents last_events;
    index::Index index;
    // Files that could not be given an id, one sentence each: they were left as they were, and
    // opening went on without them.
    std::vector<std::string> unwritten;

    // Makes `folder` a vault when it isn't one yet, then opens it.
    static Result<Vault> init(const std::filesystem::path& folder, const std::filesystem::path& data_dir);
    static Result<Vault> open(const std::filesystem::path& folder, const std::filesystem::path& data_dir);

    // Commits what changed outside the application since the last snapshot (nothing during a turn).
    Result<std::vector<events::Event>> sync_external();
    // Gives a fresh id to changed markdown files whose id is missing, invalid or used elsewhere.
    Result<std::vector<std::pair<std::string, std::string>>> repair_ids(const std::vector<Change>& changes);
    Result<void> repair_all_ids();
    Result<void> append_events(const std::vector<events::Event>& list);

    Result<std::vector<events::Event>> begin_turn(const TurnRef& turn);
    // The watcher of the vault's folder, when one runs: while it vouches that nothing changed
    // since the last sync, a turn begins without walking the folder again.
    void watch_with(std::shared_ptr<const watch::Watcher> watcher);
    // The turn left open, from where the store says it began (never from the marker in the
    // vault): the pre-turn tree and the head commit then, when the turn has no record yet and
    // every commit since is one of the application's own writes, which become the turn's app
    // writes again. It claims only what changed until its last noted activity.
    std::optional<OpenTurn> restore_turn() const;
    Result<TurnSummary> end_turn(const std::vector<ToolCall>& calls);
    // Notes that the open turn is at work now (an agent update, a change the watcher saw), so that
    // a turn whose process ends claims only what changed until then. Nothing without a turn.
    void note_turn_activity() const;
    // Forgets an interrupted turn that can't be restored: its marker and where it began.
    void drop_interrupted();
    bool is_app_write(const OpenTurn& turn, const Change& change) const;
    Result<void> save_turn(const TurnRecord& record) const;
    std::filesystem::path turn_path(std::string_view turn) const;

    // The one write path for the user's files: refuses links on the way, replaces the file
    // atomically (or deletes it with no bytes), commits "app: {op} {path}", refreshes the index
    // and logs one event. While a turn is open it records the write for the turn's attribution.
    // `unchanged`, when given, is asked as common::atomic_write_if asks it (of the file just
    // before the new bytes replace it, and of the old file just after); when it answers false
    // the file is left as it was and the write is refused as a conflict.
    Result<events::Event> app_write(const std::string& rel, const std::optional<std::string>& bytes,
                                    events::Actor actor, events::Op op, const common::StillCheck& unchanged = {});
    // Stores an uploaded file under attachments/, with "-2", "-3", ... on a name clash.
    Result<std::string> add_attachment(std::string_view name, const std::string& bytes, events::Actor actor);
    Result<void> write_brand(const std::string& rel, const std::string& bytes, events::Actor actor);
    Result<void> write_export(const std::string& rel, const std::string& bytes, events::Actor actor);
    Result<void> delete_file(const std::string& rel, events::Actor actor);

    // Topics and pages. Every change goes through app_write, one file at a time.
    // The topic's notebook, created with the given name when nothing is at its path yet.
    Result<index::Entry> ensure_topic(const std::string& slug, const std::string& name, events::Actor actor);
    // A new page "sources/{slug}.md" ("-2", "-3", ... on a clash), linked to the topic when given.
    Result<std::string> create_page(const std::string& slug, std::string_view title,
                                    const std::optional<std::string>& topic, events::Actor actor);
    Result<void> set_page_title(const std::string& page, std::string_view title, events::Actor actor);
    // Adds the source to, or removes it from, the topic's `sources` list.
    Result<void> set_link(const std::string& topic, const std::string& source, bool on, events::Actor actor);
    Result<void> link_page(const std::string& topic, const std::string& page, events::Actor actor);
    Result<void> unlink_source(const std::string& topic, const std::string& source, events::Actor actor);
    // Replaces the body of a page or deliverable, refused when it changed since `base` was read.
    Result<void> edit_doc(const std::string& rel, std::string_view body, std::string_view base, events::Actor actor);
    // Sets one field of brand/brand.md (an empty value removes it), refused when it changed since `base`.
    Result<void> set_brand_field(const std::string& key, std::string_view value, std::string_view base,
                                 events::Actor actor);

    // Notes, read from the index: oldest first.
    std::vector<notebook::Note> notes() const;
    std::optional<notebook::Note> find_note(std::string_view id) const;
    // Files a new note under each topic (whose notebooks must exist); gives its id.
    Result<std::string> add_note(std::string_view text, const std::vector<std::string>& topics,
                                 std::string_view filed_by, events::Actor actor);
    // Refused with Conflict when the stored text no longer matches `base`.
    Result<notebook::Note> edit_note(std::string_view id, std::string_view text, std::string_view base,
                                     events::Actor actor);
    Result<void> delete_note(std::string_view id, events::Actor actor);
    // Moves the note to exactly these topics; it keeps the time it was first filed at.
    Result<void> file_note(std::string_view id, const std::vector<std::string>& topics, std::string_view filed_by,
                           events::Actor actor);

    Result<UndoOutcome> undo_turn(std::string_view turn, const events::Actor& actor);
    // Forgets turns made before `month` ("YYYY-MM") and compacts the snapshot store.
    Result<void> prune_before(std::string_view month);

private:
    Vault(std::filesystem::path root, State state, Snapshots snapshots);
    // The same, noting in `read` the files it read into the index.
    Result<std::vector<std::pair<std::string, std::string>>> repair_ids(const std::vector<Change>& changes,
                                                                        std::unordered_set<std::string>* read);
    // While set, the index is still to be built with this cache, by the first sync_external
    // from its own walk.
    std::optional<std::filesystem::path> pending_index_;
    std::shared_ptr<const watch::Watcher> watcher_;
    // The watcher's mark read before the last sync that committed the folder as it was.
    std::optional<std::uint64_t> synced_mark_;
    // The id the index holds for `rel`, refreshed from disk (the old one when the file is gone).
    std::optional<std::string> refreshed_id(const std::string& rel);
};

// The agent's own file operations, for the tool server's threads: they take only the root,
// refuse what the application maintains and anything behind a link, and log nothing.
Result<std::filesystem::path> agent_path(const std::filesystem::path& root, std::string_view path);
Result<void> agent_move(const std::filesystem::path& root, std::string_view from, std::string_view to);
Result<void> agent_delete(const std::filesystem::path& root, std::string_view path);

}  // namespace vault_core::vault
