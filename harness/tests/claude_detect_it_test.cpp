// Discovery and status checks against the stand-in program and small shell scripts.
#include "harness/claude/detect.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "harness/run.hpp"
#include "peers.hpp"

using namespace harness;
using namespace harness::claude;
using namespace harness_test;
using namespace std::chrono_literals;

namespace {

// Every test sets the variables it depends on; none may leak from the caller's environment.
struct CleanEnv : ::testing::Test {
    // Both variables steer discovery: one names the program, the other the shell to ask. Clearing
    // them first gives the tests the same starting point.
    void SetUp() override {
        ::unsetenv("TARNWICK_CLAUDE_BIN");
        ::unsetenv("SHELL");
    }
    void TearDown() override { SetUp(); }
    TempDir tmp;
};

nlohmann::json signed_in(const char* version) { return {{"version", version}}; }

}  // namespace

TEST_F(CleanEnv, RunReturnsAllOutputAndHonoursTheDeadline) {
    // One MiB is far more than a pipe usually buffers, so run must read while the child writes;
    // waiting for the exit first would stall until the deadline.
    auto big = run("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' a"}, {}, 10s);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->size(), 1048576u);

    EXPECT_EQ(run("/bin/sh", {"-c", "sleep 5"}, {}, 1s), std::nullopt);
    EXPECT_EQ(run("/bin/sh", {"-c", "echo out; exit 3"}, {}, 5s), std::nullopt);
    // Octal 377 is the byte 0xFF, which cannot occur in UTF-8; the run counts as failed despite
    // exit code 0.
    EXPECT_EQ(run("/bin/sh", {"-c", "printf '\\377'"}, {}, 5s), std::nullopt);
    EXPECT_EQ(run(tmp.path() / "missing", {}, {}, 5s), std::nullopt);
    // The child's shell expands the variable, which shows that the pairs reach it; the newline
    // from echo stays in the result.
    EXPECT_EQ(run("/bin/sh", {"-c", "echo \"$ONLY\""}, {{"ONLY", "this"}}, 5s), "this\n");
}

TEST_F(CleanEnv, NothingFoundWithoutProgramOrShell) {
    auto st = detect_status(tmp.path());
    EXPECT_EQ(
        common::dump_compact(*to_json(st)),
        R"({"id":"claude","binary":null,"version":null,"min_version":"2.1.308","auth":null,"problem":"not_found"})");
}

TEST_F(CleanEnv, OverrideNamesTheOnlyCandidate) {
    // A good program in a fixed place does not count while the override names a missing one.
    fake_claude(tmp.path() / ".local/bin/claude", signed_in("2.1.310"));
    ::setenv("TARNWICK_CLAUDE_BIN", (tmp.path() / "missing").c_str(), 1);
    EXPECT_EQ(detect_status(tmp.path()).problem, Problem::NotFound);

    ::setenv("TARNWICK_CLAUDE_BIN", fake_claude(tmp.path() / "claude", signed_in("2.1.310")).c_str(), 1);
    auto st = detect_status(tmp.path());
    EXPECT_EQ(common::dump_compact(*to_json(st)),
              R"({"id":"claude","binary":")" + (tmp.path() / "claude").string() +
                  R"(","version":"2.1.310","min_version":"2.1.308","auth":{"logged_in":true,"auth_method":"claude.ai",)"
                  R"("subscription_type":"max"},"problem":null})");
}

TEST_F(CleanEnv, VersionAndSignInDecideTheProblem) {
    struct Case {
        nlohmann::json scenario;
        std::optional<Problem> problem;
        bool has_auth;
    };
    // The minimum itself passes: 2.1.308 is accepted, 2.1.307 is not, and a version that is too
    // old leaves auth empty. A loggedIn that is not a boolean still yields auth but counts as
    // signed out, whereas a failing or unreadable auth reply yields none. Text before the number,
    // or a failing version call, makes the program count as not found.
    const Case cases[] = {
        {signed_in("2.1.308"), std::nullopt, true},
        {signed_in("2.1.307"), Problem::TooOld, false},
        {{{"version", "2.1.310"}, {"auth", {{"loggedIn", "yes"}}}}, Problem::NotSignedIn, true},
        {{{"version", "2.1.310"}, {"auth", {{"loggedIn", true}}}, {"auth_exit", 1}}, Problem::NotSignedIn, false},
        {{{"version", "2.1.310"}, {"auth", "not json"}}, Problem::NotSignedIn, false},
        {{{"version", "claude 2.1.310"}}, Problem::NotFound, false},
        {{{"version", "2.1.310"}, {"version_exit", 1}}, Problem::NotFound, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto bin = fake_claude(tmp.path() / ("claude" + std::to_string(n++)), c.scenario);
        auto st = check({bin});
        EXPECT_EQ(st.problem, c.problem) << c.scenario.dump();
        EXPECT_EQ(st.auth.has_value(), c.has_auth) << c.scenario.dump();
    }
}

TEST_F(CleanEnv, HighestVersionWinsAndTiesGoToTheLater) {
    auto a = fake_claude(tmp.path() / "a/claude", signed_in("2.1.310"));
    auto b = fake_claude(tmp.path() / "b/claude", signed_in("2.1.300"));
    auto c = fake_claude(tmp.path() / "c/claude", signed_in("2.1.310"));
    // Order matters only for equal versions: a and c are both 2.1.310, so whichever stands last
    // wins. The final case shows that b, at 2.1.300 below the minimum, is still reported when
    // nothing better answers.
    EXPECT_EQ(check({a, b}).binary, a);
    EXPECT_EQ(check({b, a}).binary, a);
    EXPECT_EQ(check({a, c}).binary, c);
    EXPECT_EQ(check({c, a}).binary, a);
    EXPECT_EQ(check({tmp.path() / "missing", b}).binary, b);
}

TEST_F(CleanEnv, LoginShellAddsANewPathOnce) {
    auto fixed = fake_claude(tmp.path() / ".claude/local/claude", signed_in("2.1.310"));
    auto other = fake_claude(tmp.path() / "elsewhere/claude", signed_in("2.1.310"));
    // Writes a fake shell that ignores its arguments and prints the text. The text lands inside
    // single quotes, so it must not contain one.
    auto shell_printing = [&](const std::string& text) {
        auto sh = tmp.path() / "shell";
        write_text(sh, "#!/bin/sh\necho '" + text + "'\n", std::filesystem::perms::owner_all);
        ::setenv("SHELL", sh.c_str(), 1);
    };
    EXPECT_EQ(find_binaries(tmp.path()), std::vector<std::filesystem::path>{fixed});

    // Padding is trimmed before comparing, so this path matches the fixed one and is not listed
    // twice.
    shell_printing("  " + fixed.string() + "  ");
    EXPECT_EQ(find_binaries(tmp.path()), std::vector<std::filesystem::path>{fixed});

    // A new path goes after the fixed one. As check prefers the later of equal versions, the
    // shell's choice wins such a tie.
    shell_printing(other.string());
    EXPECT_EQ(find_binaries(tmp.path()), (std::vector<std::filesystem::path>{fixed, other}));

    shell_printing("claude: aliased to claude --verbose");
    EXPECT_EQ(find_binaries(tmp.path()), std::vector<std::filesystem::path>{fixed});
}

TEST_F(CleanEnv, LoginStartsTheSignIn) {
    auto log = tmp.path() / "log.jsonl";
    auto bin = fake_claude(tmp.path() / "claude", {{"log", log.string()}});
    auto child = login(bin);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    EXPECT_TRUE(child->wait().success());
    auto lines = read_log(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["argv"], nlohmann::json({"auth", "login"}));

    // A program that cannot be started is reported by login itself, not by a later wait.
    EXPECT_FALSE(login(tmp.path() / "missing").has_value());
}
