#include "common/fs.hpp"
#include "common/walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "test_support/child.hpp"
#include "test_support/deep.hpp"
#include "test_support/temp_dir.hpp"

using namespace common;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesContentKeepsModeAndLeavesNoSibling) {
    TempDir d;
    auto p = d.path() / "f.md";
    ASSERT_TRUE(atomic_write(p, "one"));
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(atomic_write(p, "two"));
    EXPECT_EQ(*read_file(p), "two");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
    auto bad = atomic_write(d.path() / "missing" / "x", "y");
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()), "No such file or directory");
}

TEST(Walk, SortedNoLinksFollowedAndPrune) {
    TempDir d;
    fs::create_directories(d.path() / "b/sub");
    fs::create_directories(d.path() / "a");
    fs::create_directories(d.path() / "skip");
    std::ofstream(d.path() / "b/sub/z.md") << "z";
    std::ofstream(d.path() / "a/y.md") << "yy";
    std::ofstream(d.path() / "skip/x.md") << "x";
    std::ofstream(d.path() / "B.md") << "B";
    fs::create_directory_symlink(d.path() / "a", d.path() / "link");
    std::vector<std::string> seen;
    ASSERT_TRUE(walk(d.path(), [&](const WalkEntry& e) {
        seen.push_back(e.rel + (e.type == WalkEntry::Type::Symlink ? "@" : ""));
        if (e.type == WalkEntry::Type::File && e.rel == "a/y.md") {
            EXPECT_EQ(e.size, 2u);
        }
        return e.rel == "skip" ? WalkAction::Prune : WalkAction::Continue;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"B.md", "a", "a/y.md", "b", "b/sub", "b/sub/z.md", "link@", "skip"}));
    EXPECT_FALSE(walk(d.path() / "nope", [](const WalkEntry&) { return WalkAction::Continue; }));
}

TEST(Walk, ParallelKeepsTheOrderFiltersAndStops) {
    TempDir d;
    // Enough folders, at several depths, for the pool to read ahead of the visitor.
    for (int i = 0; i < 60; ++i) {
        const fs::path dir = d.path() / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i));
        fs::create_directories(dir / "deep/er");
        std::ofstream(dir / "f.md") << i;
        std::ofstream(dir / "f.md~") << i;
        std::ofstream(dir / "deep/er/g.md") << i;
    }
    fs::create_directories(d.path() / "noise~/inner");
    std::ofstream(d.path() / "noise~/inner/x.md") << "x";
    std::ofstream(d.path() / "d1.md") << "file beside its namesake folder";
    fs::create_directory_symlink(d.path() / "d1", d.path() / "d0/link");
    auto keep = [](std::string_view rel) { return !rel.ends_with("~"); };

    std::vector<std::string> sequential;
    ASSERT_TRUE(walk(d.path(), [&](const WalkEntry& e) {
        if (!keep(e.rel)) return WalkAction::Prune;
        sequential.push_back(e.rel + (e.type == WalkEntry::Type::Symlink ? "@" : ""));
        return WalkAction::Continue;
    }));
    for (unsigned threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> seen, open;
        ASSERT_TRUE(walk_parallel(
            d.path(), threads, keep,
            [&](const WalkEntry& e) {
                seen.push_back(e.rel + (e.type == WalkEntry::Type::Symlink ? "@" : ""));
                if (e.type == WalkEntry::Type::Dir) open.push_back(e.rel);
                return WalkAction::Continue;
            },
            [&](const WalkEntry& e) {
                // Each folder is left after its contents, innermost first.
                ASSERT_FALSE(open.empty());
                EXPECT_EQ(open.back(), e.rel);
                open.pop_back();
            }));
        EXPECT_EQ(seen, sequential);
        EXPECT_TRUE(open.empty());
    }

    // Pruned folders are not descended into; Stop ends the walk at once.
    std::vector<std::string> seen;
    ASSERT_TRUE(walk_parallel(
        d.path(), 4, keep,
        [&](const WalkEntry& e) {
            seen.push_back(e.rel);
            if (e.rel == "d3") return WalkAction::Stop;
            return e.type == WalkEntry::Type::Dir && e.rel != "d2" ? WalkAction::Prune : WalkAction::Continue;
        },
        [](const WalkEntry&) {}));
    EXPECT_EQ(seen.front(), "d0");
    EXPECT_EQ(seen.back(), "d3");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& r) { return r.starts_with("d0/"); }), 0);
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](const std::string& r) { return r.starts_with("d2/"); }), 0);
    EXPECT_FALSE(walk_parallel(
        d.path() / "nope", 2, keep, [](const WalkEntry&) { return WalkAction::Continue; }, [](const WalkEntry&) {}));
}

TEST(Walk, ParallelKeepsTheOrderOnATreeReadBySeveralThreads) {
    TempDir d;
    // Wide folders and a narrow deep chain, several thousand entries: enough for the walk to
    // start its threads; names chosen so that byte order differs from creation order.
    std::vector<std::string> files;
    for (int i = 0; i < 120; ++i) {
        const std::string dir = "w" + std::to_string((i * 37) % 120) + "/x" + std::to_string(i % 3);
        fs::create_directories(d.path() / dir);
        for (int k = 0; k < 25; ++k) std::ofstream(d.path() / dir / ("f" + std::to_string(k) + ".md")) << k;
        std::ofstream(d.path() / dir / "skip~") << "x";
    }
    std::string deep = "deep";
    for (int level = 0; level < 60; ++level) {
        fs::create_directories(d.path() / deep);
        for (int k = 0; k < 5; ++k) std::ofstream(d.path() / deep / ("n" + std::to_string(k))) << k;
        deep += "/l" + std::to_string(level);
    }
    auto keep = [](std::string_view rel) { return !rel.ends_with("~"); };
    std::vector<std::string> sequential;
    ASSERT_TRUE(walk(d.path(), [&](const WalkEntry& e) {
        if (!keep(e.rel)) return WalkAction::Prune;
        sequential.push_back(e.rel);
        return WalkAction::Continue;
    }));
    ASSERT_GT(sequential.size(), 3000u);

    std::mutex mu;
    std::set<std::thread::id> readers;
    auto noting = [&](std::string_view rel) {
        std::lock_guard lock(mu);
        readers.insert(std::this_thread::get_id());
        return keep(rel);
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> seen, open;
        ASSERT_TRUE(walk_parallel(
            d.path(), 4, noting,
            [&](const WalkEntry& e) {
                seen.push_back(e.rel);
                if (e.type == WalkEntry::Type::Dir) open.push_back(e.rel);
                return WalkAction::Continue;
            },
            [&](const WalkEntry& e) {
                ASSERT_FALSE(open.empty());
                EXPECT_EQ(open.back(), e.rel);
                open.pop_back();
            }));
        EXPECT_EQ(seen, sequential);
        EXPECT_TRUE(open.empty());
    }
    EXPECT_GT(readers.size(), 1u);
}

namespace {

// The files walk_parallel visits, and the folders it says it could not read ("rel: errno").
std::pair<std::vector<std::string>, std::vector<std::string>> parallel_walk(const fs::path& root) {
    std::vector<std::string> files, unread;
    auto walked = walk_parallel(
        root, 0, [](std::string_view) { return true; },
        [&](const WalkEntry& e) {
            if (e.type == WalkEntry::Type::File) files.push_back(e.rel);
            return WalkAction::Continue;
        },
        [&](const WalkEntry& e) {
            if (e.error != 0) unread.push_back(e.rel + ": " + std::strerror(e.error));
        });
    if (!walked) unread.push_back(walked.error());
    return {files, unread};
}

}  // namespace

TEST(Walk, ParallelSaysWhichFoldersItCouldNotRead) {
    TempDir d;
    ::chmod(d.path().c_str(), 0777);
    // Mode 000, a folder that can be listed but whose entries can't be looked at, and no
    // descriptor left to open a folder with: none may pass for an empty folder.
    struct Case {
        const char* what;
        unsigned archive_mode;
        bool no_descriptors;
        std::vector<std::string> files, unread;
    };
    const Case cases[] = {
        {"mode 000", 0000, false, {"notes/n.md", "top.md"}, {"archive: Permission denied"}},
        {"no search permission", 0444, false, {"notes/n.md", "top.md"}, {"archive: Permission denied"}},
        {"out of descriptors", 0755, true, {"top.md"}, {"archive: Too many open files", "notes: Too many open files"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' own checks need descriptors (a pipe to probe memory) and misreport
        // without one.
        if (c.no_descriptors) continue;
#endif
        const std::string failed = test_support::in_child(
            [&]() -> std::string {
                const fs::path root = d.path() / ("v" + std::to_string(n));
                fs::create_directories(root / "archive/old");
                fs::create_directories(root / "notes");
                for (const char* f : {"archive/a.md", "archive/old/b.md", "notes/n.md", "top.md"})
                    std::ofstream(root / f) << f;
                ::chmod((root / "archive").c_str(), c.archive_mode);
                if (c.no_descriptors) {
                    // Every descriptor taken but one, which the walk's root takes.
                    int last = -1;
                    for (int fd; (fd = ::dup(0)) >= 0;) last = fd;
                    ::close(last);
                }
                auto [files, unread] = parallel_walk(root);
                ::chmod((root / "archive").c_str(), 0755);
                std::string out;
                if (files != c.files) out += "wrong files seen; ";
                if (unread != c.unread)
                    out += "unread: " + (unread.empty() ? std::string("none") : unread.front()) + "; ";
                return out;
            },
            true);
        EXPECT_EQ(failed, "");
        ++n;
    }
}

TEST(Walk, ParallelReachesFoldersDeeperThanAPathCanName) {
    TempDir d;
    // A comb: every level holds the next level and a side folder read after it, so that many
    // levels wait at once (past the descriptors the walk holds) and the path runs past PATH_MAX.
    const std::string name(60, 'n');
    constexpr int kLevels = 160;
    int at = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    std::string rel;
    std::vector<std::string> want;
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        ASSERT_EQ(::mkdirat(at, "side", 0755), 0);
        const int f = ::openat(at, "side/f.md", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        ::close(f);
        want.push_back(rel + "side/f.md");
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        ASSERT_GE(next, 0);
        at = next;
        rel += name + "/";
    }
    const int f = ::openat(at, "bottom.md", O_WRONLY | O_CREAT, 0644);
    ::close(f);
    ::close(at);
    want.push_back(rel + "bottom.md");
    ASSERT_GT(rel.size(), std::size_t{PATH_MAX});
    std::sort(want.begin(), want.end());

    auto [files, unread] = parallel_walk(d.path());
    std::sort(files.begin(), files.end());
    // Counted and compared whole: the paths are too long to print.
    EXPECT_EQ(files.size(), want.size());
    EXPECT_TRUE(files == want);
    EXPECT_EQ(unread.size(), 0u);
    test_support::remove_below(::open(d.path().c_str(), O_RDONLY | O_DIRECTORY));
}

TEST(AtomicBatch, ReplacesEveryFileKeepsModesAndLeavesNoSibling) {
    TempDir d;
    fs::create_directories(d.path() / "a/b");
    std::ofstream(d.path() / "a/old.md") << "old";
    ::chmod((d.path() / "a/old.md").c_str(), 0640);
    {
        AtomicBatch batch;
        ASSERT_TRUE(batch.add(d.path() / "a/old.md", "new"));
        ASSERT_TRUE(batch.add(d.path() / "a/b/fresh.md", "fresh"));
        auto missing = batch.add(d.path() / "nope/x.md", "x");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().path, d.path() / "nope/x.md");
        // Nothing is replaced before the commit.
        EXPECT_EQ(*read_file(d.path() / "a/old.md"), "old");
        EXPECT_EQ(batch.size(), 2u);
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(*read_file(d.path() / "a/old.md"), "new");
    EXPECT_EQ(*read_file(d.path() / "a/b/fresh.md"), "fresh");
    struct stat st {};
    ::stat((d.path() / "a/old.md").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto count = [&](const fs::path& dir) {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    };
    EXPECT_EQ(count(d.path() / "a"), 2);
    EXPECT_EQ(count(d.path() / "a/b"), 1);

    // A batch that ends uncommitted replaces nothing and leaves nothing behind.
    {
        AtomicBatch batch;
        ASSERT_TRUE(batch.add(d.path() / "a/old.md", "never"));
    }
    EXPECT_EQ(*read_file(d.path() / "a/old.md"), "new");
    EXPECT_EQ(count(d.path() / "a"), 2);
}

// The sibling's name has one short length, so a target whose name is as long as the file system
// allows is still replaced, alone or in a batch; and it is one our own leftovers are known by.
TEST(AtomicWrite, ATargetOfTheLongestNameIsReplaced) {
    TempDir d;
    const auto p = d.path() / (std::string(251, 'n') + ".md");
    ASSERT_TRUE(atomic_write(p, "one"));
    {
        AtomicBatch batch;
        ASSERT_TRUE(batch.add(p, "two"));
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(*read_file(p), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
}

// The check is asked of the target, then of the old file once swapped out: a rewrite that lands
// between the two puts the old file back; a file made meanwhile where a new one was to be
// created is never replaced.
TEST(AtomicWrite, ACheckedWriteLeavesARewrittenFile) {
    TempDir d;
    const auto p = d.path() / "f.md";
    ASSERT_TRUE(atomic_write(p, "old"));
    std::vector<fs::path> asked;
    auto late = [&](const fs::path& f) {
        asked.push_back(f);
        if (f == p) return true;
        std::ofstream(f) << "rewritten";  // as the agent's write through a descriptor opened before the swap
        return false;
    };
    auto r = atomic_write_if(p, "new", late);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(*read_file(p), "rewritten");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].parent_path(), d.path());
    EXPECT_TRUE(is_own_temp(asked[1].filename().string()));

    auto ok = atomic_write_if(p, "new", [&](const fs::path& f) { return *read_file(f) == "rewritten"; });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    EXPECT_EQ(*read_file(p), "new");

    const auto fresh = d.path() / "fresh.md";
    bool first = true;
    auto made = atomic_write_if(fresh, "mine", [&](const fs::path& f) {
        const bool absent = !fs::exists(f);
        if (std::exchange(first, false)) std::ofstream(fresh) << "theirs";  // made right after the check
        return absent;
    });
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_EQ(*read_file(fresh), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 2);
}

TEST(AtomicWrite, OwnTemporaryNames) {
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {".lodex-0123456789abcdef.tmp", true},
        {".note.md.0123456789abcdef.tmp", true},  // the earlier form
        {".x.0123456789abcdef.tmp", true},
        {"..0123456789abcdef.tmp", false},  // no target name
        {".lodex-0123456789abcde.tmp", false},
        {".lodex-0123456789ABCDEF.tmp", false},
        {".note.md.0123456789abcdeg.tmp", false},
        {".note.md-0123456789abcdef.tmp", false},
        {"note.md.0123456789abcdef.tmp", false},
        {".lodex-0123456789abcdef.tmp~", false},
        {".note.md.tmp", false},
        {"draft.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_temp(c.name), c.own) << c.name;
}

// A file rewritten meanwhile, or one whose rename fails, is left as it is; the others go on.
TEST(AtomicBatch, EachFileIsCheckedAndOneFailureStopsNoOther) {
    TempDir d;
    for (const char* n : {"a.md", "b.md", "c.md"}) std::ofstream(d.path() / n) << "old";
    AtomicBatch batch;
    ASSERT_TRUE(batch.add(d.path() / "a.md", "new", 0644, [](const fs::path&) { return false; }));
    ASSERT_TRUE(batch.add(d.path() / "b.md", "new"));
    ASSERT_TRUE(batch.add(d.path() / "c.md", "new", 0644, [](const fs::path&) { return true; }));
    // A folder now stands where b.md was: its rename fails.
    fs::remove(d.path() / "b.md");
    fs::create_directories(d.path() / "b.md/sub");
    auto done = batch.commit();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->size(), 3u);
    EXPECT_FALSE((*done)[0].replaced);
    EXPECT_FALSE((*done)[0].error);
    EXPECT_FALSE((*done)[1].replaced);
    EXPECT_TRUE((*done)[1].error);
    EXPECT_EQ((*done)[1].path, d.path() / "b.md");
    EXPECT_TRUE((*done)[2].replaced);
    EXPECT_EQ(*read_file(d.path() / "a.md"), "old");
    EXPECT_EQ(*read_file(d.path() / "c.md"), "new");
    std::size_t temps = 0;
    for (const auto& e : fs::directory_iterator(d.path())) temps += is_own_temp(e.path().filename().string());
    EXPECT_EQ(temps, 0u);
}
