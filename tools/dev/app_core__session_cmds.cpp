// A headless session anyone can script: JSON lines {"op": ..., "args": {...}} on standard
// input; every reply and every event the session emits comes out as one JSON line.
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "app_core/agent_selection.hpp"
#include "app_core/session.hpp"
#include "app_core/stream_views.hpp"
#include "app_core/topics.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "dev_app.hpp"
#include "harness/claude/detect.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace {
using namespace lodex_dev;
using namespace app_core;
using common::ojson;
namespace fs = std::filesystem;

constexpr const char* kUsage = "core [--data DIR] [--exe PATH]";

std::string str_arg(const ojson& args, const char* key) { return common::string_member(args, key); }
// Tells "not given" apart from an empty string: a missing member or one that isn't a string gives
// nullopt, while "" is passed on as a value.
std::optional<std::string> opt_arg(const ojson& args, const char* key) {
    const std::string* s = common::string_of(common::member(args, key));
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// A status that can't be put into JSON is shown as null, and the operation still succeeds.
ojson status_json(const harness::HarnessStatus& s) {
    auto j = harness::to_json(s);
    return j ? *j : ojson(nullptr);
}

// The operations behind the script's lines. They run one at a time on the thread that reads input,
// but the session and the sign-in child are also reached by the pump and the sign-in thread, so
// each is used under its own lock. An operation returns its value or a sentence for the reply;
// events are emitted separately.
struct Core {
    App app;
    session::AppState state;

    // What the `ask` command does: the agent's status, the conversation, the turn, `busy`
    // while the lock is held, and the pump for the conversation's first request.
    std::expected<ojson, std::string> ask(const ojson& args) {
        // Claude is the choice when the settings name no agent.
        const auto agent = session::load_settings(*app).harness.value_or(harness::HarnessId::Claude);
        // Detection runs just when there is no usable status already.
        auto status = session::usable_status(app, state);
        if (!status) status = harness::detect(agent, common::getenv_str("HOME").value_or(""));
        if (status->problem)
            return std::unexpected(
                std::string("The agent isn\u2019t ready yet. Check its status at the top, then try again."));
        if (!status->binary) return std::unexpected(std::string("the agent\u2019s binary was not found"));
        // Stored so that later operations find the status this request was started with.
        if (auto g = state.status->lock()) **g = *status;

        // Declared outside the block because the pump is started after the session lock is
        // released.
        std::optional<ConversationUpdates> rx;
        std::uint64_t generation = 0;
        RequestEntry request;
        {
            auto g = state.session->lock();
            if (!g) return std::unexpected(g.error());
            auto& s = **g;
            if (!s) return std::unexpected(std::string(kNoVault));
            // Must come before the conversation is used below, as a session that was just opened
            // may not have one yet.
            if (auto r = session::ensure_conversation(app, *s, agent, *status->binary); !r)
                return std::unexpected(r.error());
            auto asked = s->conversation->ask(s->vault, str_arg(args, "text"), opt_arg(args, "topic"));
            if (!asked) return std::unexpected(asked.error());
            // Read under the same lock as the request, so the pump gets the generation of the
            // session that took it, even if another is opened before the pump starts.
            generation = s->generation;
            // Emitted before the pump exists, so "busy" comes out ahead of the events the pump
            // brings.
            session::emit_stream(*app, {BusyEvent{s->conversation->active_turn()}});
            rx = std::move(asked->updates);
            request = asked->request;
        }
        // Later requests in the same conversation bring no new updates channel, and the pump
        // already running serves them.
        if (rx) session::spawn_pump(app, state.session, generation, std::move(*rx));
        return to_json(StreamEntry{request});
    }

    std::expected<ojson, std::string> undo(const ojson& args) {
        // Filled inside the callback and used after it, so the events are emitted once with_vault
        // has returned.
        std::vector<UiEvent> events;
        std::vector<std::string> conflicts;
        auto r = with_vault(*state.session, [&](session::Session& s) -> std::expected<void, std::string> {
            // With a live conversation the undo goes through it; without one, as after reopening a
            // vault, it works from the vault's stream log.
            auto u = s.conversation ? s.conversation->undo(s.vault, str_arg(args, "turn"))
                                    : conversation::undo_turn(s.vault, StreamLog(s.vault.root), str_arg(args, "turn"));
            if (!u) return std::unexpected(u.error());
            events = std::move(u->events);
            conflicts = std::move(u->conflicts);
            return {};
        });
        if (!r) return std::unexpected(r.error());
        session::emit_stream(*app, events);
        return ojson(conflicts);
    }

    std::expected<ojson, std::string> sign_in() {
        // Signing in is for Claude, whichever agent is selected.
        auto status = harness::detect(harness::HarnessId::Claude, common::getenv_str("HOME").value_or(""));
        if (!status.binary) return std::unexpected(std::string("the agent\u2019s binary was not found"));
        auto child = harness::claude::login(*status.binary);
        if (!child) return std::unexpected(child.error().message());
        // Taken before the child is moved into the shared slot; the waiting thread uses it to say
        // which sign-in it is waiting for.
        const int pid = child->pid();
        {
            auto g = state.sign_in_child->lock();
            if (!g) return std::unexpected(g.error());
            // A sign-in still in the slot is stopped first, so that a second "sign-in" replaces
            // it.
            if (**g) session::stop(***g);
            **g = std::move(*child);
        }
        // The thread is detached, so it captures its own handle to the slot instead of `this`.
        std::thread([slot = state.sign_in_child, pid] {
            auto r = session::wait_for_login(*slot, pid);
            ojson line;
            line["reply"] = "sign-in";
            if (r)
                line["ok"] = true;
            else
                line["error"] = r.error();
            print_json(line);
        }).detach();
        // Two lines answer this operation: "waiting" at once, then another with reply "sign-in"
        // when the login ends, possibly after replies to later lines.
        return ojson("waiting");
    }

    // Maps an operation's name to its work. Those with nothing to tell return null, which the
    // caller still prints as a success.
    std::expected<ojson, std::string> run(const std::string& op, const ojson& args) {
        if (op == "open") {
            // Opening and describing are two steps: the vault's info is read from the session that
            // open() has just put in place.
            if (auto r = session::open(app, state, str_arg(args, "path")); !r) return std::unexpected(r.error());
            return with_vault(*state.session, [](session::Session& s) { return to_json(stream::vault_info(s.vault)); });
        }
        if (op == "ask") return ask(args);
        if (op == "cancel")
            return with_vault(*state.session, [](session::Session& s) -> std::expected<ojson, std::string> {
                // Without a conversation there is nothing to cancel, and that counts as success.
                if (s.conversation)
                    if (auto r = s.conversation->cancel(); !r) return std::unexpected(r.error());
                return ojson(nullptr);
            });
        if (op == "undo") return undo(args);
        if (op == "stream")
            return with_vault(*state.session, [&](session::Session& s) {
                return to_json(stream::stream_items(s.vault, opt_arg(args, "from")));
            });
        if (op == "topics")
            return with_vault(*state.session,
                              [](session::Session& s) { return topics::overview_json(topics::overview(s.vault)); });
        if (op == "detail")
            return with_vault(*state.session, [&](session::Session& s) {
                auto d = topics::detail(s.vault, str_arg(args, "slug"));
                // A topic that isn't found is a null value, not an error, so a script can test for
                // it.
                return d ? topics::to_json(*d) : ojson(nullptr);
            });
        if (op == "all-files")
            return with_vault(*state.session, [](session::Session& s) {
                ojson list = ojson::array();
                for (const auto& i : topics::all_files(s.vault)) list.push_back(topics::to_json(i));
                return list;
            });
        if (op == "set-harness") {
            auto id = harness::harness_id_from_json(common::json(str_arg(args, "id")));
            if (!id) return std::unexpected(id.error());
            auto st = session::set_harness(app, state, *id);
            if (!st) return std::unexpected(st.error());
            return status_json(*st);
        }
        if (op == "status") {
            auto st = session::harness_status(app, state, std::nullopt);
            if (!st) return std::unexpected(st.error());
            return status_json(*st);
        }
        if (op == "models") {
            auto m = session::models(app);
            // The list is also kept in the shared state; if that lock fails, the script still gets
            // its answer.
            if (auto g = state.models->lock()) **g = m;
            return to_json(m);
        }
        if (op == "set-model") {
            if (auto r = session::set_model(app, state, opt_arg(args, "model")); !r) return std::unexpected(r.error());
            return ojson(nullptr);
        }
        if (op == "sign-in") return sign_in();
        if (op == "cancel-sign-in") {
            auto g = state.sign_in_child->lock();
            if (!g) return std::unexpected(g.error());
            // The child is stopped before the slot is cleared; with no sign-in waiting, the reply
            // is null all the same.
            if (**g) session::stop(***g);
            (**g).reset();
            return ojson(nullptr);
        }
        if (op == "capture")
            return with_vault(*state.session, [&](session::Session& s) -> std::expected<ojson, std::string> {
                auto r = stream::capture_note(s.vault, str_arg(args, "text"), str_arg(args, "topic"));
                if (!r) return std::unexpected(r.error().message());
                return to_json(*r);
            });
        if (op == "clear-old")
            return with_vault(*state.session, [](session::Session& s) -> std::expected<ojson, std::string> {
                auto r = stream::clear_old(s.vault);
                if (!r) return std::unexpected(r.error());
                return to_json(StreamEntry{*r});
            });
        if (op == "wait") {
            // Holds up the next input line, while the pump and the sign-in thread go on printing.
            std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
            return ojson(nullptr);
        }
        if (op == "wait-idle") {
            // Waits up to a minute unless "ms" says otherwise; a turn that is still running is
            // reported as an error and left running.
            if (!wait_idle(std::chrono::milliseconds(args.value("ms", 60000))))
                return std::unexpected(std::string("the request is still running"));
            return ojson(nullptr);
        }
        return std::unexpected("unknown op: " + op);
    }

    // Checks every 20 ms until no turn runs. A limit of 0 still makes one check, because the
    // deadline is looked at after it. No open session, or a lock that fails, counts as idle.
    bool wait_idle(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool running = false;
            // The guard lives for this statement alone, so the lock is free during the sleep and
            // the pump can finish the turn.
            if (auto g = state.session->lock(); g && **g) running = (**g)->running_turn().has_value();
            if (!running) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

Register core_cmd("core", kUsage, [](const Args& a) {
    auto dev = dev_app_from(a, kUsage);
    if (!dev) return dev.error();
    Core core{*dev, {}};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto msg = common::parse_ordered(line);
        ojson out;
        if (!msg || !msg->is_object() || !msg->contains("op") || !(*msg)["op"].is_string()) {
            // There is no usable name to echo, so "reply" is null; the loop goes on with the next
            // line.
            out["reply"] = nullptr;
            out["error"] = "each line must be {\"op\": ..., \"args\": {...}}";
            print_json(out);
            continue;
        }
        const std::string op = (*msg)["op"];
        // Missing arguments, or ones that aren't an object, become an empty object, so {"op":
        // "topics"} is a complete call.
        const ojson args = msg->contains("args") && (*msg)["args"].is_object() ? (*msg)["args"] : ojson::object();
        auto r = core.run(op, args);
        out["reply"] = op;
        if (r) {
            out["ok"] = true;
            out["value"] = *r;
        } else {
            out["error"] = r.error();
        }
        print_json(out);
    }
    // Let a running turn finish before the session ends.
    core.wait_idle(std::chrono::seconds(60));
    // After the minute's grace a turn that still runs is aborted, and its closing events are
    // printed before the session is dropped.
    if (auto g = core.state.session->lock()) {
        if (**g && (**g)->conversation) session::emit_stream(*core.app, (**g)->conversation->abort((**g)->vault));
        (**g).reset();
    }
    // Called with the session lock released, and gives ended sessions at most ten seconds before
    // the command returns.
    session::wait_for_ended_sessions(std::chrono::seconds(10));
    return 0;
});

}  // namespace
