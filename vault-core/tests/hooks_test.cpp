/*
 * Checks the front matter test made at the end of an agent's turn. A turn marker under .vault
 * records when the turn began, and check_turn_frontmatter reports the markdown files modified
 * since then whose front matter is absent, invalid or incomplete. The tests write the marker
 * first, read its start back, and give files modification times relative to it, so nothing depends
 * on how fast the test runs. Without a marker there is nothing to report.
 */
#include "vault_core/hooks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_core;
namespace fs = std::filesystem;

namespace {
// Writes the file, then sets its times by hand; the order matters, since writing would move the
// modification time to now. Milliseconds are split into seconds and nanoseconds: 1500 becomes 1 s
// and 500,000,000 ns. mtime_ms must not be negative, or the nanosecond part would be too.
void write(const fs::path& root, const std::string& rel, const std::string& text, std::int64_t mtime_ms) {
    test_support::write_file(root / rel, text);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = mtime_ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
    ::utimensat(AT_FDCWD, (root / rel).c_str(), ts, 0);
}
}  // namespace

TEST(Hooks, ChecksOnlyMarkdownChangedDuringTheTurn) {
    test_support::TempDir tmp;
    const auto& root = tmp.path();
    fs::create_directories(root / ".vault");
    write(root, "a.md", "---\ntitle: x\n---\n", 0);
    EXPECT_TRUE(hooks::check_turn_frontmatter(root).empty());  // no turn open

    ASSERT_TRUE(hooks::write_turn_marker(root, {"S", "T"}));
    auto marker = hooks::read_turn_marker(root);
    ASSERT_TRUE(marker);
    // The marker's time lies one second before the start used here. So e.md, at start - 900, is
    // 100 ms after the marker and counts, while f.md, at start - 2000, is a second before it and
    // doesn't.
    const std::int64_t start = static_cast<std::int64_t>(marker->started_ms) + 1000;  // the turn's real start
    write(root, "a.md", "---\ntitle: x\n---\n", start);
    // Passes although created is empty and topics has no items: the keys must be there, not their
    // values.
    write(root, "b.md", "---\ntype: note\ncreated:\ntopics: []\n---\n", start);
    write(root, "c.md", "---\n- a\n- b\n---\n", start);
    write(root, "notes/CLAUDE.md", "no front matter", start);
    // The conventions file at the root is exempt, but one of the same name in notes/ is checked
    // like other markdown.
    write(root, "CLAUDE.md", "no front matter", start);
    write(root, "README.MD", "no front matter", start);
    write(root, "d.md", "---\nbad: [\n---\n", start);
    write(root, "e.md", "no front matter", start - 900);   // within the marker's margin
    write(root, "f.md", "no front matter", start - 2000);  // before the turn
    auto lines = hooks::check_turn_frontmatter(root);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "a.md: frontmatter missing type, created, topics");
    EXPECT_EQ(lines[1], "c.md: frontmatter is not valid YAML (frontmatter is not a YAML mapping)");
    EXPECT_TRUE(lines[2].starts_with("d.md: frontmatter is not valid YAML (yaml: ")) << lines[2];
    EXPECT_EQ(lines[3], "e.md: no frontmatter");
    EXPECT_EQ(lines[4], "notes/CLAUDE.md: no frontmatter");

    EXPECT_EQ(hooks::frontmatter_feedback({"x.md: no frontmatter", "y.md: no frontmatter"}),
              "Vault rule: every markdown file starts with YAML frontmatter containing type, created, topics (leave "
              "`id` out; the app assigns it). Fix these files now:\nx.md: no frontmatter\ny.md: no frontmatter");
    // The faulty files are still there with the same times; only the marker is gone.
    hooks::clear_turn_marker(root);
    EXPECT_TRUE(hooks::check_turn_frontmatter(root).empty());
}

// A vault large enough to be read by several threads: the files the agent changed without
// naming them are found in any folder, in path order.
TEST(Hooks, FindsEveryChangedFileOfALargeVault) {
    test_support::TempDir tmp;
    const auto& root = tmp.path();
    fs::create_directories(root / ".vault");
    ASSERT_TRUE(hooks::write_turn_marker(root, {"S", "T"}));
    const std::int64_t start = static_cast<std::int64_t>(hooks::read_turn_marker(root)->started_ms) + 1000;
    const std::string good = "---\ntype: note\ncreated: 2026-01-01\ntopics: []\n---\n";
    // Makes 2400 files without front matter, dated a minute before the turn, so a file wrongly
    // taken as changed would show up in the result.
    for (int d = 0; d < 60; ++d)
        for (int i = 0; i < 40; ++i)
            write(root, "area/f" + std::to_string(d) + "/n" + std::to_string(i) + ".md", "old", start - 60'000);
    write(root, "area/f7/n3.md", "rewritten", start);
    write(root, "area/f59/deep/new.md", "made", start);
    write(root, "area/f0/fine.md", good, start);
    write(root, "f/1.md", "made", start);
    write(root, "f-1.md", "made", start);
    write(root, ".vault/x.md", "the application's", start);
    EXPECT_EQ(hooks::check_turn_frontmatter(root),
              (std::vector<std::string>{"area/f59/deep/new.md: no frontmatter", "area/f7/n3.md: no frontmatter",
                                        "f-1.md: no frontmatter", "f/1.md: no frontmatter"}));
}
