// A stand-in for Mistral Vibe's ACP agent, for tests: JSON-RPC 2.0 lines on its standard streams,
// with Vibe's own habits (its permission option ids, its raw tool input as a JSON string).
//
// Behaviour comes from a scenario file named by `--scenario FILE`; without one it answers
// `initialize` and `session/new` and ends every prompt with one chunk and "end_turn".
// Scenario (JSON, every key optional):
//   "log": "/path/log.jsonl"        one JSON line per input line: {"in": value}, then {"eof": true}
//   "on_initialize": "answer" | "exit" | "silent"
//   "on_new": "answer" | "error" | "no_session_id"     ("error" quotes the first header value)
//   "model": "mistral-medium-latest"   the currentModelId that session/new reports
//   "refuse_set_config": false
//   "turns": [turn, ...]            the n-th prompt plays turns[n] (the last one repeats)
//   "exit_after_turns": N, "stderr_at_exit": N, "on_eof": "exit" | "ignore"
//   "version": "vibe-acp 3.1.0"     what `--version` prints (null: exits with status 1)
//   "new_extra": {...}              members added to the session/new result (configOptions ...)
//   "auth_methods": ["id", ...]     the authMethods that initialize offers
//   "auth_start": value             the result of a delegated sign-in's start
//   "auth_error": "text"            every authenticate fails with this message
//   "auth_wait_ms": N               a finishing authenticate (complete, plain) waits this long
// A turn is {"steps": [...], "stop_reason": "end_turn" (null: no stopReason), "error": "text"}.
// Steps (every string may hold "{token}", replaced by the first header value of session/new):
//   {"chunk": "text"}  {"thought": "text"}  {"usage": {"used": N, "size": N}}
//   {"tool_call": {...}}  {"tool_update": {...}}    an object "rawInput" is sent as a JSON string
//   {"update": {...}}                               any session update, as given
//   {"permission": {"toolCall": {...}, "options": [...]}}   asks and waits for the answer
//   {"request": {"method": "...", "params": ...}}   another client request, waits for the answer
//   {"sleep_ms": N}
//   {"wait_cancel": true}     waits for "$/cancel_request" or "session/cancel"; the turn then
//                             ends "cancelled" unless the turn names its own stop reason
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer_io.hpp"

namespace {

using json = nlohmann::json;

using peer::emit;
using peer::log;

json scenario = json::object();
peer::StdinLines input;
std::deque<json> queued;  // requests read while waiting for something else
std::string token;        // the first header value session/new carried
std::string session_id = "sess_fake_1";
long next_out_id = 100;
int turns_done = 0;
bool cancel_seen = false;

[[noreturn]] void finish(int code) { peer::exit_after_stderr_lines(code, scenario.value("stderr_at_exit", 0L)); }

// The next JSON input line (each line logged as read; other lines are passed over).
std::optional<json> read_msg(int timeout_ms) {
    while (auto line = input.read_line(timeout_ms)) {
        json v = json::parse(*line, nullptr, false);
        log({{"in", v.is_discarded() ? json(*line) : v}});
        if (!v.is_discarded()) return v;
    }
    return std::nullopt;
}

json subst(json v) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        for (auto at = s.find("{token}"); at != std::string::npos; at = s.find("{token}", at + token.size()))
            s.replace(at, 7, token);
        return s;
    }
    if (v.is_array() || v.is_object())
        for (auto& e : v) e = subst(e);
    return v;
}

void update(json u) {
    emit({{"jsonrpc", "2.0"},
          {"method", "session/update"},
          {"params", {{"sessionId", session_id}, {"update", std::move(u)}}}});
}

json tool_fields(json t, const char* kind) {
    t["sessionUpdate"] = kind;
    if (t.contains("rawInput") && t["rawInput"].is_object()) t["rawInput"] = t["rawInput"].dump();
    return t;
}

bool is_cancel(const json& m) {
    const std::string method = m.value("method", "");
    return !m.contains("id") && (method == "$/cancel_request" || method == "session/cancel");
}

// Sends a request to the client and waits for its answer; notifications seen meanwhile count.
void ask(const std::string& method, const json& params) {
    const long id = next_out_id++;
    emit({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    while (auto m = read_msg(30000)) {
        if (m->contains("method")) {
            if (is_cancel(*m))
                cancel_seen = true;
            else
                queued.push_back(*m);
            continue;
        }
        if (m->value("id", -1L) == id) return;
    }
}

std::vector<json> default_options() {
    return {{{"optionId", "allow_once"}, {"name", "Allow once"}, {"kind", "allow_once"}},
            {{"optionId", "allow_always"}, {"name", "Allow for remainder of this session"}, {"kind", "allow_always"}},
            {{"optionId", "allow_always_permanent"}, {"name", "Always allow"}, {"kind", "allow_always"}},
            {{"optionId", "reject_once"}, {"name", "Deny"}, {"kind", "reject_once"}}};
}

void play_prompt(const json& req) {
    const json turns = scenario.value("turns", json::array());
    json turn = turns.empty() ? json{{"steps", {{{"chunk", "Hello from the stand-in."}}}}}
                              : turns[std::min<std::size_t>(turns_done, turns.size() - 1)];
    turn = subst(turn);
    cancel_seen = false;
    for (const auto& step : turn.value("steps", json::array())) {
        if (step.contains("chunk")) {
            update(
                {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", step["chunk"]}}}});
        } else if (step.contains("thought")) {
            update(
                {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", step["thought"]}}}});
        } else if (step.contains("usage")) {
            json u = step["usage"];
            u["sessionUpdate"] = "usage_update";
            update(u);
        } else if (step.contains("tool_call")) {
            update(tool_fields(step["tool_call"], "tool_call"));
        } else if (step.contains("tool_update")) {
            update(tool_fields(step["tool_update"], "tool_call_update"));
        } else if (step.contains("update")) {
            update(step["update"]);
        } else if (step.contains("permission")) {
            json p = step["permission"];
            p["sessionId"] = session_id;
            if (p.contains("toolCall") && p["toolCall"].contains("rawInput") && p["toolCall"]["rawInput"].is_object())
                p["toolCall"]["rawInput"] = p["toolCall"]["rawInput"].dump();
            if (!p.contains("options")) p["options"] = default_options();
            ask("session/request_permission", p);
        } else if (step.contains("request")) {
            ask(step["request"].value("method", ""), step["request"].value("params", json::object()));
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<long>()));
        } else if (step.contains("wait_cancel")) {
            while (!cancel_seen) {
                auto m = read_msg(30000);
                if (!m) break;
                if (is_cancel(*m))
                    cancel_seen = true;
                else if (m->contains("method"))
                    queued.push_back(*m);
            }
        }
    }
    ++turns_done;
    if (turn.contains("error")) {
        emit({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"error", {{"code", -32603}, {"message", turn["error"]}}}});
        return;
    }
    json result = {{"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}}};
    json stop = turn.contains("stop_reason") ? turn["stop_reason"] : json(cancel_seen ? "cancelled" : "end_turn");
    if (!stop.is_null()) result["stopReason"] = stop;
    emit({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", result}});
}

void answer(const json& req, json result) {
    emit({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", std::move(result)}});
}

void fail(const json& req, const std::string& message) {
    emit({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"error", {{"code", -32603}, {"message", message}}}});
}

json auth_methods() {
    json out = json::array();
    for (const auto& id : scenario.value("auth_methods", json::array()))
        out.push_back({{"id", id}, {"name", id}, {"description", "Sign in with your browser"}});
    return out;
}

void authenticate(const json& req, const json& params) {
    if (scenario.contains("auth_error")) {
        fail(req, scenario.value("auth_error", ""));
        return;
    }
    const bool start = params.value("methodId", "") == "browser-auth-delegated" && params.contains("_meta") &&
                       params["_meta"].is_object() && params["_meta"].value("action", "") == "start";
    if (start) {
        answer(req, scenario.value(
                        "auth_start",
                        json{{"_meta",
                              {{"browser-auth-delegated",
                                {{"signInUrl", "https://auth.mistral.ai/signin?attempt=a1"}, {"attemptId", "a1"}}}}}}));
        return;
    }
    // The sign-in finishes in the browser: wait, still noticing the end of input.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(scenario.value("auth_wait_ms", 0L));
    while (std::chrono::steady_clock::now() < until && !input.ended()) {
        if (auto m = read_msg(50)) queued.push_back(*m);
    }
    if (input.ended()) return;
    answer(req, json::object());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--scenario") {
        scenario = peer::load_scenario(args[1]);
    }
    peer::log_path = scenario.value("log", "");
    for (const auto& a : args)
        if (a == "--version") {
            log({{"args", args}});
            if (scenario.contains("version") && scenario["version"].is_null()) return 1;
            std::printf("%s\n", scenario.value("version", "vibe-acp 3.1.0").c_str());
            return 0;
        }
    const long exit_after = scenario.value("exit_after_turns", -1L);

    for (;;) {
        std::optional<json> m;
        if (!queued.empty()) {
            m = queued.front();
            queued.pop_front();
        } else {
            m = read_msg(-1);
        }
        if (!m) break;
        if (!m->contains("method") || !m->contains("id")) continue;  // notifications, answers
        const std::string method = m->value("method", "");
        const json params = m->value("params", json::object());
        if (method == "initialize") {
            const std::string how = scenario.value("on_initialize", "answer");
            if (how == "exit") finish(3);
            if (how == "silent") continue;
            answer(*m, {{"protocolVersion", 1},
                        {"agentCapabilities",
                         {{"loadSession", true},
                          {"promptCapabilities", {{"audio", false}, {"embeddedContext", true}, {"image", true}}}}},
                        {"agentInfo", {{"name", "@mistralai/mistral-vibe"}, {"title", "Mistral Vibe"}}},
                        {"authMethods", auth_methods()}});
        } else if (method == "session/new") {
            if (params.contains("mcpServers") && params["mcpServers"].is_array())
                for (const auto& s : params["mcpServers"])
                    if (token.empty() && s.contains("headers") && s["headers"].is_array())
                        for (const auto& h : s["headers"])
                            if (token.empty() && h.contains("value") && h["value"].is_string()) token = h["value"];
            const std::string how = scenario.value("on_new", "answer");
            if (how == "error") {
                fail(*m, "could not reach MCP server with header " + token);
                continue;
            }
            json result = {{"models",
                            {{"currentModelId", scenario.value("model", "mistral-medium-latest")},
                             {"availableModels", json::array()}}}};
            if (how != "no_session_id") result["sessionId"] = session_id;
            if (scenario.contains("new_extra") && scenario["new_extra"].is_object())
                result.update(scenario["new_extra"]);
            answer(*m, result);
        } else if (method == "session/set_config_option") {
            if (scenario.value("refuse_set_config", false))
                fail(*m, "unknown config option");
            else
                answer(*m, {{"configOptions", json::array()}});
        } else if (method == "authenticate") {
            authenticate(*m, params);
        } else if (method == "session/prompt") {
            play_prompt(*m);
            if (exit_after >= 0 && turns_done >= exit_after) finish(0);
        } else {
            emit({{"jsonrpc", "2.0"},
                  {"id", (*m)["id"]},
                  {"error", {{"code", -32601}, {"message", "Method not found"}}}});
        }
    }
    if (scenario.value("on_eof", "exit") == "ignore")
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    finish(0);
}
