// lodex-dev harness status <agent>; lodex-dev claude session ...: a Claude Code session started
// with the options the application gives it, its updates printed one per line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "harness/agent.hpp"
#include "harness/claude/detect.hpp"
#include "harness/claude/launch.hpp"
#include "harness/claude/session.hpp"
#include "vault_mcp/server.hpp"
#include "registry.hpp"

namespace {

using namespace std::chrono;
using lodex_dev::Args;

void print(const common::ojson& v) {
    std::printf("%s\n", common::dump_compact(v).c_str());
    std::fflush(stdout);
}

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

int status_cmd(const Args& a) {
    if (a.size() != 2 || a[0] != "status") return lodex_dev::usage_error("usage: harness status claude|mistral");
    auto id = harness::harness_id_from_json(common::json(a[1]));
    if (!id) return lodex_dev::usage_error(id.error());
    auto j = harness::to_json(harness::detect(*id, home()));
    if (!j) return lodex_dev::fail(j.error());
    print(*j);
    return 0;
}

// Prints updates until the turn ends (true) or the session's output ends (false); cancels once
// `cancel_after` has passed since the prompt.
bool pump_turn(harness::HarnessSession& s, harness::UpdateReceiver& rx, std::optional<milliseconds> cancel_after) {
    const auto sent = steady_clock::now();
    bool cancelled = false;
    for (;;) {
        milliseconds wait = milliseconds(500);
        if (cancel_after && !cancelled) {
            auto left = duration_cast<milliseconds>(sent + *cancel_after - steady_clock::now());
            if (left <= milliseconds(0)) {
                cancelled = true;
                if (auto r = s.cancel(); !r) lodex_dev::fail(r.error().text());
                continue;
            }
            wait = std::min(wait, left);
        }
        common::RecvStatus st;
        auto u = rx.recv_for(wait, &st);
        if (st == common::RecvStatus::Closed) return false;
        if (!u) continue;
        print(harness::to_json(*u));
        if (std::holds_alternative<harness::TurnEnd>(*u)) return true;
        if (std::holds_alternative<harness::Exited>(*u)) return false;
    }
}

constexpr const char* kSessionUsage =
    "usage: claude session --cwd DIR --prompt TEXT [--prompt TEXT ...] [--turns N] [--cancel-after-ms N] "
    "[--serve-mcp] [--agents JSON|@FILE] [--prompt-file FILE] [--hook COMMAND] [--model ID]";

// A flag value, or the text of the file it names after "@".
std::optional<std::string> text_or_file(const std::string& v) {
    if (v.empty() || v[0] != '@') return v;
    auto text = common::read_file(v.substr(1));
    if (!text) return std::nullopt;
    return *text;
}

int session_cmd(const Args& a) {
    if (a.empty() || a[0] != "session") return lodex_dev::usage_error(kSessionUsage);
    harness::StartOptions opts;
    std::vector<std::string> prompts;
    std::optional<milliseconds> cancel_after;
    int turns = 1;
    bool serve_mcp = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        const std::string& k = a[i];
        if (k == "--serve-mcp") {
            serve_mcp = true;
            continue;
        }
        if (i + 1 >= a.size()) return lodex_dev::usage_error(kSessionUsage);
        const std::string& v = a[++i];
        try {
            if (k == "--cwd") opts.cwd = std::filesystem::absolute(v);
            else if (k == "--prompt") prompts.push_back(v);
            else if (k == "--cancel-after-ms") cancel_after = milliseconds(std::stol(v));
            else if (k == "--turns") turns = std::stoi(v);
            else if (k == "--prompt-file") opts.system_prompt_file = std::filesystem::absolute(v);
            else if (k == "--hook") opts.hook_command = v;
            else if (k == "--model") opts.model = v;
            else if (k == "--agents") {
                auto text = text_or_file(v);
                if (!text) return lodex_dev::fail("could not read " + v.substr(1));
                if (!common::parse(*text)) return lodex_dev::usage_error("--agents is not JSON");
                opts.agents = *text;
            } else return lodex_dev::usage_error(kSessionUsage);
        } catch (const std::exception&) {
            return lodex_dev::usage_error(kSessionUsage);
        }
    }
    if (opts.cwd.empty() || prompts.empty() || turns < 1) return lodex_dev::usage_error(kSessionUsage);

    // The vault's tool server under the name the application gives it; its calls are printed
    // as the application's tool observer reports them.
    std::optional<vault_mcp::VaultMcpServer> server;
    if (serve_mcp) {
        auto s = vault_mcp::VaultMcpServer::start_with_config(opts.cwd, std::nullopt, std::nullopt);
        if (!s) return lodex_dev::fail(s.error());
        s->set_tool_observer([](const std::string& name, const common::json& input) {
            print(harness::to_json(harness::Update{harness::SubagentTool{"", name, input, false}}));
        });
        opts.mcp_servers["vault"] = s->mcp_config();
        server.emplace(std::move(*s));
    }

    auto status = harness::claude::detect_status(home());
    if (!status.binary) return lodex_dev::fail("Claude Code was not found");
    harness::claude::ClaudeDriver driver(*status.binary);
    auto session = driver.start(opts);
    if (!session) return lodex_dev::fail(session.error().text());
    auto rx = (*session)->take_updates();
    int code = 0;
    // Each prompt is one turn; the last one is repeated until `turns` turns have run.
    const int total = std::max<int>(turns, static_cast<int>(prompts.size()));
    for (int t = 0; t < total; ++t) {
        const std::string& prompt = prompts[std::min<std::size_t>(t, prompts.size() - 1)];
        if (auto r = (*session)->prompt(prompt); !r) {
            code = lodex_dev::fail(r.error().text());
            break;
        }
        if (!pump_turn(**session, *rx, cancel_after)) break;
    }
    (*session)->close();
    if (server) server->stop();
    return code;
}

lodex_dev::Register status_reg("harness", "harness status claude|mistral", status_cmd);
lodex_dev::Register session_reg("claude", kSessionUsage + 7, session_cmd);

}  // namespace
