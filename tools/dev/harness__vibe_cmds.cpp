// lodex-dev vibe session ...; lodex-dev vibe policy ROOT; lodex-dev vibe models, default-model,
// set-active, add-models, set-env, trust, sign-in, validate-url
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "args.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "harness/agent.hpp"
#include "harness/vibe/auth.hpp"
#include "harness/vibe/detect.hpp"
#include "harness/vibe/models.hpp"
#include "harness/vibe/policy.hpp"
#include "harness/vibe/session.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "session_updates.hpp"

namespace {

using namespace std::chrono;
using namespace lodex_dev;

// Exit codes: 2 for bad arguments, 1 when the agent can't be started or the prompt can't be sent,
// and 0 once pump_turn stops, whether the turn ended or the agent's output did.
int session_cmd(const Args& a) {
    const char* usage = "usage: vibe session --bin PATH --cwd DIR --prompt TEXT [--mcp JSON] [--cancel-after-ms N]";
    // The word "session" is still at the front of `a`, so it is the one positional allowed here.
    auto r = parse_args(a, {.usage = usage,
                            .options = {"--bin", "--cwd", "--prompt", "--mcp", "--cancel-after-ms"},
                            .required = {"--prompt"},
                            .min_positionals = 1,
                            .max_positionals = 1});
    if (!r) return r.error();
    // An absent option gives 0, while text such as "5x" gives nothing and ends in the usage error
    // below.
    const auto cancel_ms = r->number("--cancel-after-ms", 0);
    if (!r->has("--bin") || !r->has("--cwd") || !cancel_ms) return usage_error(usage);
    harness::StartOptions opts;
    opts.cwd = std::filesystem::absolute(*r->value("--cwd"));
    for (const auto& v : r->values("--mcp")) {
        auto servers = common::parse(v);
        if (!servers || !servers->is_object()) return usage_error("--mcp takes a JSON object of servers by name");
        // Repeated --mcp options merge by server name and a later one wins: {"x":1} and then
        // {"x":2,"y":3} leave x as 2 and y as 3.
        for (const auto& [name, cfg] : servers->items()) opts.mcp_servers[name] = cfg;
    }
    std::optional<milliseconds> cancel_after;
    // Tested with `has` because 0 is a real value: "--cancel-after-ms 0" cancels at once, while
    // leaving the option out never cancels.
    if (r->has("--cancel-after-ms")) cancel_after = milliseconds(*cancel_ms);

    auto session = harness::vibe::VibeSession::spawn(std::filesystem::absolute(*r->value("--bin")), opts);
    if (!session) return fail(session.error().message());
    // Taken before the prompt is sent, so the receiver is in hand when the first update of the
    // turn arrives.
    auto rx = *(*session)->take_updates();
    if (auto prompted = (*session)->prompt(*r->value("--prompt")); !prompted) {
        (*session)->close();
        return fail(prompted.error().message());
    }
    // Waits at most 500 ms at a time, less when the cancel time is nearer: with 1200 and no
    // updates it waits about 500, 500 and 200 ms, then cancels and goes on reading until the turn
    // or the output ends.
    pump_turn(**session, rx, cancel_after);
    (*session)->close();
    return 0;
}

// Answers each request before reading the next, and the flushed verdict lets a caller wait for it.
// The first line that isn't JSON ends the run with 1; verdicts already printed stand.
int policy_cmd(const Args& a) {
    auto r = parse_args(a, exactly(2, "usage: vibe policy ROOT  (permission-request params as JSON lines on stdin)"));
    if (!r) return r.error();
    const std::filesystem::path root = r->positionals[1];
    for (std::string line; std::getline(std::cin, line);) {
        // Blank lines get no verdict, nor does the lone "\r" of an empty CRLF line, so verdicts
        // pair with the non-blank lines in order.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto params = common::parse(line);
        if (!params) return fail("not JSON: " + line);
        print_line(harness::vibe::permission_policy(root, *params).allow ? "allow" : "deny");
    }
    return 0;
}

// An unset HOME gives an empty path, since a path can't be built from a null pointer.
std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

common::ojson choice_json(const harness::ModelChoice& c) { return harness::to_json(c); }

int done(const harness::Result<void>& r) {
    if (!r) return fail(r.error().message());
    print_json(common::ojson{{"ok", true}});
    return 0;
}

// The Vibe configuration, model and sign-in commands; nothing when `a` is none of them.
std::optional<int> config_cmd(const Args& a) {
    namespace vd = harness::vibe::detect;
    // Needs at least one argument, which vibe_cmd checks before calling. Each branch below tests
    // the argument count along with the word, so "models extra" matches none and ends in the usage
    // text.
    const std::string& k = a[0];
    if (k == "models" && a.size() == 1) {
        // Starts as an array so that an empty model list prints as [] and not null.
        common::ojson list = common::ojson::array();
        for (const auto& c :
             harness::driver(harness::HarnessId::Mistral, vd::resolve_binary(home()).value_or(""))->models())
            list.push_back(choice_json(c));
        print_json(list);
        return 0;
    }
    if (k == "default-model" && a.size() == 1) {
        // A binary that isn't found is no error here: the driver is made with an empty path, and
        // having no default model prints null.
        auto c = harness::driver(harness::HarnessId::Mistral, vd::resolve_binary(home()).value_or(""))->default_model();
        print_json(c ? choice_json(*c) : common::ojson(nullptr));
        return 0;
    }
    if (k == "set-active" && a.size() == 2)
        return done(vd::set_active_model(home(), a[1] == "--none" ? std::nullopt : std::optional<std::string>(a[1])));
    if (k == "add-models" && a.size() >= 3)
        return done(vd::add_models(home(), a[1], std::vector<std::string>(a.begin() + 2, a.end())));
    if (k == "set-env" && a.size() == 2) {
        // The value comes on standard input so that it never shows in a process list.
        std::string value((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        // Takes off one line ending at most: "abc\r\n" becomes "abc", but "abc\n\n" keeps one
        // "\n".
        if (value.ends_with("\n")) value.pop_back();
        if (value.ends_with("\r")) value.pop_back();
        return done(vd::set_env_key(home(), a[1], value));
    }
    if (k == "trust" && a.size() == 2) return done(vd::trust_folder(home(), std::filesystem::absolute(a[1])));
    if (k == "validate-url" && a.size() == 2) {
        auto r = harness::vibe::auth::validate_sign_in_url(a[1]);
        // A refused URL is still a result, so it goes to stdout as JSON with its reason; only the
        // exit code 1 marks it as refused.
        print_json(r ? common::ojson{{"ok", true}} : common::ojson{{"ok", false}, {"error", r.error()}});
        return r ? 0 : 1;
    }
    if (k == "sign-in" && a.size() == 3 && a[1] == "--opener") {
        auto program = vd::resolve_binary(home());
        if (!program) return fail("Mistral Vibe was not found");
        std::error_code ec;
        auto conn = harness::vibe::auth::connect(*program, std::filesystem::temp_directory_path(ec));
        if (!conn) return fail(conn.error());
        const std::string opener = a[2];
        auto r = harness::vibe::auth::sign_in(conn->acp, conn->methods,
                                              [&](const std::string& url) -> std::expected<void, std::string> {
                                                  common::Command cmd;
                                                  cmd.program = opener;
                                                  cmd.args = {url};
                                                  cmd.inherit_env = true;
                                                  // The opener must hand the URL over and exit with
                                                  // success within 30 seconds; one that stays in the
                                                  // foreground longer counts as failed.
                                                  auto out = common::run(cmd, std::chrono::seconds(30));
                                                  if (!out) return std::unexpected(out.error());
                                                  if (out->timed_out || !out->status.success())
                                                      return std::unexpected("the URL opener failed");
                                                  return {};
                                              });
        // Closed before the result is looked at, so a failed sign-in also ends the connection.
        conn->acp->close();
        if (!r) return fail(r.error());
        print_json(common::ojson{{"ok", true}});
        return 0;
    }
    return std::nullopt;
}

// A plain pointer to a literal is set before any constructor runs, so vibe_reg below can read it
// while it is being built.
const char* kConfigUsage =
    "vibe models | vibe default-model | vibe set-active ID|--none | vibe add-models PROVIDER ID... | "
    "vibe set-env KEY (value on stdin) | vibe trust DIR | vibe sign-in --opener CMD | vibe validate-url URL";

int vibe_cmd(const Args& a) {
    if (!a.empty() && a[0] == "session") return session_cmd(a);
    if (!a.empty() && a[0] == "policy") return policy_cmd(a);
    // An empty result means the word wasn't recognised, which differs from a command that ran and
    // returned 0.
    if (!a.empty())
        if (auto r = config_cmd(a)) return *r;
    return usage_error(std::string("usage: vibe session ... | vibe policy ROOT | ") + kConfigUsage);
}

Register vibe_reg("vibe",
                  "vibe session --bin PATH --cwd DIR --prompt TEXT [--mcp JSON] [--cancel-after-ms N] | "
                  "vibe policy ROOT | " +
                      std::string(kConfigUsage),
                  vibe_cmd);

}  // namespace
