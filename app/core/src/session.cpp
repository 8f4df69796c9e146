#include "app_core/session.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app_core/harness_files.hpp"
#include "app_core/housekeep.hpp"
#include "app_core/prompts.hpp"
#include "app_core/skills.hpp"
#include "app_core/stream.hpp"
#include "common/fs.hpp"
#include "common/process.hpp"
#include "common/read_below.hpp"
#include "common/text.hpp"
#include "harness/vibe/detect.hpp"
#include "harness/vibe/models.hpp"
#include "vault_core/watch.hpp"

#include "vault_mcp/documents.hpp"

namespace fs = std::filesystem;
using vault_core::vault::Vault;

namespace app_core {

std::expected<fs::path, std::string> current_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(common::error_text(ec));
    return p;
}

namespace session {
namespace {

// The conventions go whole into the agent's system prompt.
constexpr std::size_t kConventionsLimit = 1u << 20;

void report(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::optional<fs::path> home_dir() {
    if (auto h = common::getenv_str("HOME"); h && !h->empty()) return fs::path(*h);
    return std::nullopt;
}

// Ended sessions still being torn down, so that a caller can wait for them.
struct Endings {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t pending = 0;
};
Endings& endings() {
    // Never destroyed: a teardown thread may still run while the process exits.
    static Endings* e = new Endings;
    return *e;
}

// Ends a replaced session away from the caller's thread: closing its agent can take seconds
// and joining its tool server waits for the tool steps still running.
void end_elsewhere(std::optional<Session> old) {
    if (!old) return;
    auto& e = endings();
    {
        std::lock_guard lock(e.mu);
        ++e.pending;
    }
    auto box = std::make_shared<std::optional<Session>>(std::move(old));
    auto done = [] {
        auto& e = endings();
        {
            std::lock_guard lock(e.mu);
            --e.pending;
        }
        e.cv.notify_all();
    };
    try {
        std::thread([box, done] {
            box->reset();
            done();
        }).detach();
    } catch (const std::system_error&) {
        box->reset();
        done();
    }
}

std::mutex hook_mu;
std::function<void()>& switch_hook() {
    static std::function<void()> hook;
    return hook;
}

bool has_running_turn(const std::optional<Session>& s) { return s && s->running_turn().has_value(); }

bool same_folder(const Vault& open, const fs::path& folder) {
    std::error_code ec;
    auto canon = fs::canonical(folder, ec);
    return !ec && canon == open.root;
}

// Whether `folder` is another copy of the open vault: its id, and with it its snapshot store,
// is the open vault's.
bool same_store(const Vault& open, const fs::path& folder) {
    // A state file is a few hundred bytes; anything far larger is not one worth reading.
    auto text = common::read_below(folder, ".vault/state.json", 1u << 20);
    if (!text) return false;
    auto j = common::parse_ordered(*text);
    if (!j) return false;
    auto state = vault_core::vault::state_from_json(*j);
    return state && !state->vault_id.empty() && state->vault_id == open.state.vault_id;
}

template <class F>
void start_thread(std::string_view what, F&& f) {
    try {
        std::thread(std::forward<F>(f)).detach();
    } catch (const std::system_error& e) {
        report(fmt::format("could not start the {} thread: {}\n", what, e.what()));
    }
}

}  // namespace

Session::Session(Vault v, std::uint64_t gen, std::shared_ptr<std::atomic<bool>> stop_flag)
    : generation(gen), stop(std::move(stop_flag)), vault(std::move(v)) {
    if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
}

Session::~Session() {
    if (stop) stop->store(true, std::memory_order_release);
    // The members then end in order: vault, conversation, tool server.
}

std::optional<std::string> Session::running_turn() const {
    return conversation ? conversation->active_turn() : std::nullopt;
}

common::ojson to_json(const VaultChanged& changed) {
    common::ojson o;
    o["paths"] = changed.paths;
    return o;
}

void emit_stream(AppHandle& app, const std::vector<UiEvent>& events) {
    for (const auto& e : events) (void)app.emit("stream", to_json(e));
}

void emit_vault_changed(AppHandle& app, const VaultChanged& changed) {
    (void)app.emit("vault-changed", to_json(changed));
}

std::optional<fs::path> data_dir_of(const AppHandle& app) {
    auto d = app.data_dir();
    return d ? std::optional<fs::path>(*d) : std::nullopt;
}
Settings load_settings(const AppHandle& app) { return app_core::load_settings(data_dir_of(app)); }
std::expected<void, std::string> save_settings(const AppHandle& app, const Settings& settings) {
    return app_core::save_settings(data_dir_of(app), settings);
}
std::expected<Settings, std::string> update_settings(const AppHandle& app,
                                                     const std::function<void(Settings&)>& change) {
    return app_core::update_settings(data_dir_of(app), change);
}

AppSettings app_settings(const AppHandle& app) { return app_core::app_settings(data_dir_of(app)); }

std::optional<std::string> hook_command(const std::optional<fs::path>& executable) {
    if (!executable) return std::nullopt;
    return shell_single_quote(executable->string()) + " hook frontmatter";
}

std::string agents_json() {
    common::json tools = common::json::array();
    for (auto t : skills::kAgentTools) tools.push_back(std::string(t));
    common::json agent = {{"description", std::string(skills::agent_description())},
                          {"prompt", skills::agent_prompt()},
                          {"tools", tools}};
    return common::json{{std::string(skills::kAgentName), agent}}.dump();
}

fs::path prompt_file(const fs::path& data_dir, std::string_view vault_id) {
    return data_dir / "prompts" / (std::string(vault_id) + ".md");
}

void detail::run_switch_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mu);
        hook = switch_hook();
    }
    if (hook) hook();
}

void set_switch_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mu);
    switch_hook() = std::move(hook);
}

bool wait_for_ended_sessions(std::chrono::milliseconds timeout) {
    auto& e = endings();
    std::unique_lock lock(e.mu);
    return e.cv.wait_for(lock, timeout, [&] { return e.pending == 0; });
}

std::expected<void, std::string> ensure_conversation(const App& app, Session& s, harness::HarnessId agent,
                                                     const fs::path& binary) {
    if (s.conversation) {
        if (s.conversation_agent == agent) return {};
        // Prepared for the agent selected before a switch: its requests would go to the wrong agent.
        if (auto turn = s.running_turn()) return std::unexpected(fmt::format("a request is still running ({})", *turn));
        if (s.tool_server) s.tool_server->set_tool_observer({});
        s.conversation.reset();
    }
    const auto home = home_dir();
    auto exe = app->executable();
    if (!exe) return std::unexpected(exe.error());
    const fs::path& root = s.vault.root;
    if (auto r = ensure_harness_files(root, agent, home, *exe); !r) return std::unexpected(r.error());

    harness::StartOptions options;
    options.cwd = root;
    if (agent == harness::HarnessId::Claude) {
        // Into the system prompt: never through a link (it could name any file of the user's),
        // never from a FIFO or device, and never more than a prompt can hold.
        std::string conventions;
        if (auto text = common::read_below(root, "CLAUDE.md", kConventionsLimit))
            conventions = std::move(*text);
        else if (text.error().kind != common::ReadRefusal::Kind::Missing)
            return std::unexpected(text.error().message());
        auto dir = app->data_dir();
        if (!dir) return std::unexpected(dir.error());
        const fs::path file = prompt_file(*dir, s.vault.state.vault_id);
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) return std::unexpected(common::error_text(ec));
        if (auto w = common::atomic_write(file, conversation::system_prompt(conventions, false)); !w)
            return std::unexpected(common::error_text(w.error()));
        options.system_prompt_file = file;
    }

    const Settings settings = load_settings(*app);
    if (!s.tool_server) {
        std::optional<std::string> key;
        if (settings.pixabay_api_key && !common::text::trim_white(*settings.pixabay_api_key).empty())
            key = settings.pixabay_api_key;
        auto server = vault_mcp::VaultMcpServer::start_with_config(root, *exe, key);
        if (!server) return std::unexpected(fmt::format("could not start the vault tools: {}", server.error()));
        s.tool_server.emplace(std::move(*server));
    }
    options.mcp_servers["vault"] = s.tool_server->mcp_config();
    auto topics = s.tool_server->turn_topics();

    if (settings.models)
        if (auto m = settings.models->find(std::string(harness::to_text(agent))); m != settings.models->end())
            options.model = m->second;
    if (agent == harness::HarnessId::Mistral) {
        const fs::path h = home.value_or(fs::path());
        if (auto r = harness::vibe::ensure_active_model(h); !r) return std::unexpected(r.error().message());
        if (!options.model) options.model = harness::vibe::session_model(h);
    }
    options.hook_command = hook_command(*exe);
    options.agents = agents_json();

    std::shared_ptr<const harness::HarnessDriver> driver = harness::driver(agent, binary);
    auto conv = std::make_unique<Conversation>(std::move(driver), std::move(options), std::move(topics));
    s.tool_server->set_tool_observer(conv->mcp_observer());
    s.conversation = std::move(conv);
    s.conversation_agent = agent;
    return {};
}

void spawn_pump(const App& app, std::shared_ptr<SessionSlot> slot, std::uint64_t generation,
                ConversationUpdates updates) {
    auto rx = std::make_shared<ConversationUpdates>(std::move(updates));
    start_thread("update pump", [app, slot = std::move(slot), generation, rx] {
        while (auto update = rx->recv()) {
            std::vector<UiEvent> events;
            try {
                auto guard = slot->lock();
                if (!guard) return;
                auto& s = **guard;
                if (!s || !s->conversation || s->generation != generation) return;
                events = s->conversation->on_update(s->vault, *update);
            } catch (const std::exception& e) {
                // The lock is poisoned by now; nothing more can be done for this session.
                report(fmt::format("update pump failed: {}\n", e.what()));
                return;
            }
            emit_stream(*app, events);
        }
    });
}

std::expected<void, std::string> spawn_watcher(const App& app, std::shared_ptr<SessionSlot> slot, const fs::path& root,
                                               std::shared_ptr<std::atomic<bool>> stop) {
    auto watcher = vault_core::watch::Watcher::start(root, std::chrono::milliseconds(300));
    if (!watcher) return std::unexpected(watcher.error().message());
    auto w = std::make_shared<vault_core::watch::Watcher>(std::move(*watcher));
    if (auto guard = slot->lock(); guard && **guard && (**guard)->stop == stop) (**guard)->vault.watch_with(w);
    try {
        std::thread([app, slot = std::move(slot), stop = std::move(stop), w] {
            while (!stop->load(std::memory_order_acquire)) {
                auto batch = w->next_batch(std::chrono::milliseconds(500));
                if (!batch) continue;
                if (stop->load(std::memory_order_acquire)) return;
                std::vector<UiEvent> events;
                try {
                    if (auto guard = slot->lock()) {
                        auto& s = **guard;
                        // A switch may have happened while this thread waited for the lock: the
                        // batch belongs to the session that ended.
                        if (stop->load(std::memory_order_acquire)) return;
                        if (s) {
                            if (!s->vault.open_turn) {
                                if (auto r = s->vault.sync_external(); !r)
                                    report(fmt::format("sync_external failed: {}\n", r.error().message()));
                            } else if (s->conversation) {
                                s->vault.note_turn_activity();
                                events = s->conversation->on_watched_paths(*batch);
                            }
                        }
                    }
                } catch (const std::exception& e) {
                    report(fmt::format("sync_external failed: {}\n", e.what()));
                }
                emit_stream(*app, events);
                emit_vault_changed(*app, VaultChanged{std::move(*batch)});
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("could not start the watcher: {}", e.what()));
    }
    return {};
}

void spawn_warm_up(const App& app, const AppState& state, std::uint64_t generation) {
    start_thread("warm-up", [app, slot = state.session, status_slot = state.status, generation] {
        const harness::HarnessId agent = selected_harness(data_dir_of(*app));
        const auto home = home_dir();
        std::optional<harness::HarnessStatus> status;
        if (auto guard = status_slot->lock()) {
            if (**guard && (**guard)->id == agent && !(**guard)->problem) status = **guard;
        }
        if (!status) status = harness::detect(agent, home.value_or(fs::path()));
        if (!status->binary) return;
        try {
            auto guard = slot->lock();
            if (!guard) return;
            auto& s = **guard;
            // The agent may have been switched while it was being detected: what was found is
            // for an agent no longer selected. A switch saves its choice before it takes this
            // lock, so the choice read here is final for this session or the switch comes after.
            if (s && s->generation == generation && selected_harness(data_dir_of(*app)) == agent)
                (void)ensure_conversation(app, *s, agent, *status->binary);
        } catch (const std::exception& e) {
            report(fmt::format("warm-up failed: {}\n", e.what()));
        }
    });
}

std::expected<void, std::string> open(const App& app, AppState& state, const fs::path& folder) {
    // Taken first, so that a vault another process has open is refused before anything of the
    // open session changes.
    auto owner = vault_lock::acquire(folder);
    if (!owner) return std::unexpected(owner.error());
    bool reuse = false;
    fs::path reused_root;
    std::optional<Vault> fresh;
    {
        auto guard = state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        auto& s = **guard;
        if (has_running_turn(s)) return std::unexpected(std::string(kRunningChangeFolders));
        // Two vault objects on one snapshot store would be two writers on it: the open folder
        // is taken over as it is, and a copy of the open vault is opened while this lock keeps
        // the open one idle, which is released only once the copy opened (and stays open when
        // the copy can't be).
        if (s && same_folder(s->vault, folder)) {
            reuse = true;
            reused_root = s->vault.root;
        } else if (s && same_store(s->vault, folder)) {
            auto dir = app->data_dir();
            if (!dir) return std::unexpected(dir.error());
            auto v = Vault::init(folder, *dir);
            if (!v) return std::unexpected(v.error().message());
            fresh.emplace(std::move(*v));
            s->stop->store(true, std::memory_order_release);
            std::optional<Session> old(std::move(*s));
            s.reset();
            { Vault released = std::move(old->vault); }
            end_elsewhere(std::move(old));
        }
    }

    auto dir = app->data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (!reuse && !fresh) {
        auto v = Vault::init(folder, *dir);
        if (!v) return std::unexpected(v.error().message());
        fresh.emplace(std::move(*v));
    }
    const fs::path root = reuse ? reused_root : fresh->root;

    if (auto r = StreamLog(root).migrate(); !r)
        return std::unexpected(fmt::format("could not update the Stream log: {}", r.error()));
    // What the vault's last session left running ends first: later writes would join its turn.
    if (fresh) (void)conversation::end_interrupted(*fresh, StreamLog(root));
    (void)vault_mcp::documents::prune(root);
    for (const auto& m : housekeep::on_open(root)) report(fmt::format("housekeeping on open: {}\n", m));
    if (fresh)
        for (const auto& m : fresh->unwritten) report(fmt::format("opening: {}\n", m));

    auto stop = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = GENERATION.fetch_add(1);
    detail::run_switch_hook();

    std::optional<Session> old;
    {
        auto guard = state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        auto& slot = **guard;
        // A request may have started since the first look: it keeps its session and its turn.
        if (has_running_turn(slot)) return std::unexpected(std::string(kRunningChangeFolders));
        std::optional<Session> next;
        if (reuse) {
            if (!slot || slot->vault.root != root)
                return std::unexpected(std::string("another folder was opened meanwhile; try again"));
            next.emplace(std::move(slot->vault), generation, stop);
            if (auto r = next->vault.sync_external(); !r)
                report(fmt::format("sync_external failed: {}\n", r.error().message()));
        } else {
            next.emplace(std::move(*fresh), generation, stop);
        }
        next->owner = std::move(*owner);
        if (slot) {
            slot->stop->store(true, std::memory_order_release);
            old.emplace(std::move(*slot));
            slot.reset();
        }
        slot.emplace(std::move(*next));
    }
    end_elsewhere(std::move(old));

    const auto home = home_dir();
    auto exe = app->executable();
    if (!exe) return std::unexpected(exe.error());
    const harness::HarnessId agent = selected_harness(*dir);
    if (auto r = ensure_harness_files(root, agent, home, *exe); !r) return std::unexpected(r.error());
    if (auto r = spawn_watcher(app, state.session, root, stop); !r) return std::unexpected(r.error());

    auto saved = app_core::update_settings(*dir, [&](Settings& s) { s.last_vault = root; });

    spawn_warm_up(app, state, generation);
    // The vault is open all the same; the user is told it won't be reopened next time.
    if (!saved) return std::unexpected(saved.error());
    return {};
}

}  // namespace session
}  // namespace app_core
