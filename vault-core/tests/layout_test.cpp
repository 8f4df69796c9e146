/*
 * Pins the small rules other code builds on: which paths belong to the vault's content, how a path
 * is made relative to the root, the text of the conventions file, the form of ids and the wording
 * of errors. Most tests are tables of an input and its expected result, so a new rule is best
 * added as a row. The path rules work on text alone; the paths used here need not exist.
 */
#include "vault_core/layout.hpp"

#include <gtest/gtest.h>

#include "vault_core/error.hpp"
#include "vault_core/ids.hpp"

using namespace vault_core;

TEST(Layout, PathRules) {
    struct Case {
        const char* path;
        bool tracked;
    };
    // The reserved folders count only as the first part of a path, whole and in exact case:
    // .gitignore, .Vault/x and sub/.git/HEAD are tracked. Noise such as backups and lock files is
    // left out at any depth. A backslash separates parts too, so .vault\x is reserved while
    // a\.vault is not.
    const Case tracked[] = {
        {".git", false},
        {".vault/state.json", false},
        {".claude/agents/x.md", false},
        {".vibe", false},
        {".gitignore", true},
        {".Vault/x", true},
        {"sub/.git/HEAD", true},
        {"notes/.DS_Store", false},
        {"a/b.md~", false},
        {"a/.#b.md", false},
        {"a/~$c.docx", false},
        {R"(.vault\x)", false},
        {R"(a\.vault)", true},
        {"x.swp", false},
        {"ok.md", true},
    };
    for (const auto& c : tracked) EXPECT_EQ(layout::is_tracked(c.path), c.tracked) << c.path;

    struct Noise {
        const char* name;
        bool noise;
    };
    // Suffixes are matched by case and may be the entire name, as in "~" or ".tmp".
    const Noise noise[] = {{"", false},     {"a", false},   {"~", true},   {"A.TMP", false},
                           {"x.tmp", true}, {".tmp", true}, {".swx", true}};
    for (const auto& c : noise) EXPECT_EQ(layout::is_noise(c.name), c.noise) << c.name;

    // Here case is ignored, but the file must lie at the root. The noise field just holds the
    // expected answer.
    const Noise conventions[] = {
        {"Claude.MD", true}, {"AGENTS.md", true}, {"docs/claude.md", false}, {"claude.markdown", false}};
    for (const auto& c : conventions) EXPECT_EQ(layout::is_conventions_file(c.name), c.noise) << c.name;

    EXPECT_EQ(layout::rel_path("/v", "/v"), std::nullopt);
    EXPECT_EQ(layout::rel_path("/v", "/w/a.md"), std::nullopt);
    // A shared prefix is not enough; the root must end at a separator.
    EXPECT_EQ(layout::rel_path("/v", "/vx/a.md"), std::nullopt);
    EXPECT_EQ(layout::rel_path("/v", "/v/a/b.md"), "a/b.md");
    // ".." is kept as written, so a result is not proof that the path stays inside the root.
    EXPECT_EQ(layout::rel_path("/v/", "/v/a/../b.md"), "a/../b.md");
}

TEST(Layout, ConventionsText) {
    auto t = layout::conventions_md(".claude");
    // Counts line ends, so a line added to or removed from the template must be matched here.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 37);
    EXPECT_TRUE(t.ends_with("are the user's.\n"));
    EXPECT_NE(t.find("- Never touch `.vault/` or `.claude/`; they belong to the app.\n"), std::string::npos);
    EXPECT_NE(t.find("  inlined \xE2\x80\x94 never read `.claude/`).\n"), std::string::npos);
    EXPECT_TRUE(t.starts_with("---\nschema_version: 2\n---\n# Vault conventions\n\n"));
}

TEST(Ids, UlidTextAndTime) {
    auto id = ids::new_id_at(1'700'000'000'123);
    EXPECT_EQ(id.size(), 26u);
    // The alphabet leaves out I, L, O and U. The creation time is part of the id and can be read
    // back to the millisecond.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    EXPECT_EQ(ids::id_time_ms(id), 1'700'000'000'123u);
    EXPECT_NE(ids::new_id(), ids::new_id());
    EXPECT_EQ(ids::id_time_ms("01ARZ3NDEKTSV4RRFFQ69G5FAV"), 1469922850259u);
    EXPECT_EQ(ids::id_time_ms("not-an-id"), std::nullopt);
}

TEST(Error, DisplayTextsAndCauses) {
    struct Case {
        Error e;
        const char* text;
        bool cause;
    };
    // Only the io and git errors report a cause. invalid_note shows its text without a prefix, so
    // it must be a full sentence by itself.
    const Case cases[] = {
        {Error::io("disk full"), "io: disk full", true},
        {Error::not_a_vault("/tmp/x"), "not a vault (no .vault/state.json): /tmp/x", false},
        {Error::frontmatter_not_mapping(), "frontmatter is not a YAML mapping", false},
        {Error::turn_already_open("T1"), "a turn is already open: T1", false},
        {Error::no_open_turn(), "no turn is open", false},
        {Error::unknown_turn("T2"), "unknown turn: T2", false},
        {Error::unknown_doc("a.md"), "unknown document: a.md", false},
        {Error::invalid_note("A file can be at most 25 MB."), "A file can be at most 25 MB.", false},
        {Error::conflict("a.md"), "changed since it was opened: a.md", false},
        {Error::git("bad"), "git: bad", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.message(), c.text);
        EXPECT_EQ(c.e.has_cause(), c.cause) << c.text;
    }
    EXPECT_EQ(Error::unknown_doc("a.md").debug(), "UnknownDoc(\"a.md\")");
}
