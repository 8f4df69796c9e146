/*
 * Runs the browser sign-in of Mistral Vibe against a scripted agent process. connect() starts the
 * agent and returns the connection with the sign-in methods it offers; sign_in() then asks it for
 * a URL, hands that to an opener callback and waits for the end, or falls back to the plain
 * method. The tests pass their own opener, so no browser starts, and they check the result, the
 * openings and, from the agent's log, the requests sent.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "harness/vibe/auth.hpp"
#include "vibe_support.hpp"

using namespace harness;
namespace auth = harness::vibe::auth;
namespace fs = std::filesystem;
using vibe_test::Env;
using vibe_test::fake_vibe;
using vibe_test::read_log;
using vibe_test::TempDir;

namespace {

// Compared word for word with the error of sign_in() when no browser method is left to try.
const char* kNoBrowser =
    "this Mistral Vibe offers no browser sign-in over ACP; run `vibe --setup` in Terminal and check again";

// Parameters of each logged request for one method, in order. The type check comes before value(),
// which throws on anything but an object. Each matching entry must have params, since [] on a
// const object requires the key to exist.
std::vector<nlohmann::json> calls(const fs::path& log, const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& e : read_log(log))
        if (e.contains("in") && e["in"].is_object() && e["in"].value("method", "") == method)
            out.push_back(e["in"]["params"]);
    return out;
}

}  // namespace

TEST(VibeSignInIt, DelegatedSignInOpensTheCheckedUrlAndWaitsForTheEnd) {
    TempDir d;
    Env env;
    env.set("DISPLAY", ":7").set("BROWSER", "firefox").set("MISTRAL_API_KEY", "never-passed");
    const fs::path log = d.path() / "agent.log", env_dump = d.path() / "env.txt";
    const fs::path agent = fake_vibe(
        d.path() / "real-acp", {{"log", log.string()}, {"auth_methods", {"browser-auth-delegated", "browser-auth"}}});
    // The wrapper dumps its environment before it becomes the agent, which shows what connect()
    // passed on.
    const fs::path wrapper =
        vibe_test::script(d.path() / "vibe-acp", "env > '" + env_dump.string() + "'\nexec '" + agent.string() + "'\n");

    auto conn = auth::connect(wrapper, d.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(conn->methods, (std::vector<std::string>{"browser-auth-delegated", "browser-auth"}));
    std::vector<std::string> opened;
    auto r = auth::sign_in(conn->acp, conn->methods, [&](const std::string& url) -> std::expected<void, std::string> {
        opened.push_back(url);
        return {};
    });
    conn->acp->close();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(opened, std::vector<std::string>{"https://auth.mistral.ai/signin?attempt=a1"});

    EXPECT_EQ(calls(log, "initialize").at(0),
              nlohmann::json::parse(R"({"clientCapabilities": {"_meta": {"browser-auth-delegated": true}},
                 "clientInfo": {"name": "tarnwick", "title": "tarnwick", "version": "0.1.0"}, "protocolVersion": 1})"));
    // The attempt id in the second request comes from the answer to the first, which ties the two
    // together.
    EXPECT_EQ(
        calls(log, "authenticate"),
        (std::vector<nlohmann::json>{
            nlohmann::json::parse(R"({"_meta": {"action": "start"}, "methodId": "browser-auth-delegated"})"),
            nlohmann::json::parse(
                R"({"_meta": {"action": "complete", "attemptId": "a1"}, "methodId": "browser-auth-delegated"})")}));
    const std::string seen = vibe_test::read_file(env_dump);
    EXPECT_NE(seen.find("DISPLAY=:7\n"), std::string::npos);
    EXPECT_NE(seen.find("BROWSER=firefox\n"), std::string::npos);
    // The value is searched for, not the name, so the key may not slip through under another
    // variable either.
    EXPECT_EQ(seen.find("never-passed"), std::string::npos);
}

TEST(VibeSignInIt, FallsBackOrRefusesAsTheAgentAndTheOpenerAllow) {
    const nlohmann::json no_url = {{"_meta", {{"browser-auth-delegated", {{"attemptId", "a1"}}}}}};
    const nlohmann::json bad_url = {
        {"_meta", {{"browser-auth-delegated", {{"signInUrl", "https://mistral.ai.evil.com/x"}, {"attemptId", "a1"}}}}}};
    struct Case {
        const char* what;
        std::vector<std::string> methods;
        nlohmann::json extra;  // scenario members
        bool opener_works;
        std::optional<std::string> error;
        std::vector<std::string> auth_calls;  // "start", "complete" or "plain", in order
        // Counts attempts to open, so a failing opener still counts as 1.
        std::size_t opened;
    };
    // A missing URL or a failed opener moves on to the plain method if the agent offers it. A URL
    // on a wrong host ends the sign-in instead, even though the plain method is there.
    const Case cases[] = {
        {"no sign-in URL: the plain method",
         {"browser-auth-delegated", "browser-auth"},
         {{"auth_start", no_url}},
         true,
         std::nullopt,
         {"start", "plain"},
         0},
        {"the browser cannot be opened: the plain method",
         {"browser-auth-delegated", "browser-auth"},
         {},
         false,
         std::nullopt,
         {"start", "plain"},
         1},
        {"the browser cannot be opened and there is no plain method",
         {"browser-auth-delegated"},
         {},
         false,
         kNoBrowser,
         {"start"},
         1},
        {"no browser method at all", {"api-key"}, {}, true, kNoBrowser, {}, 0},
        {"an untrusted URL is never opened",
         {"browser-auth-delegated", "browser-auth"},
         {{"auth_start", bad_url}},
         true,
         "refusing sign-in URL for untrusted host: mistral.ai.evil.com",
         {"start"},
         0},
        {"the agent refuses",
         {"browser-auth"},
         {{"auth_error", "Authentication failed"}},
         true,
         "Authentication failed",
         {"plain"},
         0},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path log = d.path() / "agent.log";
        nlohmann::json scenario = {{"log", log.string()}, {"auth_methods", c.methods}};
        // Rows without extra members hold json null, which update() would reject.
        if (c.extra.is_object()) scenario.update(c.extra);
        auto conn = auth::connect(fake_vibe(d.path() / "vibe-acp", scenario), d.path());
        ASSERT_TRUE(conn) << conn.error();
        std::size_t opened = 0;
        auto r = auth::sign_in(conn->acp, conn->methods, [&](const std::string&) -> std::expected<void, std::string> {
            ++opened;
            if (c.opener_works) return {};
            return std::unexpected("no browser");
        });
        conn->acp->close();
        // Success maps to no error, so one comparison covers both outcomes.
        EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error()), c.error) << c.what;
        std::vector<std::string> seen;
        // Delegated requests carry an action in _meta, plain ones have only the method id.
        // Anything else becomes "?", which matches no row.
        for (const auto& p : calls(log, "authenticate"))
            seen.push_back(p.contains("_meta")                         ? p["_meta"].value("action", "?")
                           : p.value("methodId", "") == "browser-auth" ? "plain"
                                                                       : "?");
        EXPECT_EQ(seen, c.auth_calls) << c.what;
        EXPECT_EQ(opened, c.opened) << c.what;
    }
}

TEST(VibeSignInIt, ConnectFailuresAndACancelledWaitEndWithASentence) {
    TempDir d;
    auto missing = auth::connect(d.path() / "missing", d.path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("io: ")) << missing.error();

    auto gone = auth::connect(fake_vibe(d.path() / "gone", {{"on_initialize", "exit"}}), d.path());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "vibe-acp didn\u2019t answer initialize: initialize: agent exited (code None)");

    // The user cancels while the agent waits for the browser: closing the connection ends it.
    auto conn = auth::connect(
        fake_vibe(d.path() / "slow", {{"auth_methods", {"browser-auth-delegated"}}, {"auth_wait_ms", 600000}}),
        d.path());
    ASSERT_TRUE(conn) << conn.error();
    std::promise<void> opened;
    // A default expected holds success, so the check for failure below proves that the worker
    // stored an error.
    std::expected<void, std::string> result;
    std::thread worker([&] {
        result = auth::sign_in(conn->acp, conn->methods, [&](const std::string&) -> std::expected<void, std::string> {
            // A promise can be set once; a second call of the opener would throw.
            opened.set_value();
            return {};
        });
    });
    // Waits until the opener has run, so that the close hits a sign-in in progress and not one
    // that has yet to start.
    opened.get_future().wait();
    conn->acp->close();
    // Joined before result is read, as the worker writes it without a lock.
    worker.join();
    ASSERT_FALSE(result);
    // The wait ends either on the agent's exit or on the closed connection, whichever is seen first.
    EXPECT_TRUE(result.error() == "the session has exited" || result.error().starts_with("authenticate: agent exited"))
        << result.error();
}
