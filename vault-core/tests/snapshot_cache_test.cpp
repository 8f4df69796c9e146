// The stat cache kept beside the snapshot store: what a new process may trust, and what makes it
// drop the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/fs.hpp"
#include "snapshot_cache.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/snapshot.hpp"

namespace fs = std::filesystem;
using vault_core::ObjectId;
using vault_core::Snapshots;
namespace cache = vault_core::snapshot_cache;

namespace {

constexpr std::int64_t kOld = 1'600'000'000'000'000'000;  // 2020: long settled

class StatCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = base_ / "vault";
        repo_ = base_ / "V1.git";
        fs::create_directories(root_);
    }

    void write(const std::string& rel, const std::string& bytes, std::int64_t mtime = kOld) {
        test_support::write_file(root_ / rel, bytes);
        set_mtime(root_ / rel, mtime);
    }
    static void set_mtime(const fs::path& p, std::int64_t ns) {
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = ns / 1'000'000'000;
        t[0].tv_nsec = t[1].tv_nsec = ns % 1'000'000'000;
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
    }
    // A file's status-change time can't be set: the cache only keeps files whose status has not
    // changed for two seconds.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

    // A snapshot by a store opened afresh, as a new process makes it.
    ObjectId snapshot(const fs::path& repo, const fs::path& root) {
        auto s = Snapshots::open(repo, root);
        EXPECT_TRUE(s) << s.error().message();
        auto t = s->worktree_tree();
        EXPECT_TRUE(t) << t.error().message();
        return t ? *t : ObjectId{};
    }
    ObjectId snapshot() { return snapshot(repo_, root_); }
    ObjectId fresh_snapshot() {
        fs::remove_all(base_ / "fresh.git");
        return snapshot(base_ / "fresh.git", root_);
    }

    fs::path loose(const fs::path& repo, const std::string& bytes) {
        const std::string hex = Snapshots::hash(bytes)->hex();
        return repo / "objects" / hex.substr(0, 2) / hex.substr(2);
    }
    // Removes a file's blob from the store: it comes back only if a walk reads the file again.
    void drop_blob(const std::string& bytes) { ASSERT_TRUE(fs::remove(loose(repo_, bytes))); }
    bool has_blob(const std::string& bytes) { return fs::exists(loose(repo_, bytes)); }

    fs::path cache_file() const { return repo_ / "stat-cache"; }

    test_support::TempDir tmp_;
    fs::path base_ = tmp_.path();
    fs::path root_, repo_;
};

TEST_F(StatCacheTest, NewProcessTrustsOnlyFilesThatStillMatch) {
    write("keep.md", "kept content");
    write("same-stat.md", "before");
    write("renamed-over.md", "first");
    write("sub/gone.md", "gone");
    settle();
    snapshot();
    ASSERT_TRUE(fs::exists(cache_file()));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"unchanged", [] {}},
        // Same size and modification time: only the status-change time tells.
        {"same size and mtime", [&] { write("same-stat.md", "after!"); }},
        {"replaced by a rename",
         [&] {
             write("other.md", "other");
             fs::rename(root_ / "other.md", root_ / "renamed-over.md");
         }},
        {"deleted", [&] { fs::remove_all(root_ / "sub"); }},
        {"added", [&] { write("new.md", "new"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // The settled, untouched file is not read again: its dropped blob stays missing.
        drop_blob("kept content");
        const ObjectId tree = snapshot();
        EXPECT_FALSE(has_blob("kept content"));
        EXPECT_EQ(tree, fresh_snapshot());
        fs::copy_file(loose(base_ / "fresh.git", "kept content"), loose(repo_, "kept content"));
    }

    // A walk that finds everything as the file has it leaves the file alone.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(cache_file().c_str(), &before), 0);
    snapshot();
    ASSERT_EQ(::stat(cache_file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(StatCacheTest, DoubtfulFilesAreDroppedWhole) {
    write("a.md", "alpha");
    write("b/c.md", "gamma");
    settle();
    const ObjectId want = snapshot();
    const std::string good = common::read_file(cache_file()).value();
    ASSERT_GT(good.size(), 60u);

    struct Case {
        const char* name;
        std::function<void()> damage;
        fs::path root;
    };
    auto put = [&](std::string bytes) { ASSERT_TRUE(common::atomic_write(cache_file(), bytes)); };
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x01);
        return b;
    };
    const fs::path moved = base_ / "moved";
    const Case cases[] = {
        {"a byte changed", [&] { put(flipped(good.size() / 2)); }, root_},
        {"checksum changed", [&] { put(flipped(good.size() - 1)); }, root_},
        {"another version", [&] { put(flipped(8)); }, root_},
        {"cut short", [&] { put(good.substr(0, good.size() / 2)); }, root_},
        {"empty", [&] { put(""); }, root_},
        {"one byte more", [&] { put(good + "x"); }, root_},
        {"a folder in its place", [&] { fs::remove(cache_file()), fs::create_directory(cache_file()); }, root_},
        {"another working folder", [&] { put(good), fs::rename(root_, moved); }, moved},
        // A store made anew at the same place has none of the blobs the cache names.
        {"another store",
         [&] {
             fs::rename(moved, root_);
             fs::remove_all(repo_);
             ASSERT_TRUE(Snapshots::open(repo_, root_));
             put(good);
         },
         root_},
        // The same store folder without the objects the cache names.
        {"a store that lost its objects",
         [&] {
             fs::remove_all(repo_ / "objects");
             fs::create_directories(repo_ / "objects/pack");
             put(good);
         },
         root_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (fs::is_directory(cache_file())) fs::remove(cache_file());
        put(good);
        if (has_blob("alpha")) drop_blob("alpha");
        c.damage();
        EXPECT_EQ(snapshot(repo_, c.root), want);
        // The file was read again, so the store holds its blob.
        EXPECT_TRUE(has_blob("alpha"));
    }
}

TEST_F(StatCacheTest, KeepsOnlySettledFilesInOrder) {
    write("old.md", "old");
    write("z/old.md", "old too");
    write("a/x.md", "in a folder");
    write("a b.md", "after the folder in walk order");
    settle();
    // An old modification time set just now: its status changed within the window.
    write("young.md", "young");
    snapshot();
    auto id = cache::identity_of(repo_, root_);
    ASSERT_TRUE(id);
    auto c = cache::load(cache_file(), *id);
    ASSERT_TRUE(c);
    std::vector<std::string> rels;
    for (const auto& e : c->entries) rels.emplace_back(c->entries.rel(e));
    EXPECT_EQ(rels, (std::vector<std::string>{"a/x.md", "a b.md", "old.md", "z/old.md"}));
    EXPECT_EQ(c->entries[1].id, *Snapshots::hash("after the folder in walk order"));

    auto other = *id;
    other.workdir += "/elsewhere";
    EXPECT_FALSE(cache::load(cache_file(), other));
}

}  // namespace
