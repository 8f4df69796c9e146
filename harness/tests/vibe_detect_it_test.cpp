/*
 * Checks how the agent program is found, how its version is judged and how a sign-in is
 * recognised, using small scripts as agent, login shell and keychain tool. detect_status picks
 * among the installed programs by version, holds the winner against the minimum version and only
 * then asks for the sign-in. That answer comes from a Mistral key or else from the providers in
 * config.toml, with keys looked up in the environment, .env and the keychain. The tests steer all
 * this through environment variables, which are shared by the whole process, and through files
 * below a temporary home.
 */
#include <gtest/gtest.h>

#include "harness/vibe/detect.hpp"
#include "vibe_support.hpp"

using namespace harness;
namespace vd = harness::vibe::detect;
namespace fs = std::filesystem;
using vibe_test::Env;
using vibe_test::fake_vibe;
using vibe_test::Listener;
using vibe_test::script;
using vibe_test::write_text;

namespace {

// No program named by the environment and no login shell to ask either.
struct Home : vibe_test::TempHome {
    Home() { env.set("TARNWICK_VIBE_BIN", std::nullopt).set("SHELL", std::nullopt); }
    fs::path agent(const std::string& rel, const std::string& version) const {
        return fake_vibe(dir.path() / rel, {{"version", version}});
    }
};

// A failed conversion returns its error text, so it shows up in the failed comparison instead of
// ending the test.
std::string status_json(const HarnessStatus& st) {
    auto j = to_json(st);
    return j ? common::dump_compact(*j) : j.error();
}

// A keychain tool that logs its arguments and lists an item (with its secret, as the real tool
// does) only for the service "vibe" and the account "OR_KEY".
fs::path keychain(const fs::path& dir) {
    // The lookup runs "search service vibe account OR_KEY", which makes the service $3 and the
    // account $5. The script exits with 0 whether or not it lists anything, so a caller has to
    // judge by the output. The log is appended to and collects every call.
    return script(dir / "keychain",
                  "echo \"$@\" >> '" + (dir / "keychain.log").string() +
                      "'\n"
                      "if [ \"$3\" = vibe ] && [ \"$5\" = OR_KEY ]; then\n"
                      "  printf '[/org/freedesktop/secrets/collection/login/1]\\nsecret = hunter2\\n'\n"
                      "fi\nexit 0\n");
}

}  // namespace

// Builds a new home for each case, runs detect_status once and compares the complete JSON, so an
// unexpected value in any field fails the case.
TEST(VibeDetect, ChoosesTheHighestVersionAndTheLaterOfEqualOnes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> agents;  // place below home, --version output
        std::string shell_answer;                                 // place the login shell names, or ""
        std::string bin_override;                                 // TARNWICK_VIBE_BIN, or ""
        std::string winner;                                       // place, or "" for not found
        std::string version;
    };
    // .local/bin is looked at before .vibe/bin, and the login shell's answer after both. With
    // 3.1.0 in two places the later one wins, but 3.2.0 in the earlier place beats 3.1.9. From
    // "Mistral Vibe ACP v3.0.1 (build 7)" only 3.0.1 is taken. A program that prints no number is
    // treated as if it were not there.
    const Case cases[] = {
        {"nothing anywhere", {}, "", "", "", ""},
        {"equal versions: the later place",
         {{".local/bin/vibe-acp", "3.1.0"}, {".vibe/bin/vibe-acp", "3.1.0"}},
         "",
         "",
         ".vibe/bin/vibe-acp",
         "3.1.0"},
        {"a higher version earlier",
         {{".local/bin/vibe-acp", "vibe-acp 3.2.0"}, {".vibe/bin/vibe-acp", "3.1.9"}},
         "",
         "",
         ".local/bin/vibe-acp",
         "3.2.0"},
        {"the login shell's answer comes last",
         {{".local/bin/vibe-acp", "3.1.0"}, {"elsewhere/vibe-acp", "3.1.0"}},
         "elsewhere/vibe-acp",
         "",
         "elsewhere/vibe-acp",
         "3.1.0"},
        {"a prefix before the number",
         {{".vibe/bin/vibe-acp", "Mistral Vibe ACP v3.0.1 (build 7)"}},
         "",
         "",
         ".vibe/bin/vibe-acp",
         "3.0.1"},
        {"no version at all", {{".vibe/bin/vibe-acp", "unknown"}}, "", "", "", ""},
        {"an override that is no program hides the installed one",
         {{".local/bin/vibe-acp", "3.1.0"}},
         "",
         "notes.txt",
         "",
         ""},
        {"an override is used alone",
         {{".local/bin/vibe-acp", "3.9.0"}, {"custom/vibe-acp", "3.0.0"}},
         "",
         "custom/vibe-acp",
         "custom/vibe-acp",
         "3.0.0"},
    };
    for (const auto& c : cases) {
        Home h;
        for (const auto& [place, version] : c.agents) h.agent(place, version);
        // The script prints two spaces before the path and a line break after it, so the answer
        // matches a file only once it is trimmed.
        if (!c.shell_answer.empty())
            h.env.set(
                "SHELL",
                script(h.dir.path() / "shell", "echo '  " + (h.dir.path() / c.shell_answer).string() + "'\n").string());
        // notes.txt exists but cannot be run. Detection then reports not_found and does not fall
        // back to the program in .local/bin.
        if (!c.bin_override.empty()) {
            write_text(h.dir.path() / "notes.txt", "not a program");
            h.env.set("TARNWICK_VIBE_BIN", (h.dir.path() / c.bin_override).string());
        }
        auto st = vd::detect_status(h.dir.path());
        // These are the values for a home without a usable program. An ordered_json keeps its keys
        // as inserted, so the comparison also fixes the order of the fields.
        nlohmann::ordered_json want = {{"id", "mistral"},        {"binary", nullptr}, {"version", nullptr},
                                       {"min_version", "3.0.0"}, {"auth", nullptr},   {"problem", "not_found"}};
        // These homes hold no key and no provider, so a program that is found always ends as
        // not_signed_in, with an auth object whose method is null.
        if (!c.winner.empty()) {
            want["binary"] = (h.dir.path() / c.winner).string();
            want["version"] = c.version;
            want["auth"] = {{"logged_in", false}, {"auth_method", nullptr}, {"subscription_type", nullptr}};
            want["problem"] = "not_signed_in";
        }
        EXPECT_EQ(status_json(st), want.dump()) << c.what;
    }
}

TEST(VibeDetect, LoginShellAnswerIsNotListedTwice) {
    Home h;
    auto local = h.agent(".local/bin/vibe-acp", "3.1.0");
    h.env.set("SHELL",
              script(h.dir.path() / "shell", "echo " + (h.dir.path() / ".local/bin/../bin/vibe-acp").string() + "\n")
                  .string());
    // The same file through another spelling is a different path: only an identical one is dropped.
    EXPECT_EQ(vd::find_binaries(h.dir.path()).size(), 2u);
    h.env.set("SHELL", script(h.dir.path() / "shell", "echo " + local.string() + "\n").string());
    EXPECT_EQ(vd::find_binaries(h.dir.path()), std::vector<fs::path>{local});
    EXPECT_EQ(vd::resolve_binary(h.dir.path()), local);
    // resolve_binary hands back the override without checking that the file exists; detect_status
    // is the one that reports a bad override as not_found.
    h.env.set("TARNWICK_VIBE_BIN", "/nowhere/vibe-acp");
    EXPECT_EQ(vd::resolve_binary(h.dir.path()), fs::path("/nowhere/vibe-acp"));
}

TEST(VibeDetect, TheVersionFloorComesBeforeTheSignIn) {
    struct Case {
        const char* version;
        const char* problem;
        bool auth_asked;
    };
    // 10.0.0 is here because versions must be compared as numbers: as text, "10" would sort before
    // "3" and look too old. 3.0.0 is the floor itself and passes.
    const Case cases[] = {{"2.9.9", "too_old", false}, {"3.0.0", nullptr, true}, {"10.0.0", nullptr, true}};
    for (const auto& c : cases) {
        Home h;
        // The key is set in every case, so a missing auth for 2.9.9 can only mean that the sign-in
        // was not looked at.
        h.env.set("MISTRAL_API_KEY", "k");
        h.agent(".vibe/bin/vibe-acp", c.version);
        auto st = vd::detect_status(h.dir.path());
        EXPECT_EQ(st.version, c.version);
        // Both sides become optional strings because a std::string cannot be built from the null
        // pointer that means no problem.
        EXPECT_EQ(st.problem ? std::optional<std::string>(std::string(to_text(*st.problem))) : std::nullopt,
                  c.problem ? std::optional<std::string>(c.problem) : std::nullopt)
            << c.version;
        EXPECT_EQ(st.auth.has_value(), c.auth_asked) << c.version;
        if (st.auth) {
            EXPECT_EQ(st.auth->auth_method, "mistral_api_key");
        }
    }
}

TEST(VibeDetect, CredentialPresenceOnlyCountsAKeyThatIsThere) {
    struct Case {
        const char* what;
        std::optional<std::string> env_value;
        std::string dot_env;
        // Unset lets the lookup reach the keychain. Any value turns that step off, even "0", since
        // what counts is that the variable is there.
        std::optional<std::string> no_keyring;
        std::string name;
        bool present;
    };
    // A line in .env counts only if it starts with the exact name and =, with something after it.
    // Leading spaces, "export" and a longer name such as MISTRAL_API_KEY_2 therefore do not match,
    // and an empty variable is no key either. OR_KEY is the one account the keychain script lists.
    const Case cases[] = {
        {"set in the environment", "k", "", "1", "MISTRAL_API_KEY", true},
        {"empty in the environment", "", "", "1", "MISTRAL_API_KEY", false},
        {"in .env", {}, "A=1\nMISTRAL_API_KEY=k\n", "1", "MISTRAL_API_KEY", true},
        {"in .env with CR LF", {}, "MISTRAL_API_KEY=k\r\n", "1", "MISTRAL_API_KEY", true},
        {"only the name and = in .env", {}, "MISTRAL_API_KEY=\n", "1", "MISTRAL_API_KEY", false},
        {"indented or exported in .env",
         {},
         " MISTRAL_API_KEY=k\nexport MISTRAL_API_KEY=k\n",
         "1",
         "MISTRAL_API_KEY",
         false},
        {"a longer name in .env", {}, "MISTRAL_API_KEY_2=k\n", "1", "MISTRAL_API_KEY", false},
        {"in the keychain under \"vibe\"", {}, "", {}, "OR_KEY", true},
        {"keychain skipped even when the switch is 0", {}, "", "0", "OR_KEY", false},
        {"the keychain lists nothing", {}, "", {}, "MISTRAL_API_KEY", false},
    };
    for (const auto& c : cases) {
        Home h;
        h.env.set("MISTRAL_API_KEY", c.env_value).set("TARNWICK_NO_KEYRING", c.no_keyring);
        // An empty dot_env means that no file is written at all.
        if (!c.dot_env.empty()) write_text(h.vibe() / ".env", c.dot_env);
        EXPECT_EQ(vd::credential_present(c.name, h.vibe(), keychain(h.dir.path())), c.present) << c.what;
    }
}

TEST(VibeDetect, KeychainIsAskedForEachServiceInTurnAndAMissingToolMeansNoKey) {
    Home h;
    h.env.set("TARNWICK_NO_KEYRING", std::nullopt);
    // OTHER_KEY is listed under neither service, so the lookup goes through both and the log shows
    // their order.
    EXPECT_FALSE(vd::credential_present("OTHER_KEY", h.vibe(), keychain(h.dir.path())));
    EXPECT_EQ(vibe_test::read_file(h.dir.path() / "keychain.log"),
              "search service ai.mistral.vibe account OTHER_KEY\nsearch service vibe account OTHER_KEY\n");
    // A tool that cannot be started gives a plain "no key" and not an error.
    EXPECT_FALSE(vd::credential_present("OR_KEY", h.vibe(), h.dir.path() / "no-such-tool"));
    // A tool that fails after listing something does not count either.
    auto failing = script(h.dir.path() / "failing", "echo '[/item]'\nexit 1\n");
    EXPECT_FALSE(vd::credential_present("OR_KEY", h.vibe(), failing));
}

TEST(VibeDetect, AuthStatusFromTheMistralKeyOrTheFirstQualifyingProvider) {
    // Has to live until the end of the test: the local endpoint counts as signed in only while
    // something accepts connections on its port.
    Listener open;
    int closed_port;
    {
        // Closing this listener at the end of the block leaves a real port number on which nothing
        // listens any more.
        Listener gone;
        closed_port = gone.port;
    }
    auto provider = [](std::string name, std::string base, std::string var) {
        return "[[providers]]\nname = \"" + name + "\"\napi_base = \"" + base + "\"\napi_key_env_var = \"" + var +
               "\"\n";
    };
    const std::string here = "http://127.0.0.1:" + std::to_string(open.port);
    struct Case {
        const char* what;
        std::string config;
        bool mistral_key;
        std::optional<std::string> method;
    };
    // A provider without a key variable qualifies when its address has a scheme and a port and
    // something listens there; it is reported as "local:" and its name. One with a key variable
    // needs that key and is reported as "provider:" and its name. A provider that fails does not
    // end the search: "lm" without a port is passed over, and "or" is chosen because the keychain
    // has OR_KEY.
    const Case cases[] = {
        {"the Mistral key wins", provider("lm", here + "/v1", ""), true, "mistral_api_key"},
        {"a local endpoint that listens", provider("lm", here + "/v1", ""), false, "local:lm"},
        {"no port: passed over for the next provider",
         provider("lm", "http://127.0.0.1/v1", "") + provider("or", "https://x/api", "OR_KEY"), false, "provider:or"},
        {"a closed port: passed over", provider("lm", "http://127.0.0.1:" + std::to_string(closed_port), ""), false,
         std::nullopt},
        {"no scheme separator: passed over", provider("lm", "127.0.0.1:" + std::to_string(open.port), ""), false,
         std::nullopt},
        {"a key variable with no key", provider("mx", "https://x", "MX_KEY"), false, std::nullopt},
        {"nothing configured", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        Home h;
        h.env.set("TARNWICK_NO_KEYRING", std::nullopt);  // OR_KEY is in the stand-in keychain only
        if (c.mistral_key) write_text(h.vibe() / ".env", "MISTRAL_API_KEY=k\n");
        write_text(h.vibe() / "config.toml", c.config);
        auto st = vd::auth_status(h.dir.path(), keychain(h.dir.path()));
        EXPECT_EQ(st.logged_in, c.method.has_value()) << c.what;
        EXPECT_EQ(st.auth_method, c.method) << c.what;
        EXPECT_EQ(st.subscription_type, std::nullopt);
    }
}

TEST(VibeDetect, CleanEnvKeepsOnlyThePassThroughListAndAFixedPath) {
    Env env;
    env.set("HOME", "/home/u").set("USER", "u").set("LOGNAME", std::nullopt).set("TMPDIR", std::nullopt);
    env.set("LANG", std::nullopt).set("SHELL", "/bin/zsh").set("MISTRAL_API_KEY", "secret");
    // Unset variables are left out instead of being passed on empty, and MISTRAL_API_KEY does not
    // get through. PATH starts with the program's own folder, here /usr/local/bin, which therefore
    // appears a second time in the fixed part.
    const common::EnvList want{
        {"HOME", "/home/u"},
        {"USER", "u"},
        {"SHELL", "/bin/zsh"},
        {"PATH", "/usr/local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};
    EXPECT_EQ(vd::clean_env("/usr/local/bin/vibe-acp"), want);
    // A bare name has no folder to put in front, so only the fixed part remains. back() works
    // because PATH is the last entry.
    EXPECT_EQ(vd::clean_env("vibe-acp").back().second,
              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}
