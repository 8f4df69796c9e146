#pragma once
// The open vault's conversation with the selected agent: a request becomes a turn of the live
// agent session, the agent's updates become Stream entries and UI events, and a turn can be
// cancelled, aborted or undone. Every member runs under the session lock, except the tool
// observer that `mcp_observer` makes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_core/stream.hpp"
#include "common/channel.hpp"
#include "common/json.hpp"
#include "harness/agent.hpp"
#include "vault_mcp/tools.hpp"

namespace vault_core::vault {
class Vault;
}

namespace app_core {

// The payload of the `stream` event.
struct DeltaEvent {
    std::string turn;
    std::string text;
    bool operator==(const DeltaEvent&) const = default;
};
struct EntryEvent {
    StreamEntry entry;
    bool operator==(const EntryEvent&) const = default;
};
struct BusyEvent {
    std::optional<std::string> turn;
    bool operator==(const BusyEvent&) const = default;
};
struct ModelEvent {
    std::string model;
    bool operator==(const ModelEvent&) const = default;
};
using UiEvent = std::variant<DeltaEvent, EntryEvent, BusyEvent, ModelEvent>;

// {"kind":"delta","turn","text"}, {"kind":"entry","entry":{...}}, {"kind":"busy","turn"},
// {"kind":"model","model"}.
common::ojson to_json(const UiEvent& event);

// An update and where it came from: one agent session of one conversation, or that
// conversation's tool observer. Each source has a number of its own in the process.
struct SourcedUpdate {
    std::uint64_t source = 0;
    harness::Update update;
};
using ConversationUpdates = common::Receiver<SourcedUpdate>;

// What a successful request gives back.
struct Asked {
    RequestEntry request;
    // The update channel's receiving end, handed out by the first successful request only.
    std::optional<ConversationUpdates> updates;
};

// What an undo gives back: the events to emit and the paths that changed since the turn
// (nothing was undone when there are any).
struct Undone {
    std::vector<UiEvent> events;
    std::vector<std::string> conflicts;
};

class Conversation {
public:
    Conversation(std::shared_ptr<const harness::HarnessDriver> driver, harness::StartOptions options,
                 std::shared_ptr<vault_mcp::TurnTopicsCell> turn_topics);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Starts a turn for the request: reuses or replaces the live agent session, begins the
    // turn in the vault, appends the `request` entry and sends the prompt.
    std::expected<Asked, std::string> ask(vault_core::vault::Vault& vault, std::string_view text,
                                          const std::optional<std::string>& topic);
    // Asks the live agent session to stop the running turn; the turn ends with its update.
    std::expected<void, std::string> cancel();
    // Ends the live session and finishes the running turn as cancelled.
    std::vector<UiEvent> abort(vault_core::vault::Vault& vault);
    // Ends the live agent session, if any.
    void retire();
    // Retires the live session when no request runs.
    std::expected<void, std::string> clear_session();
    std::expected<Undone, std::string> undo(vault_core::vault::Vault& vault, std::string_view turn);
    // Ends the running turn: stamps changed decks, ends the vault's turn and appends `turn_end`.
    std::vector<UiEvent> finish_turn(vault_core::vault::Vault& vault, const harness::TurnEnd& end);
    // Appends the entry (a failure goes to standard error) and wraps it as an `entry` event.
    std::vector<UiEvent> persist(const StreamEntry& entry);

    // One update of the live agent session or of the tool server, turned into Stream entries and
    // UI events.
    std::vector<UiEvent> on_update(vault_core::vault::Vault& vault, const harness::Update& update);
    // The same for an update from the channel: one from an agent session that is no longer live,
    // or from another conversation, is dropped.
    std::vector<UiEvent> on_update(vault_core::vault::Vault& vault, const SourcedUpdate& update);
    // Files a delegated sub-agent wrote outside its reported tool calls.
    std::vector<UiEvent> on_watched_paths(const std::vector<std::string>& paths);
    // The tool server's observer: posts each reported call into the update channel, taking no lock.
    vault_mcp::ToolObserver mcp_observer() const;

    // The model that new agent sessions start with; a change makes the next request start a
    // fresh session. Says whether it changed.
    bool set_model(const std::optional<std::string>& model);

    // The running turn's id.
    std::optional<std::string> active_turn() const;
    // Whether an agent session is live.
    bool has_live() const;
    const StreamLog& log() const { return log_; }
    const harness::StartOptions& options() const { return options_; }

private:
    struct Live;
    struct ActiveTurn;

    std::optional<std::string> start(const std::optional<std::string>& topic, std::string& prompt);
    std::vector<UiEvent> on_tool_start(const vault_core::vault::Vault& vault, const harness::ToolStart& t);
    std::vector<UiEvent> on_subagent_tool(const vault_core::vault::Vault& vault, const harness::SubagentTool& t);
    std::vector<UiEvent> on_exited(vault_core::vault::Vault& vault, const harness::Exited& e);

    // This conversation's number as a source of updates: its tool observer's reports.
    std::uint64_t id_;
    std::unique_ptr<Live> live_;
    common::Sender<SourcedUpdate> update_sender_;
    std::optional<ConversationUpdates> update_receiver_;
    harness::StartOptions options_;
    StreamLog log_;
    std::unique_ptr<ActiveTurn> active_;
    std::shared_ptr<const harness::HarnessDriver> driver_;
    std::shared_ptr<vault_mcp::TurnTopicsCell> turn_topics_;
};

namespace conversation {

inline constexpr std::string_view kClosedMidRequest = "lodex closed while this request was running.";
// Undo of a request whose changes this computer did not record (another computer or copy of the
// vault made them).
inline constexpr std::string_view kNotRecorded =
    "Can’t undo this request: this computer has no record of what it changed.";

// Ends what the vault's last session left running when its process ended, for the vault's
// owner only: the turn the vault was left with, recording its changes when where it began could
// be restored, and a failed `turn_end` saying so for each request without one among the log's
// newest requests (the latest month that has any). Gives the entries appended.
std::vector<StreamEntry> end_interrupted(vault_core::vault::Vault& vault, const StreamLog& log);

// The part of an undo that does not depend on a conversation.
std::expected<Undone, std::string> undo_turn(vault_core::vault::Vault& vault, const StreamLog& log,
                                             std::string_view turn);
// The block of earlier exchanges that a freshly started agent session receives; empty when
// there is nothing to remember.
std::string memory(const std::vector<StreamEntry>& entries, const std::optional<std::string>& topic);
// At most 2000 characters, "…" after a cut.
std::string clip(std::string_view text);
// Whether diagnostics are on (`TARNWICK_DEBUG` set to anything but "0"); read at each use.
bool debug();

// The readable label of a tool call, or nothing for calls not worth showing.
std::optional<std::string> activity_label(std::string_view name, const common::json& input,
                                          const std::optional<std::string>& display_path);
bool is_write_tool(std::string_view name);
bool is_delegation_tool(std::string_view name);
// The path relative to the root with "/" separators when it lies under it; else as given.
std::string relative(const std::filesystem::path& root, const std::filesystem::path& path);
// The slugs of a JSON list of topic names, sorted, without repeats.
std::vector<std::string> clean_slugs(const common::json* value);

}  // namespace conversation

}  // namespace app_core
