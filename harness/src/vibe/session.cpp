/*
 * Runs one agent session: spawn starts the process, performs the handshake and then hands the
 * connection to a thread that turns agent events into updates on a channel. The caller sends
 * prompts and cancels through VibeSession while the loop answers permission requests and reports
 * text, tool calls and turn ends. Both sides share the connection, an atomic flag and a
 * mutex-guarded prompt id, which is how the loop knows the response that ends a turn. Text taken
 * from the agent passes through redact, which masks the values found in the MCP server settings,
 * before it goes out.
 */
#include "harness/vibe/session.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "harness/vibe/detect.hpp"
#include "harness/vibe/policy.hpp"

namespace harness::vibe {

namespace fs = std::filesystem;
using common::json;
using common::member;
using common::string_member;
using namespace std::chrono_literals;

namespace {

// Looked up on each call. Setting the variable to an empty value also switches the output on; "0"
// switches it off.
bool debug_on() {
    const char* v = std::getenv("TARNWICK_DEBUG");
    return v && std::string_view(v) != "0";
}

// Quoted as JSON text; missing values as given.
std::string quoted(const json& v, std::string_view key, const char* missing) {
    return common::dump_compact(json(common::string_member(v, key, missing)));
}

bool non_empty_string(const json& obj, const char* key) {
    const std::string* s = common::string_of(member(obj, key));
    return s && !s->empty();
}

}  // namespace

// Header and environment settings may be an object of name to value or a list of entries with a
// "value" field; both forms are read. Empty strings are left out, as they would match everywhere.
std::vector<std::string> secrets(const std::map<std::string, json>& mcp_servers) {
    std::vector<std::string> out;
    for (const auto& [name, cfg] : mcp_servers) {
        for (const char* key : {"headers", "env"}) {
            const json* m = member(cfg, key);
            if (!m) continue;
            if (m->is_object()) {
                for (const auto& v : *m)
                    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
            } else if (m->is_array()) {
                for (const auto& e : *m)
                    if (non_empty_string(e, "value")) out.push_back(e["value"].get<std::string>());
            }
        }
    }
    return out;
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        // The marker is 10 characters long, so the search resumes right behind it and does not
        // rescan inserted text. For "key=abc" with secret "abc", the match at 4 is replaced and
        // the search goes on at 14.
        for (auto at = out.find(s); at != std::string::npos; at = out.find(s, at + 10))
            out.replace(at, s.size(), "[redacted]");
    }
    return out;
}

json redact_json(const json& value, const std::vector<std::string>& secrets) {
    if (secrets.empty()) return value;
    if (value.is_string()) return redact(value.get_ref<const std::string&>(), secrets);
    if (value.is_array()) {
        json r = json::array();
        for (const auto& e : value) r.push_back(redact_json(e, secrets));
        return r;
    }
    if (value.is_object()) {
        json r = json::object();
        for (const auto& [k, v] : value.items()) r[redact(k, secrets)] = redact_json(v, secrets);
        return r;
    }
    return value;
}

// Tells how many characters of the unsent text may go out now. The rest might be the start of a
// secret whose remainder is still to come; sent early, it would escape redact, which replaces
// whole matches.
std::size_t release_point(std::string_view open, const std::vector<std::string>& secrets) {
    std::size_t cut = open.size();
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        // Looks for the longest tail that begins this secret, trying just lengths that would hold
        // back more than is held already. For "say ab" and secret "abcd", length 3 gives " ab" and
        // fails, length 2 gives "ab" and matches, so the cut falls at 4. A complete secret needs
        // no holding, hence size minus one.
        for (std::size_t n = std::min(open.size(), s.size() - 1); n > open.size() - cut; --n)
            if (open.substr(open.size() - n) == std::string_view(s).substr(0, n)) {
                cut = open.size() - n;
                break;
            }
    }
    // A complete secret must not be split by the cut either. With "xabc" and secrets "abc" and
    // "cde", the final "c" puts the cut at 3, inside "abc", so it moves back to 1. Each move can
    // land inside another match, which is why the scan repeats; the cut only shrinks, so it ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& s : secrets) {
            if (s.empty()) continue;
            for (auto at = open.find(s); at != std::string_view::npos && at < cut; at = open.find(s, at + 1))
                if (at + s.size() > cut) {
                    cut = at;
                    moved = true;
                }
        }
    }
    return cut;
}

// Turns {"A": "1"} into [{"name": "A", "value": "1"}], the form sent in session/new. A value that
// is not an object, such as a finished list, passes unchanged.
json kv_list(const json& value) {
    if (!value.is_object()) return value;
    json list = json::array();
    for (const auto& [k, v] : value.items()) list.push_back({{"name", k}, {"value", v}});
    return list;
}

json mcp_servers_param(const std::map<std::string, json>& mcp_servers) {
    json list = json::array();
    for (const auto& [name, cfg] : mcp_servers) {
        json entry = cfg.is_object() ? cfg : json::object();
        for (const char* key : {"headers", "env"})
            if (entry.contains(key)) entry[key] = kv_list(entry[key]);
        // Set last, so the map key replaces a "name" that the configuration itself may carry.
        entry["name"] = name;
        list.push_back(std::move(entry));
    }
    return list;
}

// Derives a stable tool name from the display title and moves details found there into the raw
// input. Prefixes are tested on lowered text, but the remainder is cut from the original title to
// keep its case. Raw input that is neither an object nor null is not changed.
std::string canonical_tool(std::string_view title, json& raw) {
    const std::string low = common::text::ascii_lower(title);
    const bool writable = raw.is_object() || raw.is_null();
    auto set = [&](const char* key, const std::string& value) {
        if (!writable) return;
        if (raw.is_null()) raw = json::object();
        raw[key] = value;
    };
    auto rest_after = [&](std::size_t n) { return std::string(common::text::trim(title.substr(n))); };

    std::string name;
    struct Prefix {
        const char* prefix;
        const char* name;
    };
    const Prefix file_tools[] = {{"reading ", "read"}, {"writing ", "write"}, {"editing ", "edit"}};
    if (title.size() > 4 && low.starts_with("bash:")) {
        name = "bash";
    } else {
        for (const auto& p : file_tools) {
            if (title.size() > 8 && low.starts_with(p.prefix)) {
                name = p.name;
                // A file_path already given wins over the title. "Reading a.md" with null input
                // becomes "read" with {"file_path": "a.md"}; 8 is the length shared by the three
                // prefixes.
                if (!(raw.is_object() && non_empty_string(raw, "file_path"))) set("file_path", rest_after(8));
                break;
            }
        }
        if (name.empty()) {
            if (title.size() > 8 && low.starts_with("grepping ")) {
                name = "grep";
            } else if (title.size() > 8 && low.starts_with("starting ")) {
                name = "agent";
                set("agent", rest_after(9));
            } else if (title.starts_with("mcp_") && title.substr(4).find('.') != std::string_view::npos) {
                const auto after = title.substr(4);
                // The first dot splits server from tool: "mcp_a.b.c" becomes "mcp__a__b.c".
                const auto dot = after.find('.');
                name = fmt::format("mcp__{}__{}", after.substr(0, dot), after.substr(dot + 1));
            } else {
                name = std::string(title);
            }
        }
    }
    // Runs after the title was used, so "path" fills in just where file_path is still missing or
    // empty.
    if (raw.is_object() && !non_empty_string(raw, "file_path")) {
        if (const json* p = member(raw, "path"); p && p->is_string()) raw["file_path"] = *p;
    }
    return name;
}

// Fills gaps only: a field that tool_call already has with a non-null value beats the stored one.
void merge_tool_call(json& tool_call, const json& stored) {
    if (!tool_call.is_object() || !stored.is_object()) return;
    for (const auto& [k, v] : stored.items()) {
        auto it = tool_call.find(k);
        if (it == tool_call.end() || it->is_null()) tool_call[k] = v;
    }
}

// Maps one session/update to at most one Update. No value means there is nothing to forward, as
// for non-text message chunks or tool updates still pending or in progress; it is not an error.
std::optional<Update> parse_update(const json& params) {
    const json* u_m = member(params, "update");
    if (!u_m) return std::nullopt;
    json u = *u_m;
    decode_raw_input(u);
    const std::string kind = string_member(u, "sessionUpdate");
    if (kind == "agent_message_chunk") {
        const json* c = member(u, "content");
        if (c && string_member(*c, "type") == "text") return TextDelta{string_member(*c, "text")};
        return std::nullopt;
    }
    if (kind == "tool_call") {
        const json* raw_m = member(u, "rawInput");
        json raw = raw_m ? *raw_m : json(nullptr);
        std::string name = canonical_tool(string_member(u, "title"), raw);
        return ToolStart{string_member(u, "toolCallId"), std::move(name), std::move(raw)};
    }
    if (kind == "tool_call_update") {
        const std::string status = string_member(u, "status");
        if (status == "in_progress" || status == "pending") return std::nullopt;
        std::string out;
        // Raw output is preferred and is written as compact JSON unless it is a string already. A
        // plain string in content serves as the fallback.
        if (const json* ro = member(u, "rawOutput"); ro && !ro->is_null())
            out = ro->is_string() ? ro->get<std::string>() : common::dump_compact(*ro);
        else if (const json* c = member(u, "content"); c && c->is_string())
            out = c->get<std::string>();
        // Invalid UTF-8 is repaired before the cut, so truncate works on well-formed text.
        return ToolEnd{string_member(u, "toolCallId"), common::utf8::truncate(common::utf8::lossy(out), 300),
                       status == "failed"};
    }
    if (kind == "usage_update")
        return Usage{common::u64_of(member(u, "used")).value_or(0), common::u64_of(member(u, "size")).value_or(0)};
    return std::nullopt;
}

namespace {

// The loop's view of the session and its own state.
struct Loop {
    std::shared_ptr<Acp> acp;
    UpdateSender tx;
    json servers;
    std::string session_id;
    std::string model;
    fs::path vault;
    std::vector<std::string> secrets;
    // This flag, the mutex and the prompt id belong jointly to the loop thread and to
    // VibeSession::Impl. The fields from denied onwards are used by the loop thread alone and need
    // no lock.
    std::shared_ptr<std::atomic<bool>> prompt_active;
    std::shared_ptr<std::mutex> pending_mu;
    std::shared_ptr<std::optional<std::uint64_t>> pending_prompt;
    std::vector<std::string> denied;

    std::string buffer;        // the agent's message so far, as received
    std::size_t released = 0;  // how much of it went out as text deltas
    // The latest detailed update for each tool call id, kept until the turn ends so that
    // on_permission can complete a sparse request.
    std::unordered_map<std::string, json> tool_calls;
    struct Watch {
        std::string id;
        std::chrono::steady_clock::time_point since;
        bool warned = false;
    };
    // Follows one delegation at a time: a newer "agent" call takes the place of the previous one.
    std::optional<Watch> watchdog;

    void diag(const std::string& line) {
        if (!debug_on()) return;
        const std::string text = redact(line, secrets);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    bool send(Update u) { return tx.send(std::move(u)); }

    bool text_delta(const std::string& text) {
        buffer += text;
        // Positions count characters of the raw buffer, not of the redacted text, whose length may
        // differ. With 4 released and 6 more waiting, a release point of 5 moves released to 9 and
        // holds back one character.
        const std::size_t end = released + release_point(std::string_view(buffer).substr(released), secrets);
        std::string piece = buffer.substr(released, end - released);
        released = end;
        return send(TextDelta{redact(piece, secrets)});
    }

    // Closes the current message: the held-back tail goes out as a last delta, then the whole text
    // as one Message. No continuation can follow now, so holding the tail has lost its purpose. An
    // empty buffer sends nothing.
    bool flush_message() {
        if (buffer.empty()) return true;
        if (released < buffer.size() && !send(TextDelta{redact(buffer.substr(released), secrets)})) return false;
        bool ok = send(Message{redact(buffer, secrets)});
        buffer.clear();
        released = 0;
        return ok;
    }

    // False once nobody receives updates any more.
    bool on_session_update(const json& params) {
        if (const json* u_m = member(params, "update")) {
            json u = *u_m;
            // Decoded first, so that raw input sent as a string counts as an object in the test
            // below.
            decode_raw_input(u);
            const json* id = member(u, "toolCallId");
            const json* raw = member(u, "rawInput");
            // Updates with neither title, kind nor object input are not cached, which keeps a bare
            // status change from replacing the details on_permission relies on.
            if (id && id->is_string() &&
                ((member(u, "title") && u["title"].is_string()) || (member(u, "kind") && u["kind"].is_string()) ||
                 (raw && raw->is_object()))) {
                diag(fmt::format("acp: cached tool_call id={} update={} kind={} title={} status={}\n",
                                 id->get<std::string>(), quoted(u, "sessionUpdate", "?"), quoted(u, "kind", "?"),
                                 quoted(u, "title", ""), quoted(u, "status", "")));
                tool_calls[id->get<std::string>()] = u;
            }
        }
        auto update = parse_update(params);
        if (!update) {
            const json* u_m = member(params, "update");
            const std::string kind = u_m ? string_member(*u_m, "sessionUpdate") : std::string();
            static const char* quiet[] = {"user_message_chunk", "available_commands_update", "agent_thought_chunk",
                                          "session_info_update", "current_mode_update"};
            bool known = false;
            for (const char* q : quiet) known |= kind == q;
            const json* k = u_m ? member(*u_m, "sessionUpdate") : nullptr;
            if (!known)
                diag(fmt::format("acp: unmapped session/update: {}\n", k && k->is_string() ? kind : std::string("?")));
            // An update without a mapping is skipped, and the loop carries on.
            return true;
        }
        if (auto* d = std::get_if<TextDelta>(&*update)) return text_delta(d->text);
        if (auto* t = std::get_if<ToolStart>(&*update)) {
            // Text received before the tool call is closed as its own message, so receivers see
            // the two in the order they happened.
            if (!flush_message()) return false;
            // Stores the id before it is redacted, because the matching ToolEnd is compared before
            // its own redaction too.
            if (t->name == "agent") watchdog = Watch{t->id, std::chrono::steady_clock::now(), false};
            t->name = redact(t->name, secrets);
            t->input = redact_json(t->input, secrets);
            t->id = redact(t->id, secrets);
            return send(std::move(*t));
        }
        if (auto* e = std::get_if<ToolEnd>(&*update)) {
            if (watchdog && watchdog->id == e->id) watchdog.reset();
            e->output = redact(e->output, secrets);
            e->id = redact(e->id, secrets);
            return send(std::move(*e));
        }
        return send(std::move(*update));
    }

    // Answers a permission request without asking the user. Missing fields are first filled from
    // the cached tool call, since the policy needs kind, title and path to judge. Refused titles
    // are collected for the TurnEnd.
    void on_permission(const AcpRequest& req) {
        json params = req.params;
        if (json* tc = params.is_object() && params.contains("toolCall") ? &params["toolCall"] : nullptr) {
            decode_raw_input(*tc);
            if (const json* id = member(*tc, "toolCallId"); id && id->is_string()) {
                auto it = tool_calls.find(id->get<std::string>());
                if (it != tool_calls.end()) merge_tool_call(*tc, it->second);
            }
        }
        const Decision d = permission_policy(vault, params);
        if (!d.allow) denied.push_back(d.title);
        const json* tc = member(params, "toolCall");
        diag(fmt::format("acp: permission {} kind={} title={}\n", d.allow ? "allow" : "DENY",
                         tc ? quoted(*tc, "kind", "?") : "\"?\"", tc ? quoted(*tc, "title", "") : "\"\""));
        if (!d.allow) diag(fmt::format("acp: denied request params: {}\n", common::dump_compact(params)));
        (void)acp->respond(req.id, permission_outcome(params, d.allow));
    }

    // Clears the shared prompt state before TurnEnd is sent. A receiver may react to that update
    // by calling prompt at once, and clearing afterwards would wipe out the id of the new turn.
    bool on_turn_end(const AcpResponse& r) {
        prompt_active->store(false);
        {
            std::lock_guard lock(*pending_mu);
            pending_prompt->reset();
        }
        TurnEnd end;
        if (!r.result) {
            end.outcome = Outcome::Failed;
            // Failure has three forms: an error reply carries its text, an unfamiliar stop reason
            // is passed on as the message, and a reply without a stop reason has no message.
            end.message = r.result.error();
        } else if (const json* stop = member(*r.result, "stopReason"); stop && stop->is_string()) {
            const std::string reason = stop->get<std::string>();
            if (reason == "end_turn")
                end.outcome = Outcome::Completed;
            else if (reason == "cancelled")
                end.outcome = Outcome::Cancelled;
            else {
                end.outcome = Outcome::Failed;
                end.message = reason;
            }
        } else {
            end.outcome = Outcome::Failed;
        }
        if (end.message) end.message = redact(*end.message, secrets);
        // Sent ahead of TurnEnd so that no text of this turn arrives after it.
        if (!flush_message()) return false;
        end.denied = std::move(denied);
        // A moved-from vector is left in an unspecified state; clearing it gives the next turn a
        // known empty list.
        denied.clear();
        for (auto& t : end.denied) t = redact(t, secrets);
        tool_calls.clear();
        watchdog.reset();
        return send(std::move(end));
    }

    // Started is the first update out. After that the loop lives until the connection yields no
    // more events, the agent exits, or a send reports that nobody is receiving.
    void run() {
        Started started;
        started.session_id = redact(session_id, secrets);
        started.model = redact(model, secrets);
        for (const auto& s : servers) started.mcp_servers.push_back({string_member(s, "name"), "connected"});
        if (!send(std::move(started))) return;
        for (;;) {
            auto ev = acp->next_event_timeout(3600s);
            if (!ev) return;
            // A wait that ends without an event simply starts again. The delegation check below is
            // therefore made when an event arrives, not on a timer.
            if (!*ev) continue;
            if (watchdog && !watchdog->warned && debug_on()) {
                auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                             watchdog->since);
                // Whole seconds are compared, so the warning needs at least 121s, and warned
                // limits it to once per delegation.
                if (secs > 120s) {
                    diag(
                        fmt::format("acp: delegation {} open for {}s with no result — the child may have errored "
                                    "(vibe-acp Task doesn't return on child failure)\n",
                                    watchdog->id, secs.count()));
                    watchdog->warned = true;
                }
            }
            AcpEvent& e = **ev;
            if (auto* n = std::get_if<AcpNotification>(&e)) {
                if (n->method == "session/update" && !on_session_update(n->params)) return;
            } else if (auto* q = std::get_if<AcpRequest>(&e)) {
                // Other requests get an empty object as their result, so the agent is not left
                // waiting for a reply.
                if (q->method == "session/request_permission")
                    on_permission(*q);
                else
                    (void)acp->respond(q->id, json::object());
            } else if (auto* r = std::get_if<AcpResponse>(&e)) {
                // The id is compared under the lock because prompt may be changing it on another
                // thread. A response to a different request is ignored.
                bool ours;
                {
                    std::lock_guard lock(*pending_mu);
                    ours = pending_prompt->has_value() && **pending_prompt == r->id;
                }
                if (ours && !on_turn_end(*r)) return;
            } else if (auto* x = std::get_if<AcpExited>(&e)) {
                send(Exited{redact(x->stderr_tail, secrets)});
                return;
            }
        }
    }
};

}  // namespace

struct VibeSession::Impl {
    std::optional<UpdateReceiver> updates;
    std::string session_id;
    std::shared_ptr<Acp> acp;
    // Held by shared_ptr because the loop thread keeps its own references to the same objects.
    std::shared_ptr<std::atomic<bool>> prompt_active = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> pending_mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::uint64_t>> pending_prompt = std::make_shared<std::optional<std::uint64_t>>();
    std::thread loop;
};

VibeSession::VibeSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VibeSession::~VibeSession() {
    if (!impl_) return;
    // The loop ends with the agent's output; stopping the agent makes sure that happens.
    if (impl_->loop.joinable()) {
        impl_->acp->close();
        impl_->loop.join();
    }
}

// Performs the handshake in a fixed order: initialize, session/new, then the optional model
// choice. These calls wait for their own replies, so the loop thread starts after the last of
// them. Each may take up to 60s, and an early error returns before a thread exists.
Result<std::unique_ptr<VibeSession>> VibeSession::spawn(const fs::path& program, const StartOptions& options) {
    auto acp = Acp::spawn(program, {}, detect::clean_env(program), options.cwd);
    if (!acp) return std::unexpected(acp.error());
    auto conn = *acp;
    const auto secret_list = secrets(options.mcp_servers);
    // Message errors can quote text from the agent, so secrets are masked in them; other kinds are
    // returned unchanged.
    auto fail = [&](const Error& e) -> Result<std::unique_ptr<VibeSession>> {
        if (e.kind() == Error::Kind::Message) return std::unexpected(Error::message(redact(e.message(), secret_list)));
        return std::unexpected(e);
    };

    json init = {{"clientCapabilities", json::object()},
                 {"clientInfo", {{"name", "tarnwick"}, {"version", "0.1.0"}}},
                 {"protocolVersion", 1}};
    if (auto r = conn->call_with_timeout("initialize", init, 60s); !r) return fail(r.error());

    const json servers = mcp_servers_param(options.mcp_servers);
    auto created = conn->call_with_timeout(
        "session/new", json{{"cwd", common::utf8::lossy(options.cwd.native())}, {"mcpServers", servers}}, 60s);
    if (!created) return fail(created.error());
    const json* sid = member(*created, "sessionId");
    if (!sid || !sid->is_string()) return fail(Error::message("session/new gave no sessionId"));
    std::string model;
    if (const json* models = member(*created, "models")) model = string_member(*models, "currentModelId");

    if (options.model) {
        auto set = conn->call_with_timeout(
            "session/set_config_option",
            json{{"configId", "model"}, {"sessionId", sid->get<std::string>()}, {"value", *options.model}}, 60s);
        // A refused model choice does not stop the session: Started then reports the model that
        // session/new named.
        if (set) model = *options.model;
    }

    auto impl = std::make_unique<Impl>();
    impl->session_id = sid->get<std::string>();
    impl->acp = conn;
    auto [tx, rx] = common::channel<Update>();
    impl->updates.emplace(std::move(rx));

    auto loop = std::make_shared<Loop>();
    loop->acp = conn;
    loop->tx = std::move(tx);
    loop->servers = servers;
    loop->session_id = impl->session_id;
    loop->model = model;
    loop->vault = options.cwd;
    loop->secrets = secret_list;
    loop->prompt_active = impl->prompt_active;
    loop->pending_mu = impl->pending_mu;
    loop->pending_prompt = impl->pending_prompt;
    // The lambda holds its own reference, so the Loop lives as long as run does. Its fields are
    // filled before this point, as the new thread reads them without a lock.
    impl->loop = std::thread([loop] { loop->run(); });
    return std::unique_ptr<VibeSession>(new VibeSession(std::move(impl)));
}

// The id is reserved and stored before the request is sent. A response could otherwise reach the
// loop before the id is known, be taken for a foreign one, and leave the turn without an end.
Result<void> VibeSession::prompt(std::string_view text) {
    {
        std::lock_guard lock(*impl_->pending_mu);
        // Forgetting the previous id first keeps a late response to an earlier prompt from ending
        // the new turn.
        impl_->pending_prompt->reset();
    }
    impl_->prompt_active->store(true);
    const std::uint64_t id = impl_->acp->take_id();
    {
        std::lock_guard lock(*impl_->pending_mu);
        *impl_->pending_prompt = id;
    }
    json params = {{"prompt", json::array({{{"text", std::string(text)}, {"type", "text"}}})},
                   {"sessionId", impl_->session_id}};
    auto r = impl_->acp->send_request_with_id(id, "session/prompt", params);
    if (!r) {
        std::lock_guard lock(*impl_->pending_mu);
        // A request that was not sent gets no response, so its id is withdrawn and cancel finds
        // nothing to name.
        impl_->pending_prompt->reset();
    }
    return r;
}

// With no prompt running this succeeds and sends nothing. Otherwise it is a notification without a
// reply: the turn ends later, when the response to session/prompt reaches on_turn_end. The id is
// copied so that the lock is not held while sending.
Result<void> VibeSession::cancel() {
    if (!impl_->prompt_active->load()) return {};
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(*impl_->pending_mu);
        id = *impl_->pending_prompt;
    }
    if (!id) return {};
    return impl_->acp->send_notification("$/cancel_request", json{{"requestId", *id}});
}

std::optional<UpdateReceiver> VibeSession::take_updates() {
    auto r = std::move(impl_->updates);
    // Moving from an optional leaves it engaged, so without the reset a second call would return
    // an emptied receiver instead of no value.
    impl_->updates.reset();
    return r;
}

// Stops the agent but does not wait for the loop; the join is left to the destructor.
void VibeSession::close() { impl_->acp->close(); }

}  // namespace harness::vibe
