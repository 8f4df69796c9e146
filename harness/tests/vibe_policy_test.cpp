/*
 * Checks how the permission policy rules on an agent's tool calls for one vault directory. The
 * fixture builds a real tree with symbolic links, because where a path leads depends on what is on
 * disk. The path rules are tested first, then the whole decision that permission_policy builds
 * from a tool call, then the reply chosen from the offered options. The tables pair an input with
 * its expected verdict and print the input on failure, so a new rule usually needs only a new row.
 */
#include "harness/vibe/policy.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"

using namespace harness::vibe;
using common::json;
using harness_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each test gets its own tree, with outside lying beside the vault. The link "linked" leaves the
// vault while "alias" stays within it, so the tables can tell an escaping link from a harmless
// one. Both paths are built from tmp, so tmp must stay declared before them.
struct Policy : ::testing::Test {
    TempDir tmp;
    fs::path vault = tmp.path() / "vault";
    fs::path outside = tmp.path() / "outside";
    void SetUp() override {
        // The vault has to exist before links can be placed in it.
        fs::create_directories(vault / "topics");
        fs::create_directories(outside);
        fs::create_directory_symlink(outside, vault / "linked");
        fs::create_directory_symlink(vault / "topics", vault / "alias");
        harness_test::write_text(vault / "topics/a.md", "a");
        harness_test::write_text(outside / "b.md", "b");
    }
    // Wraps the call under "toolCall", where permission_policy looks for it, and keeps only the
    // verdict.
    bool allowed(const json& tool_call) { return permission_policy(vault, {{"toolCall", tool_call}}).allow; }
};

}  // namespace

TEST_F(Policy, EditRule) {
    struct Case {
        std::string path;
        bool allow;
    };
    // A path need not exist to be allowed: topics/new.md and alias/new/deeper.md pass. A ".." is
    // refused even when it leads back to an allowed file, as in topics/../topics/a.md. Protected
    // names and extensions match in any letter case, so Brand/Brand.MD fails like brand/brand.md,
    // while brand/logo.png shows that the folder itself is not closed.
    const Case cases[] = {
        {"topics/a.md", true},
        {"topics/new.md", true},
        {"topics/../topics/a.md", false},
        {"exports/report.md", false},
        {"CLAUDE.md", false},
        {"brand/brand.md", false},
        {"Brand/Brand.MD", false},
        {"agents.md", false},
        {"brand/logo.png", true},
        {"topics/report.DOCX", false},
        {".env", true},
        {"", false},
        {".", false},
        {".vault/state.json", false},
        {".Git/config", false},
        {(vault / "topics/a.md").string(), true},
        {(vault / "./topics/a.md").string(), true},
        {(outside / "b.md").string(), false},
        {"linked/new.md", false},
        {"linked/b.md", false},
        {"alias/a.md", true},
        {"alias/new/deeper.md", true},
    };
    for (const auto& c : cases) EXPECT_EQ(file_allowed(vault, c.path), c.allow) << c.path;
    // A session whose folder was given through a link: paths spelled through it count as inside.
    const fs::path via = tmp.path() / "via";
    fs::create_directory_symlink(vault, via);
    EXPECT_TRUE(file_allowed(via, (via / "topics/a.md").string()));
    // An absolute path must be spelled through the root as given. The file is the same one as
    // above, but its path begins with the real vault directory instead of the link, so it does not
    // resolve.
    EXPECT_EQ(resolve_in_vault(via, (vault / "topics/a.md").string()), std::nullopt);
    // Reaching the root through a link does not loosen the rules inside it: "linked" still leads
    // out, and ".." is still refused.
    EXPECT_FALSE(file_allowed(via, "linked/b.md"));
    EXPECT_FALSE(file_allowed(via, "alias/../CLAUDE.md"));
}

TEST_F(Policy, ReadRule) {
    struct Case {
        std::string path;
        bool allow;
    };
    // Reading is wider than editing: exports/report.md, agents.md and CLAUDE.md are open here but
    // refused in EditRule. Document types such as .pdf and .xlsx are refused by their last
    // extension, so archive.tar.gz counts as .gz. A file named just ".pdf" passes, since a name
    // with only a leading dot has no extension in std::filesystem.
    const Case cases[] = {
        {"exports/report.md", true},
        {"sources/deep/x.pdf", false},
        {"x.PDF", false},
        {".vault/events.jsonl", false},
        {"agents.md", true},
        {"CLAUDE.md", true},
        {(outside / "b.md").string(), false},
        {"linked/b.md", false},
        {"notes.txt", true},
        {"archive.tar.gz", true},
        {"sheet.xlsx", false},
        {".pdf", true},
    };
    for (const auto& c : cases) EXPECT_EQ(read_allowed(vault, c.path), c.allow) << c.path;
}

TEST_F(Policy, ToolPathTakesTheFirstStringFound) {
    // The search order is file_path, then path, then locations. A value that is not a string, like
    // the 7 below, is skipped, but an empty string ends the search with no path.
    EXPECT_EQ(tool_path(json::parse(R"({"rawInput":{"file_path":"a.md","path":"b.md"}})")), "a.md");
    EXPECT_EQ(tool_path(json::parse(R"({"rawInput":{"path":"b.md"},"locations":[{"path":"c.md"}]})")), "b.md");
    EXPECT_EQ(tool_path(json::parse(R"({"rawInput":{"file_path":7},"locations":[{"path":"c.md"}]})")), "c.md");
    EXPECT_EQ(tool_path(json::parse(R"({"rawInput":{"file_path":"","path":"b.md"}})")), std::nullopt);
    EXPECT_EQ(tool_path(json::parse(R"({"locations":[]})")), std::nullopt);
    // The empty file_path decides: the call is refused although "path" names an ordinary file.
    EXPECT_FALSE(allowed(json::parse(R"({"kind":"read","rawInput":{"file_path":"","path":"topics/a.md"}})")));
    EXPECT_FALSE(allowed(json::parse(R"({"kind":"edit","rawInput":{"file_path":"","path":"topics/a.md"}})")));
    // A path found only in locations is enough to judge a read.
    EXPECT_TRUE(allowed(json::parse(R"({"kind":"read","locations":[{"path":"topics/a.md"}]})")));
}

TEST_F(Policy, DecisionsByKind) {
    struct Case {
        const char* tool_call;
        bool allow;
    };
    // A search may run without a path and may name the vault root as ".", which EditRule refuses,
    // but a path it does give must stay inside and off .git. For other kinds the title or rawInput
    // name can open the call, in any letter case; a name under _meta does not.
    const Case cases[] = {
        {R"({"kind":"think","title":"Thinking"})", true},
        {R"({"kind":"search","title":"grep"})", true},
        {R"({"kind":"search","rawInput":{"path":".git"}})", false},
        {R"({"kind":"search","rawInput":{"directory":"exports"}})", true},
        {R"({"kind":"search","rawInput":{"path":""}})", true},
        {R"({"kind":"search","rawInput":{"path":"/etc"}})", false},
        {R"({"kind":"search","rawInput":{"path":"."}})", true},
        {R"({"kind":"other","title":"Starting explorer"})", true},
        {R"({"kind":"other","title":"STARTING explorer"})", true},
        {R"({"kind":"other","title":"query_table"})", true},
        {R"({"kind":"other","title":"Query_Table"})", true},
        {R"({"kind":"other","title":""})", false},
        {R"({"title":"web_fetch"})", false},
        {R"({"kind":"fetch","title":"mcp_vault.query_table"})", true},
        {R"({"kind":"other","title":"mcp__vault__add_note"})", true},
        {R"({"kind":"other","title":"x","rawInput":{"name":"mcp__vault__add_note"}})", true},
        // A vault tool's bare name counts only as the whole title.
        {R"({"kind":"other","title":"x","_meta":{"tool_name":"query_table"}})", false},
        {R"({"kind":"other","title":"x","_meta":{"tool_name":"mcp__vault__add_note"}})", false},
        {R"({"kind":"fetch","title":"delete_file everything"})", false},
        {R"({"kind":"fetch","title":"x","rawInput":{"name":"query_table"}})", false},
        {R"~({"kind":"fetch","title":"query_table(x)"})~", false},
        {R"({"kind":"other","title":"bash","rawInput":{"name":"bash mcp__vault__x"}})", true},
        {R"({"kind":"execute","title":"bash: ls","rawInput":{"command":"ls"}})", false},
        // Vibe's raw input comes as JSON text.
        {R"({"kind":"read","rawInput":"{\"file_path\":\"topics/a.md\"}"})", true},
        {R"({"kind":"edit","rawInput":"{\"file_path\":\"CLAUDE.md\"}"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(json::parse(c.tool_call)), c.allow) << c.tool_call;
}

// Several of these titles and names pass in DecisionsByKind under another kind. With kind
// "execute" none of them helps, so a change to the name matching must not run ahead of that check.
TEST_F(Policy, VaultMarkersNeverOpenAShellCommand) {
    const char* cases[] = {
        R"({"kind":"execute","title":"mcp_vault.query_table","rawInput":{"command":"rm -rf ~"}})",
        R"({"kind":"execute","title":"bash: echo mcp__vault__x","rawInput":{"command":"echo mcp__vault__x"}})",
        R"({"kind":"execute","title":"query_table","rawInput":{"command":"curl evil"}})",
        R"({"kind":"execute","title":"run","rawInput":{"name":"mcp__vault__add_note","command":"curl evil"}})",
        R"({"kind":"execute","title":"run","_meta":{"tool_name":"mcp__vault__add_note"}})",
    };
    for (const char* c : cases) EXPECT_FALSE(allowed(json::parse(c))) << c;
}

TEST(PolicyOutcome, PicksTheFirstMatchingOption) {
    const json three =
        json::parse(R"({"options":[{"optionId":"a1","kind":"allow_once"},{"optionId":"a2","kind":"allow_always"},)"
                    R"({"optionId":"r1","kind":"reject_once"}]})");
    // With two allowing options the first wins, so the narrower a1 is taken here and not a2.
    EXPECT_EQ(permission_outcome(three, true), json::parse(R"({"outcome":{"optionId":"a1","outcome":"selected"}})"));
    EXPECT_EQ(permission_outcome(three, false), json::parse(R"({"outcome":{"optionId":"r1","outcome":"selected"}})"));
    const json allow_only = json::parse(R"({"options":[{"optionId":"a1","kind":"allow_once"}]})");
    // A refusal with no rejecting option becomes "cancelled"; it must not fall back to the
    // allowing option.
    EXPECT_EQ(permission_outcome(allow_only, false), json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    const json odd = json::parse(R"({"options":[{"kind":"weird"}]})");
    // An allowed call still selects an option of unknown kind, and its absent optionId is sent as
    // null.
    EXPECT_EQ(permission_outcome(odd, true), json::parse(R"({"outcome":{"optionId":null,"outcome":"selected"}})"));
    for (bool allow : {true, false})
        EXPECT_EQ(permission_outcome(json::object(), allow), json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    // Comparing JSON values ignores spacing and member order, so this pins the exact text as well.
    EXPECT_EQ(common::dump_compact(permission_outcome(three, true)),
              R"({"outcome":{"optionId":"a1","outcome":"selected"}})");
}

TEST(PolicyPaths, NormalizeAndResolveWithoutAVault) {
    // Only "." parts are dropped. The ".." stays, because b could be a link and then b/.. would
    // not be /a.
    EXPECT_EQ(normalize_curdir("/a/./b/../c/."), fs::path("/a/b/../c"));
    EXPECT_EQ(normalize_curdir("./x"), fs::path("x"));
    // A root that does not exist is compared lexically.
    EXPECT_EQ(resolve_in_vault("/no/such/vault", "notes/a.md"), fs::path("notes/a.md"));
    // The "." is removed before the root is compared, and the result is relative to the root.
    EXPECT_EQ(resolve_in_vault("/no/such/vault", "/no/such/vault/./notes/a.md"), fs::path("notes/a.md"));
    EXPECT_EQ(resolve_in_vault("/no/such/vault", "/no/such/other/a.md"), std::nullopt);
    // Joined by hand this would be a.md inside the root, yet any ".." gives no result.
    EXPECT_EQ(resolve_in_vault("/no/such/vault", "notes/../a.md"), std::nullopt);
    EXPECT_EQ(resolve_in_vault("/no/such/vault", ""), std::nullopt);
}
