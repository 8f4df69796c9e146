/*
 * Pins what a Claude run is started with: the argument list, the settings JSON, the server config
 * file and the environment. args embeds settings as compact text and names a config file by path;
 * LaunchFiles::create writes such a file from the same StartOptions. The bearer token therefore
 * reaches the program through a file and not through the command line. Many expectations compare
 * positions, counts or whole strings, so adding an argument or a rule means updating the numbers
 * here.
 */
#include "harness/claude/launch.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include "common/fs.hpp"
#include "peers.hpp"

using namespace harness;
using namespace harness::claude;

namespace {

StartOptions one_server() {
    StartOptions o;
    o.cwd = "/v";
    o.mcp_servers["vault"] = {{"type", "http"},
                              {"url", "http://127.0.0.1:4000/mcp"},
                              {"headers", {{"Authorization", "Bearer secret-token"}}}};
    return o;
}

}  // namespace

TEST(ClaudeArgs, OnlyCwdAndOneServer) {
    auto a = args(one_server(), "/tmp/x/mcp.json");
    const std::vector<std::string> head = {"-p",
                                           "--input-format",
                                           "stream-json",
                                           "--output-format",
                                           "stream-json",
                                           "--verbose",
                                           "--include-partial-messages",
                                           "--restricted",
                                           "--permission-mode",
                                           "dontAsk",
                                           "--strict-mcp-config",
                                           "--tools",
                                           "Read,Write,Edit,Glob,Grep,Bash,Agent",
                                           "--mcp-config",
                                           "/tmp/x/mcp.json",
                                           "--settings"};
    ASSERT_EQ(a.size(), 17u);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 16), head);
    EXPECT_EQ(a[16], common::dump_compact(settings("/v", std::nullopt)));
    // Other local processes can usually read a command line, so the token must not appear in any
    // argument.
    for (const auto& s : a) EXPECT_EQ(s.find("secret-token"), std::string::npos) << s;
}

TEST(ClaudeArgs, OptionalPairsFollowTheSettings) {
    auto o = one_server();
    o.system_prompt_file = "/data/prompts/x.md";
    o.model = "sonnet";
    o.agents = R"({"artifact-designer":{"prompt":"p"}})";
    auto a = args(o, "/tmp/x/mcp.json");
    ASSERT_EQ(a.size(), 23u);
    const std::vector<std::string> tail = {"--append-system-prompt-file",
                                           "/data/prompts/x.md",
                                           "--model",
                                           "sonnet",
                                           "--agents",
                                           R"({"artifact-designer":{"prompt":"p"}})"};
    EXPECT_EQ(std::vector<std::string>(a.begin() + 17, a.end()), tail);

    o.system_prompt_file.reset();
    o.agents.reset();
    a = args(o, "/tmp/x/mcp.json");
    // Unset options leave no gap: 17 fixed arguments and one pair make 19, and --model moves up to
    // index 17.
    ASSERT_EQ(a.size(), 19u);
    EXPECT_EQ(a[17], "--model");
    EXPECT_EQ(a[18], "sonnet");
}

TEST(ClaudeArgs, ServerConfigGoesToAPrivateFile) {
    auto o = one_server();
    o.mcp_servers["another"] = {{"type", "http"}, {"url", "http://127.0.0.1:5000/mcp"}};
    std::filesystem::path dir;
    {
        // The inner scope ends the life of files, whose destruction removes the directory; a
        // caller must keep the object for as long as the config file is needed.
        auto files = LaunchFiles::create(o);
        ASSERT_TRUE(files.has_value()) << files.error().message();
        dir = files->dir();
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and leaves the permission bits: owner
        // only, here and for the file.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(files->mcp_config_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto text = common::read_file(files->mcp_config_file());
        ASSERT_TRUE(text.has_value());
        // Keys come out sorted, not in insertion order: another precedes vault, and headers
        // precedes type.
        EXPECT_EQ(
            *text,
            R"({"mcpServers":{"another":{"type":"http","url":"http://127.0.0.1:5000/mcp"},)"
            R"("vault":{"headers":{"Authorization":"Bearer secret-token"},"type":"http","url":"http://127.0.0.1:4000/mcp"}}})");
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(ClaudeSettings, RulesCountsAndOrder) {
    auto s = settings("/v", std::nullopt);
    EXPECT_FALSE(s.contains("hooks"));
    const auto& allow = s["permissions"]["allow"];
    const auto& deny = s["permissions"]["deny"];
    const auto& fs_ = s["sandbox"]["filesystem"];
    ASSERT_EQ(allow.size(), 6u);
    // The 61 rules are 4 fixed paths, 16 Read and 22 Edit patterns in lower and upper case, then 8
    // Read and 11 Edit patterns with per-letter classes. That is 8 extensions closed to reading
    // and 11 to editing, which also gives the sandbox counts: 16 for denyRead and 4 + 22 = 26 for
    // denyWrite.
    ASSERT_EQ(deny.size(), 61u);
    ASSERT_EQ(fs_["denyRead"].size(), 16u);
    ASSERT_EQ(fs_["denyWrite"].size(), 26u);

    // The x delimiter is needed because the rules contain a parenthesis followed by a quote, which
    // would end a plain raw string.
    EXPECT_EQ(allow, common::json::parse(
                         R"x(["Read","Glob","Grep","Edit(//v/**)","mcp__vault__*","Agent(artifact-designer)"])x"));
    struct Case {
        std::size_t index;  // deny rule, counted from 1
        const char* rule;
    };
    // The picked indexes include the edges of the rule groups, so a missing or misplaced entry
    // shifts at least one of them.
    const Case cases[] = {
        {1, "Edit(//v/.vault/**)"},
        {2, "Edit(//v/.claude/**)"},
        {3, "Edit(//v/exports/**)"},
        {4, "Edit(//v/CLAUDE.md)"},
        {5, "Read(//v/**/*.docx)"},
        {6, "Read(//v/**/*.DOCX)"},
        {20, "Read(//v/**/*.ODS)"},
        {21, "Edit(//v/**/*.docx)"},
        {42, "Edit(//v/**/*.XLTX)"},
        {43, "Read(//v/**/*.[dD][oO][cC][xX])"},
        {50, "Read(//v/**/*.[oO][dD][sS])"},
        {51, "Edit(//v/**/*.[dD][oO][cC][xX])"},
        {61, "Edit(//v/**/*.[xX][lL][tT][xX])"},
    };
    for (const auto& c : cases) EXPECT_EQ(deny[c.index - 1], c.rule) << c.index;
    // Permission rules write the root as //v, while sandbox paths keep the single slash.
    EXPECT_EQ(fs_["denyRead"][0], "/v/**/*.docx");
    EXPECT_EQ(fs_["denyWrite"][0], "/v/.vault");
    EXPECT_EQ(fs_["denyWrite"][3], "/v/CLAUDE.md");
    EXPECT_EQ(fs_["denyWrite"][4], "/v/**/*.docx");
    EXPECT_EQ(fs_["denyWrite"][25], "/v/**/*.XLTX");

    EXPECT_EQ(common::dump_compact(s["sandbox"]["network"]), R"({"allowedDomains":[],"strictAllowlist":true})");
    const std::string text = common::dump_compact(s);
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind(R"({"permissions":{"allow":)", 0), 0u);
    EXPECT_NE(text.find(R"("sandbox":{"allowUnsandboxedCommands":false,"autoAllowBashIfSandboxed":true,"enabled":true,)"
                        R"("failIfUnavailable":true,"filesystem":{"denyRead":)"),
              std::string::npos);
}

TEST(ClaudeSettings, HookEntryComesFirst) {
    auto text = common::dump_compact(settings("/v", std::string("/app/lodex hook frontmatter")));
    EXPECT_EQ(
        text.rfind(R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"/app/lodex hook frontmatter","type":"command"}],)"
                   R"("matcher":"Write|Edit|Bash"}]},"permissions":)",
                   0),
        0u)
        << text;
}

TEST(ClaudeEnv, PassesAShortListAndAFixedPath) {
    ::setenv("HOME", "/home/u", 1);
    ::unsetenv("LANG");
    ::setenv("AWS_SECRET_ACCESS_KEY", "x", 1);
    auto env = clean_env("/usr/local/bin/claude");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    std::map<std::string, std::string> m(env.begin(), env.end());
    // The program's own directory comes before the fixed list, and a repeat is kept:
    // /usr/local/bin appears twice.
    EXPECT_EQ(m["PATH"], "/usr/local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(m["HOME"], "/home/u");
    EXPECT_EQ(m["CLAUDE_CODE_DISABLE_AUTO_MEMORY"], "1");
    EXPECT_EQ(m["CLAUDE_CODE_DISABLE_BACKGROUND_TASKS"], "1");
    // Indexing a std::map would insert the missing key, so contains is used; an unset variable
    // must be left out, not passed as empty.
    EXPECT_FALSE(m.contains("LANG"));
    EXPECT_FALSE(m.contains("AWS_SECRET_ACCESS_KEY"));
    EXPECT_EQ(env.back().first, "CLAUDE_CODE_DISABLE_BACKGROUND_TASKS");
    EXPECT_EQ(env[env.size() - 3].first, "PATH");
}
