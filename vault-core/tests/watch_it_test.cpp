#include "vault_core/watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

using namespace vault_core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
struct Fixture {
    test_support::TempDir tmp;
    fs::path root = fs::canonical(tmp.path());
    Fixture() {
        for (const char* d : {"sources", ".vault", ".git"}) fs::create_directories(root / d);
    }
    void write(const std::string& rel, const std::string& text = "x") { test_support::write_file(root / rel, text); }
};
using Batch = std::vector<std::string>;
}  // namespace

TEST(Watcher, BurstsBecomeSortedTrackedBatches) {
    Fixture f;
    auto w = watch::Watcher::start(f.root, 300ms);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->next_batch(400ms), std::nullopt);

    for (int i = 0; i < 3; ++i) {
        f.write("sources/a.md", std::to_string(i));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(w->next_batch(3s), Batch{"sources/a.md"});
    EXPECT_EQ(w->next_batch(500ms), std::nullopt);

    f.write(".vault/events.jsonl");
    f.write(".git/index");
    f.write(".DS_Store");
    f.write("x.md~");
    EXPECT_EQ(w->next_batch(800ms), std::nullopt);

    fs::rename(f.root / "sources/a.md", f.root / "sources/b.md");
    EXPECT_EQ(w->next_batch(3s), (Batch{"sources/a.md", "sources/b.md"}));

    f.write("b.md");
    f.write("A.md");
    EXPECT_EQ(w->next_batch(3s), (Batch{"A.md", "b.md"}));

    // A folder made after the start is watched too, with what was written into it at once.
    fs::create_directories(f.root / "new/deep");
    f.write("new/deep/c.md");
    auto b = w->next_batch(3s);
    ASSERT_TRUE(b);
    EXPECT_NE(std::find(b->begin(), b->end(), "new/deep/c.md"), b->end());
    std::this_thread::sleep_for(400ms);
    while (w->next_batch(100ms)) {
    }
    f.write("new/deep/c.md", "again");
    EXPECT_EQ(w->next_batch(3s), Batch{"new/deep/c.md"});
}

TEST(Watcher, StartOnAMissingFolderFails) {
    test_support::TempDir tmp;
    auto w = watch::Watcher::start(tmp.path() / "missing", 300ms);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), Error::Kind::Watch);
    EXPECT_TRUE(w.error().message().starts_with("watch: "));
}

TEST(Watcher, VouchesOnlyWhenNothingChangedSinceItsMark) {
    Fixture f;
    auto w = watch::Watcher::start(f.root, 300ms);
    ASSERT_TRUE(w) << w.error().message();
    auto m = w->mark();
    ASSERT_TRUE(m);
    EXPECT_TRUE(w->unchanged_since(*m));
    // Asked at once after the write, before the watcher's thread may have read its event.
    f.write("sources/a.md");
    EXPECT_FALSE(w->unchanged_since(*m));
    ASSERT_TRUE(w->next_batch(3s));

    m = w->mark();
    ASSERT_TRUE(m);
    f.write(".vault/events.jsonl");  // not the user's files
    EXPECT_TRUE(w->unchanged_since(*m));
    fs::create_directories(f.root / "new");
    EXPECT_FALSE(w->unchanged_since(*m));
}

// A turn begun on the watcher's word records what changed outside before it as the user's.
TEST(Watcher, TurnAfterAnOutsideEditRecordsItAsExternal) {
    Fixture f;
    test_support::TempDir data;
    auto v = vault::Vault::init(f.root, data.path());
    ASSERT_TRUE(v) << v.error().message();
    auto w = watch::Watcher::start(f.root, 300ms);
    ASSERT_TRUE(w) << w.error().message();
    v->watch_with(std::make_shared<watch::Watcher>(std::move(*w)));
    // With ids of their own, so that no id is given during the turns.
    const std::string head = "---\nid: " + ids::new_id() + "\ntype: note\n---\n";
    f.write("sources/a.md", head + "first\n");
    ASSERT_TRUE(v->sync_external());

    for (int round = 0; round < 2; ++round) {
        // The user's edit right before the ask.
        f.write("sources/a.md", head + "edited " + std::to_string(round) + "\n");
        auto begun = v->begin_turn({"S", "T" + std::to_string(round)});
        ASSERT_TRUE(begun) << begun.error().message();
        ASSERT_EQ(begun->size(), 1u) << round;
        EXPECT_EQ((*begun)[0].path, "sources/a.md");
        EXPECT_EQ((*begun)[0].actor, events::Actor::external());
        auto ended = v->end_turn({});
        ASSERT_TRUE(ended) << ended.error().message();
        EXPECT_TRUE(ended->events.empty()) << round;
    }
    // Nothing changed since: nothing to record, the turn begins all the same.
    auto begun = v->begin_turn({"S", "T2"});
    ASSERT_TRUE(begun) << begun.error().message();
    EXPECT_TRUE(begun->empty());
    f.write("sources/b.md", "---\nid: " + ids::new_id() + "\ntype: note\n---\nthe agent's\n");
    auto ended = v->end_turn({});
    ASSERT_TRUE(ended) << ended.error().message();
    ASSERT_EQ(ended->events.size(), 1u);
    EXPECT_EQ(ended->events[0].path, "sources/b.md");
}
