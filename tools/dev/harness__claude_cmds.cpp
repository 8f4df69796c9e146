// lodex-dev harness status <agent>; lodex-dev claude session ...: a Claude Code session started
// with the options the application gives it, its updates printed one per line.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "harness/agent.hpp"
#include "harness/claude/detect.hpp"
#include "harness/claude/launch.hpp"
#include "harness/claude/session.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "session_updates.hpp"
#include "vault_mcp/server.hpp"

namespace {

using namespace std::chrono;
using namespace lodex_dev;

// An unset HOME gives an empty path, since building a path from a null pointer is not allowed.
std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

int status_cmd(const Args& args) {
    const char* usage = "usage: harness status claude|mistral";
    auto r = parse_args(args, exactly(2, usage));
    if (!r) return r.error();
    const Args& a = r->positionals;
    if (a[0] != "status") return usage_error(usage);
    // The agent's name is wrapped as a JSON string because the id is read from JSON. An unknown
    // name counts as a usage error, while a failed conversion of the detected status is an
    // ordinary failure.
    auto id = harness::harness_id_from_json(common::json(a[1]));
    if (!id) return usage_error(id.error());
    auto j = harness::to_json(harness::detect(*id, home()));
    if (!j) return fail(j.error());
    print_json(*j);
    return 0;
}

constexpr const char* kSessionUsage =
    "usage: claude session --cwd DIR --prompt TEXT [--prompt TEXT ...] [--turns N] [--cancel-after-ms N] "
    "[--serve-mcp] [--agents JSON|@FILE] [--prompt-file FILE] [--hook COMMAND] [--model ID]";

// A flag value, or the text of the file it names after "@".
std::optional<std::string> text_or_file(const std::string& v) {
    // "@agents.json" means the content of that file; text without a leading "@", the empty text
    // included, is returned as it is. Only the file form can therefore give nothing.
    if (v.empty() || v[0] != '@') return v;
    auto text = common::read_file(v.substr(1));
    if (!text) return std::nullopt;
    return *text;
}

int session_cmd(const Args& a) {
    auto r = parse_args(a, {.usage = kSessionUsage,
                            .options = {"--cwd", "--prompt", "--cancel-after-ms", "--turns", "--prompt-file", "--hook",
                                        "--model", "--agents"},
                            .switches = {"--serve-mcp"},
                            .min_positionals = 1,
                            .max_positionals = 1});
    if (!r) return r.error();
    const auto prompts = r->values("--prompt");
    const auto turns = r->number("--turns", 1);
    const auto cancel_ms = r->number("--cancel-after-ms", 0);
    // number() gives nothing only for a value that isn't a number, so the two null checks refuse
    // bad input and not missing options. `--turns 0` is refused by the range check. This must come
    // before the values are dereferenced below.
    if (r->positionals[0] != "session" || !r->has("--cwd") || prompts.empty() || !turns || *turns < 1 || !cancel_ms)
        return usage_error(kSessionUsage);
    harness::StartOptions opts;
    // Made absolute here, against this program's own working directory, so the paths mean the same
    // to a process started in another folder.
    opts.cwd = std::filesystem::absolute(*r->value("--cwd"));
    if (auto v = r->value("--prompt-file")) opts.system_prompt_file = std::filesystem::absolute(*v);
    opts.hook_command = r->value("--hook");
    opts.model = r->value("--model");
    if (auto v = r->value("--agents")) {
        auto text = text_or_file(*v);
        // Only an "@" value can fail to read, so dropping the first character leaves the file's
        // path.
        if (!text) return fail("could not read " + v->substr(1));
        // Parsed only to check it; the session gets the text as written.
        if (!common::parse(*text)) return usage_error("--agents is not JSON");
        opts.agents = *text;
    }
    std::optional<milliseconds> cancel_after;
    // Asks has() and not the number, because the fallback 0 would look like a request to cancel
    // after 0 ms. Empty means no cancelling.
    if (r->has("--cancel-after-ms")) cancel_after = milliseconds(*cancel_ms);

    // The vault's tool server under the name the application gives it; its calls are printed
    // as the application's tool observer reports them.
    std::optional<vault_mcp::VaultMcpServer> server;
    if (r->has("--serve-mcp")) {
        auto s = vault_mcp::VaultMcpServer::start_with_config(opts.cwd, std::nullopt, std::nullopt);
        if (!s) return fail(s.error());
        s->set_tool_observer([](const std::string& name, const common::json& input) {
            print_json(harness::to_json(harness::Update{harness::SubagentTool{"", name, input, false}}));
        });
        // The config has to be taken before the next line moves the server out of `s`, and before
        // the driver starts with these options.
        opts.mcp_servers["vault"] = s->mcp_config();
        server.emplace(std::move(*s));
    }

    auto status = harness::claude::detect_status(home());
    if (!status.binary) return fail("Claude Code was not found");
    harness::claude::ClaudeDriver driver(*status.binary);
    auto session = driver.start(opts);
    if (!session) return fail(session.error().message());
    // The update stream is taken once, before the first prompt, and every turn then reads from it.
    auto rx = (*session)->take_updates();
    int code = 0;
    // Each prompt is one turn; the last one is repeated until `turns` turns have run.
    const long total = std::max<long>(*turns, static_cast<long>(prompts.size()));
    for (long t = 0; t < total; ++t) {
        const std::string& prompt = prompts[std::min<std::size_t>(t, prompts.size() - 1)];
        if (auto r = (*session)->prompt(prompt); !r) {
            code = fail(r.error().message());
            break;
        }
        // When pump_turn returns false the remaining turns are dropped, but the exit code stays 0;
        // only a refused prompt sets it.
        if (!pump_turn(**session, *rx, cancel_after)) break;
    }
    (*session)->close();
    if (server) server->stop();
    return code;
}

Register status_reg("harness", "harness status claude|mistral", status_cmd);
// Skips the seven characters of "usage: ", so the command list shows the same text without that
// prefix.
Register session_reg("claude", kSessionUsage + 7, session_cmd);

}  // namespace
