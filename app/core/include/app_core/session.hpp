#pragma once
// The application state that the shell keeps for the whole process, the session of the open
// vault, opening and switching vaults, preparing the conversation with the agent, and the
// session's background threads: the warm-up, the update pump and the watcher.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app_handle.hpp"
#include "app_core/conversation.hpp"
#include "app_core/settings.hpp"
#include "app_core/vault_lock.hpp"
#include "app_core/with_vault.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "harness/acp.hpp"
#include "harness/agent.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/server.hpp"

namespace app_core::session {

inline constexpr std::string_view kRunningChangeFolders =
    "A request is still running. Stop it or wait for it to finish, then change folders.";
inline constexpr std::string_view kRunningSwitchAgents =
    "A request is still running. Stop it or wait for it to finish, then switch agents.";

// The open vault. Ending it sets its stop flag, then releases the vault, then the conversation
// (closing its agent), then the tool server (waiting for its thread), and last its hold on the
// vault's lock.
class Session {
public:
    Session(vault_core::vault::Vault vault, std::uint64_t generation, std::shared_ptr<std::atomic<bool>> stop);
    ~Session();
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Declared in reverse of the order in which they end: members are destroyed last to first.
    std::shared_ptr<vault_lock::Hold> owner;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    std::optional<vault_mcp::VaultMcpServer> tool_server;
    std::unique_ptr<Conversation> conversation;
    // The agent the conversation was prepared for.
    harness::HarnessId conversation_agent = harness::HarnessId::Claude;
    vault_core::vault::Vault vault;

    // The running turn's id, when the conversation has one.
    std::optional<std::string> running_turn() const;
};

using SessionSlot = Locked<std::optional<Session>>;

// One per process, every slot empty at start. The slots that threads outlive a caller with are
// shared. The session lock is never held together with another slot's lock.
struct AppState {
    std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
    std::shared_ptr<Locked<std::optional<harness::HarnessStatus>>> status =
        std::make_shared<Locked<std::optional<harness::HarnessStatus>>>();
    std::shared_ptr<Locked<std::optional<Models>>> models = std::make_shared<Locked<std::optional<Models>>>();
    std::shared_ptr<Locked<std::optional<common::Child>>> sign_in_child =
        std::make_shared<Locked<std::optional<common::Child>>>();
    std::shared_ptr<Locked<std::optional<std::shared_ptr<harness::Acp>>>> sign_in_acp =
        std::make_shared<Locked<std::optional<std::shared_ptr<harness::Acp>>>>();
};

// Identifies each session of the process; opening a vault takes the value and advances it.
inline std::atomic<std::uint64_t> GENERATION{1};

// The payload of `vault-changed`.
struct VaultChanged {
    std::vector<std::string> paths;
};
common::ojson to_json(const VaultChanged& changed);

// Emits each event on `stream`, in order; failures are ignored.
void emit_stream(AppHandle& app, const std::vector<UiEvent>& events);
void emit_vault_changed(AppHandle& app, const VaultChanged& changed);

// The settings in the application's data folder (see settings.hpp).
std::optional<std::filesystem::path> data_dir_of(const AppHandle& app);
Settings load_settings(const AppHandle& app);
std::expected<void, std::string> save_settings(const AppHandle& app, const Settings& settings);
// Load, change and save under the settings lock (see settings.hpp).
std::expected<Settings, std::string> update_settings(const AppHandle& app,
                                                     const std::function<void(Settings&)>& change);
AppSettings app_settings(const AppHandle& app);

// Opens (or creates) the vault in `folder` and makes it the open session. Refused while a
// request runs, and when another process has the vault open. The old session ends on a thread
// of its own.
std::expected<void, std::string> open(const App& app, AppState& state, const std::filesystem::path& folder);

// Creates the session's conversation with the agent, starting the vault's tool server when
// the session has none. Nothing when a conversation with that agent exists; one with another
// agent is closed and replaced, unless a request runs in it. Run under the session lock.
std::expected<void, std::string> ensure_conversation(const App& app, Session& session, harness::HarnessId agent,
                                                     const std::filesystem::path& binary);

// Starts the thread that turns the conversation's updates into UI events.
void spawn_pump(const App& app, std::shared_ptr<SessionSlot> slot, std::uint64_t generation,
                ConversationUpdates updates);

// Starts the vault's file watcher and its thread, which ends within 500 ms of `stop`.
std::expected<void, std::string> spawn_watcher(const App& app, std::shared_ptr<SessionSlot> slot,
                                               const std::filesystem::path& root,
                                               std::shared_ptr<std::atomic<bool>> stop);

// The warm-up after opening: prepares the conversation when the agent is found and the
// session is still the one of `generation`. Runs on a thread of its own.
void spawn_warm_up(const App& app, const AppState& state, std::uint64_t generation);

// The hook command for the agent: the executable in single quotes and "hook frontmatter".
std::optional<std::string> hook_command(const std::optional<std::filesystem::path>& executable);
// The sub-agent definitions handed to the agent, as compact JSON text.
std::string agents_json();
// `<data dir>/prompts/<vault id>.md`.
std::filesystem::path prompt_file(const std::filesystem::path& data_dir, std::string_view vault_id);

// Sessions replaced by a switch end on threads of their own; this waits up to `timeout` for
// all of them to have ended and says whether they did.
bool wait_for_ended_sessions(std::chrono::milliseconds timeout);

// For tests: runs between the unlocked preparation of a switch and the locked swap, so a test
// can start a request at exactly that moment. Empty by default.
void set_switch_hook(std::function<void()> hook);
namespace detail {
void run_switch_hook();
}

}  // namespace app_core::session
