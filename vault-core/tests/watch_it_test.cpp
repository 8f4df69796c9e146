#include "vault_core/watch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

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
