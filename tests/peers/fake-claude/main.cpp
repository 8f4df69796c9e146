// A stand-in for the Claude Code command line, for tests. It answers `--version`,
// `auth status` and `auth login`, and otherwise speaks stream-JSON on its standard streams.
//
// What it does comes from a scenario file named by `--scenario FILE` (the first two arguments);
// without one it is a signed-in 2.1.310 that answers every request with one short text turn.
// Scenario (JSON, every key optional):
//   "version": "2.1.310"          printed as "<version> (Claude Code)" by --version
//   "version_exit": 0
//   "auth": {...} | "text"         printed by `auth status` (an object as compact JSON)
//   "auth_exit": 0
//   "log": "/path/log.jsonl"       one JSON line per thing received: {"argv","cwd","env",
//                                  "mcp_config"} at start, {"stdin": line} per input line,
//                                  {"eof": true} at end of input
//   "turns": [turn, ...]           the n-th user line plays turns[n] (the last one repeats)
//   "exit_after_turns": N          exit by itself after N results
//   "on_eof": "exit" | "ignore"    "ignore" keeps running after the end of input
//   "stderr_at_exit": N            writes "stderr line 1" .. "stderr line N" before exiting
//   "start_failure": {...}         before reading any input, writes a result line with these
//                                  members over an error_during_execution one, then exits 1
// Like the real program, it announces its session (system/init) at the start of every request
// and reports the process's running cost in each result ("cost" of a turn, default 0.01).
// A turn is {"steps": [step, ...], "result": {...members of the result line...}, "cost": N,
// "after": [step, ...]} ("after" is played once the result is written); steps:
//   {"text": "...", "chunks": ["..", ".."], "usage": {...}}   text deltas, then the assistant line
//   {"tool_use": {"id","name","input"}, "usage": {...}}       an assistant line with a tool call
//   {"tool_result": {"id","content","is_error"}}              a user line with the tool's result
//   {"line": {...}}                                           any line, written as given
//   {"sleep_ms": N}
//   {"wait_interrupts": N}      reads input until N interrupt requests came (each answered)
//   {"mcp_call": {"id","server","tool","arguments"}}
//       an assistant line calling mcp__<server>__<tool>, then the call itself over HTTP on the
//       server named in --mcp-config (its URL and headers, bearer token included: initialize,
//       initialized, tools/call), then a user line with the tool's result text
//   {"write_file": {"id","path","content"}}
//       an assistant line calling Write with the absolute path, the file written (folders
//       made), then a user line with the result
//   {"delete_file": {"id","path"}}
//       an assistant line calling Bash with `rm` on the absolute path, the file removed, then
//       a user line with the (empty) result
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "peer_io.hpp"

extern char** environ;

namespace {

using json = nlohmann::json;

using peer::emit;
using peer::log;

json scenario = json::object();
std::deque<std::string> pending_input;  // user lines read while a turn waited
peer::StdinLines input;
int results_written = 0;
double total_cost = 0;

long get_int(const json& o, const char* key, long def) {
    auto it = o.find(key);
    return it != o.end() && it->is_number_integer() ? it->get<long>() : def;
}

[[noreturn]] void finish(int code) { peer::exit_after_stderr_lines(code, get_int(scenario, "stderr_at_exit", 0)); }

// Logs the line; answers an interrupt request. Returns the parsed line (null when not JSON).
json take(const std::string& line) {
    json v = json::parse(line, nullptr, false);
    log({{"stdin", v.is_discarded() ? json(line) : v}});
    if (v.is_discarded()) return nullptr;
    if (v.is_object() && v.value("type", "") == "control_request") {
        emit({{"type", "control_response"},
              {"response",
               {{"subtype", "success"}, {"request_id", v.value("request_id", "")}, {"response", json::object()}}}});
    }
    return v;
}

bool is_interrupt(const json& v) {
    return v.is_object() && v.value("type", "") == "control_request" && v.contains("request") &&
           v["request"].is_object() && v["request"].value("subtype", "") == "interrupt";
}

json mcp_servers_config;  // the "mcpServers" object of --mcp-config

struct HttpReply {
    int status = 0;
    std::string session;
    std::string body;
};

// One HTTP/1.1 POST on a fresh loopback connection; the reply read up to its Content-Length.
std::optional<HttpReply> http_post(const std::string& url, const json& headers, const std::string& session,
                                   const std::string& body) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    auto slash = url.find('/', prefix.size());
    const int port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    if (headers.is_object())
        for (const auto& [k, v] : headers.items())
            if (v.is_string()) req += k + ": " + v.get<std::string>() + "\r\n";
    if (!session.empty()) req += "Mcp-Session-Id: " + session + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t off = 0; off < req.size();) {
        ssize_t n = ::write(fd, req.data() + off, req.size() - off);
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        off += static_cast<std::size_t>(n);
    }
    std::string in;
    HttpReply reply;
    std::size_t want = std::string::npos, head_end = std::string::npos;
    for (;;) {
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            std::istringstream head(in.substr(0, head_end));
            std::string line, version;
            std::getline(head, line);
            std::istringstream(line) >> version >> reply.status;
            want = 0;
            while (std::getline(head, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon), value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                name = common::text::ascii_lower(name);
                if (name == "content-length") want = std::stoul(value);
                if (name == "mcp-session-id") reply.session = value;
            }
        }
        if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buf[8192];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (head_end == std::string::npos) return std::nullopt;
    reply.body = in.substr(head_end + 4);
    return reply;
}

// The JSON-RPC message of a reply body, plain or as server-sent events.
json rpc_message(const std::string& body) {
    json v = json::parse(body, nullptr, false);
    if (!v.is_discarded()) return v;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("data: ", 0) == 0) {
            json d = json::parse(line.substr(6), nullptr, false);
            if (!d.is_discarded()) return d;
        }
    return nullptr;
}

// Calls one tool on a configured MCP server; the result's text, or why it failed.
std::pair<std::string, bool> mcp_tool_call(const std::string& server, const std::string& tool, const json& args) {
    if (!mcp_servers_config.is_object() || !mcp_servers_config.contains(server))
        return {"no MCP server " + server, true};
    const json& cfg = mcp_servers_config[server];
    const std::string url = cfg.value("url", "");
    const json headers = cfg.value("headers", json::object());
    auto init = http_post(url, headers, "",
                          json{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "initialize"},
                               {"params",
                                {{"protocolVersion", "2025-06-18"},
                                 {"capabilities", json::object()},
                                 {"clientInfo", {{"name", "fake-claude"}, {"version", "1"}}}}}}
                              .dump());
    if (!init || init->status != 200)
        return {"initialize failed: " + (init ? std::to_string(init->status) : "no reply"), true};
    http_post(url, headers, init->session, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
    auto call = http_post(
        url, headers, init->session,
        json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
            .dump());
    if (!call) return {"tools/call failed: no reply", true};
    json msg = rpc_message(call->body);
    log({{"mcp_call", tool}, {"status", call->status}, {"reply", msg}});
    if (!msg.is_object() || !msg.contains("result")) return {"tools/call failed: " + call->body, true};
    const json& result = msg["result"];
    std::string text;
    if (result.contains("content") && result["content"].is_array())
        for (const auto& item : result["content"])
            if (item.is_object() && item.value("type", "") == "text") text += item.value("text", "");
    return {text, result.value("isError", false)};
}

void tool_result_line(const std::string& id, const std::string& text, bool is_error) {
    json block = {{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", is_error}, {"content", text}};
    emit({{"type", "user"},
          {"session_id", "fake-session-1"},
          {"parent_tool_use_id", nullptr},
          {"message", {{"role", "user"}, {"content", json::array({block})}}}});
}

const std::string kSession = "fake-session-1";

json assistant(json content, const json& step) {
    json msg = {{"id", "msg_fake"}, {"model", "claude-fake"}, {"role", "assistant"}, {"content", std::move(content)}};
    if (step.contains("usage")) msg["usage"] = step["usage"];
    return {{"type", "assistant"}, {"session_id", kSession}, {"parent_tool_use_id", nullptr}, {"message", msg}};
}

// A word for the shell: in single quotes, each quote inside written as '\''.
std::string single_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Plays the steps; returns the text they said.
std::string play_steps(const json& steps) {
    std::string said;
    for (const auto& step : steps) {
        if (step.contains("text")) {
            const std::string text = step["text"].get<std::string>();
            json chunks = step.contains("chunks") ? step["chunks"] : json::array({text});
            emit({{"type", "stream_event"},
                  {"session_id", kSession},
                  {"parent_tool_use_id", nullptr},
                  {"event", {{"type", "content_block_start"}, {"index", 0}}}});
            for (const auto& c : chunks)
                emit({{"type", "stream_event"},
                      {"session_id", kSession},
                      {"parent_tool_use_id", nullptr},
                      {"event",
                       {{"type", "content_block_delta"},
                        {"index", 0},
                        {"delta", {{"type", "text_delta"}, {"text", c}}}}}});
            emit(assistant(json::array({{{"type", "text"}, {"text", text}}}), step));
            said += text;
        } else if (step.contains("tool_use")) {
            const json& t = step["tool_use"];
            emit(assistant(json::array({{{"type", "tool_use"},
                                         {"id", t.value("id", "")},
                                         {"name", t.value("name", "")},
                                         {"input", t.value("input", json::object())}}}),
                           step));
        } else if (step.contains("tool_result")) {
            const json& t = step["tool_result"];
            json block = {
                {"type", "tool_result"}, {"tool_use_id", t.value("id", "")}, {"is_error", t.value("is_error", false)}};
            if (t.contains("content")) block["content"] = t["content"];
            emit({{"type", "user"},
                  {"session_id", kSession},
                  {"parent_tool_use_id", nullptr},
                  {"message", {{"role", "user"}, {"content", json::array({block})}}}});
        } else if (step.contains("mcp_call")) {
            const json& c = step["mcp_call"];
            const std::string server = c.value("server", "vault"), tool = c.value("tool", "");
            const json args = c.value("arguments", json::object());
            const std::string id = c.value("id", "toolu_mcp");
            emit(assistant(
                json::array(
                    {{{"type", "tool_use"}, {"id", id}, {"name", "mcp__" + server + "__" + tool}, {"input", args}}}),
                step));
            auto [text, failed] = mcp_tool_call(server, tool, args);
            tool_result_line(id, text, failed);
        } else if (step.contains("write_file")) {
            const json& w = step["write_file"];
            const std::string id = w.value("id", "toolu_write");
            const std::filesystem::path path = std::filesystem::current_path() / w.value("path", "");
            emit(assistant(
                json::array({{{"type", "tool_use"},
                              {"id", id},
                              {"name", "Write"},
                              {"input", {{"file_path", path.string()}, {"content", w.value("content", "")}}}}}),
                step));
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << w.value("content", "");
            tool_result_line(id, "File created successfully at: " + path.string(), false);
        } else if (step.contains("delete_file")) {
            const json& d = step["delete_file"];
            const std::string id = d.value("id", "toolu_delete");
            const std::filesystem::path path = std::filesystem::current_path() / d.value("path", "");
            emit(assistant(json::array({{{"type", "tool_use"},
                                         {"id", id},
                                         {"name", "Bash"},
                                         {"input",
                                          {{"command", "rm " + single_quoted(path.string())},
                                           {"description", "Remove " + d.value("path", "")}}}}}),
                           step));
            std::error_code ec;
            const bool removed = std::filesystem::remove(path, ec);
            tool_result_line(id, removed ? "" : "rm: cannot remove '" + path.string() + "': No such file or directory",
                             !removed);
        } else if (step.contains("line")) {
            emit(step["line"]);
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<long>()));
        } else if (step.contains("wait_interrupts")) {
            long want = step["wait_interrupts"].get<long>(), seen = 0;
            while (seen < want) {
                auto line = input.read_line(30000);
                if (!line) break;
                json v = take(*line);
                if (is_interrupt(v))
                    ++seen;
                else if (v.is_object() && v.value("type", "") == "user")
                    pending_input.push_back(*line);
            }
        }
    }
    return said;
}

void play_turn(const json& turn, const std::string& prompt) {
    const std::string said =
        play_steps(turn.contains("steps") ? turn["steps"] : json::array({json{{"text", "You said: " + prompt}}}));
    total_cost += turn.contains("cost") && turn["cost"].is_number() ? turn["cost"].get<double>() : 0.01;
    json result = {{"type", "result"},  {"subtype", "success"},         {"session_id", kSession},
                   {"is_error", false}, {"duration_ms", 1200},          {"num_turns", 1},
                   {"result", said},    {"total_cost_usd", total_cost}, {"permission_denials", json::array()}};
    if (turn.contains("result"))
        for (const auto& [k, v] : turn["result"].items()) result[k] = v;
    emit(result);
    ++results_written;
    if (turn.contains("after")) play_steps(turn["after"]);
}

json read_mcp_config(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--mcp-config") continue;
        json v = json::parse(args[i + 1], nullptr, false);
        if (!v.is_discarded()) return v;
        std::ifstream f(args[i + 1]);
        if (!f) return "unreadable: " + args[i + 1];
        std::stringstream ss;
        ss << f.rdbuf();
        return json::parse(ss.str(), nullptr, false).is_discarded() ? json(ss.str()) : json::parse(ss.str());
    }
    return nullptr;
}

int stream_json(const std::vector<std::string>& args) {
    const json mcp = read_mcp_config(args);
    if (mcp.is_object() && mcp.contains("mcpServers")) mcp_servers_config = mcp["mcpServers"];
    {
        json env = json::object();
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        char cwd[4096];
        log({{"argv", args}, {"cwd", ::getcwd(cwd, sizeof cwd) ? cwd : ""}, {"env", env}, {"mcp_config", mcp}});
    }
    if (scenario.contains("start_failure")) {
        json result = {{"type", "result"},       {"subtype", "error_during_execution"},
                       {"session_id", kSession}, {"is_error", true},
                       {"num_turns", 0},         {"total_cost_usd", 0},
                       {"errors", json::array()}};
        for (const auto& [k, v] : scenario["start_failure"].items()) result[k] = v;
        emit(result);
        finish(1);
    }
    const json turns = scenario.value("turns", json::array());
    const long exit_after = get_int(scenario, "exit_after_turns", -1);
    std::size_t turn_no = 0;
    for (;;) {
        std::optional<std::string> line;
        if (!pending_input.empty()) {
            line = pending_input.front();
            pending_input.pop_front();
        } else {
            line = input.read_line(-1);
            if (!line) break;
            take(*line);
        }
        json v = json::parse(*line, nullptr, false);
        if (v.is_discarded() || !v.is_object() || v.value("type", "") != "user") continue;
        {
            json servers = json::array();
            if (mcp.is_object() && mcp.contains("mcpServers") && mcp["mcpServers"].is_object())
                for (const auto& [name, cfg] : mcp["mcpServers"].items())
                    servers.push_back({{"name", name}, {"status", "connected"}});
            emit({{"type", "system"},
                  {"subtype", "init"},
                  {"session_id", kSession},
                  {"model", "claude-fake"},
                  {"tools", {"Read", "Write", "Edit", "Glob", "Grep", "Bash", "Agent"}},
                  {"mcp_servers", servers}});
        }
        std::string prompt;
        if (v.contains("message") && v["message"].is_object())
            prompt = common::string_member(v["message"], "content", "");
        json turn = turns.empty() ? json::object() : turns[std::min(turn_no, turns.size() - 1)];
        ++turn_no;
        play_turn(turn, prompt);
        if (exit_after >= 0 && results_written >= exit_after) finish(0);
    }
    if (common::string_member(scenario, "on_eof", "exit") == "ignore") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--scenario") {
        scenario = peer::load_scenario(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    peer::log_path = common::string_member(scenario, "log", "");

    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
        log({{"argv", args}});
        std::printf("%s (Claude Code)\n", common::string_member(scenario, "version", "2.1.310").c_str());
        return static_cast<int>(get_int(scenario, "version_exit", 0));
    }
    if (args.size() == 2 && args[0] == "auth" && args[1] == "status") {
        log({{"argv", args}});
        json auth =
            scenario.value("auth", json{{"loggedIn", true}, {"authMethod", "claude.ai"}, {"subscriptionType", "max"}});
        std::printf("%s\n", auth.is_string() ? auth.get<std::string>().c_str() : auth.dump().c_str());
        return static_cast<int>(get_int(scenario, "auth_exit", 0));
    }
    if (args.size() == 2 && args[0] == "auth" && args[1] == "login") {
        log({{"argv", args}});
        return 0;
    }
    return stream_json(args);
}
