/*
 * These tests drive a Snapshots store over a temporary folder: files are written under root_,
 * worktree_tree() turns the folder into a tree id, commit() puts that tree on refs/heads/main, and
 * the contents are then read back. Some checks go through the store itself, while others open the
 * repository with libgit2, so that the store is not the sole judge of what it wrote. A store
 * remembers earlier walks, which is why several tests compare a long-lived store with one newly
 * opened on the same folder. What a walk could not take is reported by the store after that walk,
 * so those tests call worktree_tree() first and unread_folders() second.
 */
#include "vault_core/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>

#include "test_support/child.hpp"
#include "test_support/deep.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using vault_core::Change;
using vault_core::ObjectId;
using vault_core::Snapshots;
using vault_core::events::Op;

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = base_ / "vault";
        // The repository lies beside the vault, not inside it, so a walk of root_ does not meet
        // the store's own files. Its parent folders are not made here; Snapshots::open has to cope
        // with their absence.
        repo_ = base_ / "data" / "snapshots" / "V1.git";
        fs::create_directories(root_);
        // The fixture's helpers call libgit2 directly, so it holds its own initialisation. The
        // library counts these calls, and TearDown gives this one back.
        git_libgit2_init();
    }
    void TearDown() override { git_libgit2_shutdown(); }

    // Writing sets the modification time to now, so a test that needs an older one calls set_mtime
    // afterwards.
    void write(const std::string& rel, const std::string& bytes) { test_support::write_file(root_ / rel, bytes); }
    // Sets the modification time to `ns` nanoseconds since the epoch.
    void set_mtime(const std::string& rel, std::int64_t ns) {
        // Index 0 is the access time and index 1 the modification time; both get the same value.
        // For example, 1'500'000'000 splits into 1 second and 500'000'000 nanoseconds. A negative
        // `ns` with a remainder would give a negative tv_nsec, which utimensat rejects, so times
        // must lie after the epoch.
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
        times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
        // ASSERT leaves just this helper, not the calling test. The call itself moves the file's
        // status-change time to now, which cannot be set back.
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // File times are wall-clock times counted from the epoch, so this must read system_clock;
    // steady_clock has an unrelated starting point.
    static std::int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    Snapshots open() {
        auto s = Snapshots::open(repo_, root_);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a result that holds a value.
        EXPECT_TRUE(s) << s.error().message();
        return std::move(*s);
    }
    // ASSERT cannot be used in a function that returns a value, so a failed walk is recorded with
    // EXPECT and a default id is handed back.
    static ObjectId tree_of(const Snapshots& s) {
        auto t = s.worktree_tree();
        EXPECT_TRUE(t) << t.error().message();
        return t ? *t : ObjectId{};
    }
    // Separates two kinds of nothing: a path that the tree lacks gives nullopt quietly, while a
    // failed lookup also fails the test. Expecting nullopt from this helper therefore also proves
    // that the lookup raised no error.
    static std::optional<std::string> read_at(const Snapshots& s, const ObjectId& tree, const std::string& rel) {
        auto r = s.blob_at(tree, rel);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }

    // Every blob of a tree with its mode, read with libgit2 directly.
    std::map<std::string, unsigned> listing(const ObjectId& tree) {
        git_repository* repo = nullptr;
        EXPECT_EQ(git_repository_open_bare(&repo, repo_.c_str()), 0);
        git_oid oid;
        // A git_oid here is the 20 raw bytes of a SHA-1, not its 40 hex digits.
        std::memcpy(oid.id, tree.bytes.data(), 20);
        git_tree* t = nullptr;
        EXPECT_EQ(git_tree_lookup(&t, repo, &oid), 0);
        std::map<std::string, unsigned> out;
        git_tree_walk(
            t, GIT_TREEWALK_PRE,
            [](const char* dir, const git_tree_entry* e, void* payload) {
                // libgit2 passes `dir` with its trailing slash, or empty at the top, so "topics/"
                // and "t.md" join without a separator. Symbolic links are blobs too, so one stored
                // by mistake would show up here with its own mode.
                if (git_tree_entry_type(e) == GIT_OBJECT_BLOB)
                    (*static_cast<std::map<std::string, unsigned>*>(
                        payload))[std::string(dir) + git_tree_entry_name(e)] = git_tree_entry_filemode(e);
                // Zero goes on with the walk; in pre-order a positive value would skip the folder
                // just met, and a negative one would stop.
                return 0;
            },
            &out);
        git_tree_free(t);
        git_repository_free(repo);
        return out;
    }

    // Messages of the commits reachable from refs/heads/main, newest first.
    std::vector<std::string> history() {
        git_repository* repo = nullptr;
        EXPECT_EQ(git_repository_open_bare(&repo, repo_.c_str()), 0);
        std::vector<std::string> out;
        git_revwalk* walk = nullptr;
        git_revwalk_new(&walk, repo);
        // The push fails when the branch does not exist, so a store without commits yields an
        // empty list.
        if (git_revwalk_push_ref(walk, "refs/heads/main") == 0) {
            git_oid id;
            while (git_revwalk_next(&id, walk) == 0) {
                git_commit* c = nullptr;
                git_commit_lookup(&c, repo, &id);
                // The message belongs to the commit, so it is copied before the commit is freed.
                out.emplace_back(git_commit_message(c));
                git_commit_free(c);
            }
        }
        git_revwalk_free(walk);
        git_repository_free(repo);
        return out;
    }

    std::string author_of_head() {
        git_repository* repo = nullptr;
        EXPECT_EQ(git_repository_open_bare(&repo, repo_.c_str()), 0);
        git_oid id;
        std::string name;
        git_commit* c = nullptr;
        // The commit is looked up only once the branch has resolved, and freed only if that lookup
        // worked; a store without a branch gives an empty name.
        if (git_reference_name_to_id(&id, repo, "refs/heads/main") == 0 && git_commit_lookup(&c, repo, &id) == 0) {
            name = git_commit_author(c)->name;
            git_commit_free(c);
        }
        git_repository_free(repo);
        return name;
    }

    // Must stay above base_, which is initialised from it: members are built in the order they are
    // declared.
    test_support::TempDir tmp_;
    fs::path base_ = tmp_.path();
    fs::path root_, repo_;
};

TEST_F(SnapshotTest, UnchangedFolderGivesOneTreeAndOneCommit) {
    write("a.md", "alpha\n");
    write("topics/b.md", "beta\n");
    auto s = open();
    // The outer value() shows that the call succeeded; the nullopt inside it means that there is
    // no commit yet.
    ASSERT_EQ(s.head_tree().value(), std::nullopt);

    ObjectId t1 = tree_of(s), t2 = tree_of(s);
    EXPECT_EQ(t1, t2);
    auto c1 = s.commit(t1, "snapshot");
    auto c2 = s.commit(t2, "snapshot");
    ASSERT_TRUE(c1 && c2);
    // Committing the tree that the head already holds gives back the existing commit, so the
    // history below has one entry, not two.
    EXPECT_EQ(*c1, *c2);
    EXPECT_EQ(s.head_tree().value(), t1);
    EXPECT_EQ(history(), std::vector<std::string>{"snapshot"});
    EXPECT_EQ(author_of_head(), "vault");

    // A reopened store (empty cache) still finds the same tree.
    auto again = open();
    EXPECT_EQ(tree_of(again), t1);
}

TEST_F(SnapshotTest, StoresOnlyTrackedRegularFilesAsPlainBlobs) {
    write("a.md", "a");
    write("run.sh", "#!/bin/sh\n");
    // The executable bit is not recorded: run.sh is expected with the same 0100644 as the other
    // files.
    fs::permissions(root_ / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a.md", root_ / "link.md");
    // Following this link would add linked/t.md to the listing, and storing the link would add
    // "linked"; neither is expected.
    fs::create_directory_symlink("topics", root_ / "linked");
    for (const char* rel : {".vault/state.json", ".git/HEAD", ".claude/agents/x.md", ".vibe/config.toml", "notes~/z.md",
                            "topics/.DS_Store", "topics/b.md~", "topics/.#c.md", "sub/.git/config"})
        write(rel, "x");
    write("topics/t.md", "t");
    // A .vault folder is left out only at the top of the vault, so this one is stored. A .git
    // folder is left out deeper down as well, as sub/.git/config shows.
    write("sub/.vault/w.md", "w");

    auto s = open();
    const std::map<std::string, unsigned> want{
        {"a.md", 0100644}, {"run.sh", 0100644}, {"sub/.vault/w.md", 0100644}, {"topics/t.md", 0100644}};
    EXPECT_EQ(listing(tree_of(s)), want);
}

TEST_F(SnapshotTest, CacheRereadsRecentFilesAndTrustsSettledOnes) {
    struct Case {
        const char* name;
        std::int64_t age_ns;  // how long before the walk the file was last written
        bool change_seen;
    };
    // The cases lie on both sides of a two-second window: a file written 1.5 seconds before the
    // walk is read again, one written 10 seconds before is taken from the cache.
    const Case cases[] = {
        {"recent", 0, true},
        {"just under two seconds", 1'500'000'000, true},
        {"settled", 10'000'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the vault and the repository together, so no cache or object from the previous
        // case can affect this one.
        fs::remove_all(base_);
        fs::create_directories(root_);
        write("n.md", "old!");
        const std::int64_t mtime = now_ns() - c.age_ns;
        set_mtime("n.md", mtime);
        auto s = open();
        ObjectId before = tree_of(s);
        // Same size, same modification time: only a fresh read can notice.
        write("n.md", "new!");
        // Undoes the one visible trace of the second write. Both texts are four bytes long, so
        // size and modification time now equal what the first walk saw.
        set_mtime("n.md", mtime);
        ObjectId after = tree_of(s);
        // For the settled case the old content is the expected answer: a store that has already
        // walked the folder goes by size and modification time and does not open the file.
        EXPECT_EQ(read_at(s, after, "n.md"), c.change_seen ? "new!" : "old!");
        EXPECT_EQ(before != after, c.change_seen);
        // Any change of modification time is seen.
        set_mtime("n.md", mtime - 1);
        // One nanosecond backwards is enough, even for the settled case, so the cache must compare
        // for equality and not for a newer time.
        EXPECT_EQ(read_at(s, tree_of(s), "n.md"), "new!");
    }
}

TEST_F(SnapshotTest, RepeatedWalksMatchAFreshStore) {
    // A minute old is well outside the two-second window, so the kept store may trust these files
    // from its cache in the steps that follow.
    const std::int64_t settled = now_ns() - 60'000'000'000;
    auto settle = [&](const std::string& rel) { set_mtime(rel, settled); };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on one another and must keep their order: "modify settled" needs the times
    // set by "settle", and "folder becomes file" needs the f/x.md left by earlier steps.
    const Step steps[] = {
        {"start", [&] { write("a.md", "a"), write("f/x.md", "x"), write("f/g/y.md", "y"), write("z.md", "z"); }},
        {"settle",
         [&] {
             for (auto r : {"a.md", "f/x.md", "f/g/y.md", "z.md"}) settle(r);
         }},
        {"modify settled", [&] { write("f/x.md", "x2"); }},
        {"delete a file", [&] { fs::remove(root_ / "z.md"); }},
        {"delete a folder", [&] { fs::remove_all(root_ / "f/g"); }},
        {"file becomes folder", [&] { fs::remove(root_ / "a.md"), write("a.md/inner.md", "i"); }},
        {"folder becomes file", [&] { fs::remove_all(root_ / "f"), write("f", "now a file"); }},
        {"empty folder", [&] { fs::create_directories(root_ / "empty/deeper"); }},
        {"everything gone", [&] { fs::remove_all(root_), fs::create_directories(root_); }},
    };
    auto s = open();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        ObjectId kept = tree_of(s);
        // The repository at this path lives on from step to step, but the Snapshots object is new,
        // so it brings no memory of its own from the previous walk.
        auto fresh = Snapshots::open(base_ / "fresh.git", root_);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(kept, tree_of(*fresh));
        // A second walk with nothing changed must agree with the first, which catches a walk that
        // leaves its cache in a wrong state.
        EXPECT_EQ(tree_of(s), kept);
    }
}

TEST_F(SnapshotTest, DiffListsCreatesDeletesAndModifies) {
    write("a.md", "a");
    write("b/c.md", "c");
    write("d.md", "d");
    // The byte E9 alone is not valid UTF-8. The diff is expected to report it as the replacement
    // character, the bytes EF BF BD, so the path still reads as text.
    write("caf\xe9.md", "latin-1 name");
    auto s = open();
    ObjectId t1 = tree_of(s);
    // Without an older tree, the comparison is against nothing, so each file counts as created.
    auto all = s.diff(std::nullopt, t1);
    ASSERT_TRUE(all);
    EXPECT_EQ(
        *all,
        (std::vector<Change>{
            {"a.md", Op::Create}, {"b/c.md", Op::Create}, {"caf\xef\xbf\xbd.md", Op::Create}, {"d.md", Op::Create}}));

    // A rename is not recognised as such: it shows up as a delete of b/c.md and a create of
    // b/e.md, placed in path order among the other changes.
    fs::rename(root_ / "b/c.md", root_ / "b/e.md");
    write("d.md", "dd");
    write("z.md", "z");
    auto d = s.diff(t1, tree_of(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<Change>{
                      {"b/c.md", Op::Delete}, {"b/e.md", Op::Create}, {"d.md", Op::Modify}, {"z.md", Op::Create}}));
    // The id is well formed but names no object. That must be an error, not an empty list of
    // changes.
    auto bad = s.diff(std::nullopt, *ObjectId::from_hex(std::string(40, 'a')));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), vault_core::Error::Kind::Git);
}

TEST_F(SnapshotTest, ReadsFilesBackOutOfTrees) {
    // The length is passed because the text holds a zero byte; without it the string would end
    // after "bin".
    write("a.md", std::string("bin\0ary", 7));
    write("dir/b.md", "b");
    auto s = open();
    ObjectId t = tree_of(s);
    EXPECT_EQ(read_at(s, t, "a.md"), std::string("bin\0ary", 7));
    EXPECT_EQ(read_at(s, t, "dir/b.md"), "b");
    // A folder, a missing name and a path that runs through a file all count as absent, not as
    // errors.
    EXPECT_EQ(read_at(s, t, "dir"), std::nullopt);
    EXPECT_EQ(read_at(s, t, "missing.md"), std::nullopt);
    EXPECT_EQ(read_at(s, t, "dir/b.md/x"), std::nullopt);

    auto id = Snapshots::hash("b");
    ASSERT_TRUE(id);
    EXPECT_EQ(s.blob(*id).value(), "b");
    // Asking for an unknown id is an error, unlike asking for a missing path. It also shows that
    // hash() computes an id without storing the bytes.
    EXPECT_FALSE(s.blob(*Snapshots::hash("never stored")));
}

// Git hashes a short header with the type and length before the content, so these ids differ from
// a plain SHA-1 of the same bytes.
TEST_F(SnapshotTest, HashIsTheGitBlobId) {
    const std::pair<std::string, const char*> cases[] = {
        {"abc", "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f"},
        {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
    };
    for (const auto& [bytes, hex] : cases) {
        auto id = Snapshots::hash(bytes);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->hex(), hex);
        EXPECT_EQ(ObjectId::from_hex(hex), id);
    }
    // Upper-case digits are accepted and give the same id.
    EXPECT_EQ(ObjectId::from_hex("F2BA8F84AB5C1BCE84A7B441CB1959CFC7093B7F"), Snapshots::hash("abc").value());
    EXPECT_FALSE(ObjectId::from_hex("f2ba"));
    // The length is right at 40 characters, but the last one is not a hex digit.
    EXPECT_FALSE(ObjectId::from_hex(std::string(39, '0') + "g"));
}

TEST_F(SnapshotTest, CompactKeepsOnlyListedObjects) {
    auto s = open();
    write("keep.md", "keep");
    write("gone.md", "first");
    ObjectId t1 = tree_of(s);
    ASSERT_TRUE(s.commit(t1, "one"));
    write("gone.md", "second");
    // Nothing else holds this content, so it must vanish with t2. The text "second" is also found
    // only in t2, but it is listed by itself and must survive.
    write("other.md", "only in t2");
    ObjectId t2 = tree_of(s);
    ASSERT_TRUE(s.commit(t2, "two"));
    fs::remove(root_ / "gone.md");
    fs::remove(root_ / "other.md");
    write("head.md", "head");
    ObjectId t3 = tree_of(s);
    ASSERT_TRUE(s.commit(t3, "three"));
    ObjectId listed = *Snapshots::hash("second");

    // t3 is listed again after t1: the head's tree ends the history once.
    ASSERT_TRUE(s.compact({t1, t3}, {listed}));
    // Three commits become two, one for t1 and one for t3, both with a new message. The head's
    // tree is kept once although it is both listed and current.
    EXPECT_EQ(history(), (std::vector<std::string>{"compacted", "compacted"}));
    EXPECT_EQ(s.head_tree().value(), t3);
    EXPECT_EQ(read_at(s, t1, "gone.md"), "first");
    EXPECT_EQ(read_at(s, t3, "head.md"), "head");
    EXPECT_EQ(s.blob(listed).value(), "second");
    EXPECT_FALSE(s.blob(*Snapshots::hash("only in t2")));
    // The tree t2 itself is gone, so this is an error and not merely a path that was not found.
    EXPECT_FALSE(s.blob_at(t2, "gone.md"));
    EXPECT_FALSE(fs::exists(base_ / "data/snapshots/V1.git.new"));
    EXPECT_FALSE(fs::exists(base_ / "data/snapshots/V1.git.old"));

    // The store keeps working on the rebuilt repository.
    write("later.md", "later");
    ObjectId t4 = tree_of(s);
    ASSERT_TRUE(s.commit(t4, "four"));
    // Two compacted commits and the new one: the same store object goes on with the rebuilt
    // repository, without being reopened.
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(SnapshotTest, CompactOfAnEmptyStoreStaysWithoutBranch) {
    auto s = open();
    ASSERT_TRUE(s.compact({}, {}));
    EXPECT_EQ(s.head_tree().value(), std::nullopt);
    EXPECT_TRUE(history().empty());
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_open_bare(&repo, repo_.c_str()), 0);
    git_oid id;
    // Checks for this exact code, since another failure would not prove that the branch is absent.
    EXPECT_EQ(git_reference_name_to_id(&id, repo, "refs/heads/main"), GIT_ENOTFOUND);
    git_repository_free(repo);
}

TEST_F(SnapshotTest, RecordsAreReplacedDroppedListedAndOutliveCompaction) {
    auto s = open();
    write("a.md", "a");
    ASSERT_TRUE(s.commit(tree_of(s), "one"));
    ASSERT_TRUE(s.put_record("turns/T1", "first"));
    ASSERT_TRUE(s.put_record("turns/T1", "second"));
    ASSERT_TRUE(s.put_record("turns/T2", "other"));
    ASSERT_TRUE(s.put_record("open", "open"));
    // Neither a tree nor a blob is listed here, so the records have to be carried over without
    // being named.
    ASSERT_TRUE(s.compact({}, {}));
    EXPECT_EQ(s.record("turns/T1").value(), "second");
    // Names come back in full, with the "turns/" prefix and in order; "open" lies outside that
    // folder and is not listed. T1 appears once, as the second put replaced the first.
    EXPECT_EQ(s.record_names("turns").value(), (std::vector<std::string>{"turns/T1", "turns/T2"}));
    ASSERT_TRUE(s.drop_record("turns/T1"));
    // Dropping a record that is already gone succeeds, so a caller may repeat the call.
    ASSERT_TRUE(s.drop_record("turns/T1"));
    EXPECT_EQ(s.record("turns/T1").value(), std::nullopt);
    EXPECT_EQ(s.record("open").value(), "open");
    // Only plain names: nothing is written elsewhere in the store, nor read from it.
    for (const char* name : {"", "/x", "x/", "a//b", "../x", "x.lock", "a b", "turns/../../HEAD"}) {
        // Writing under a bad name is an error, while reading one succeeds and finds nothing. A
        // name such as "turns/../../HEAD" would otherwise lead out of the records to another file
        // of the repository.
        EXPECT_FALSE(s.put_record(name, "x")) << name;
        EXPECT_EQ(s.record(name).value(), std::nullopt) << name;
    }
    EXPECT_EQ(s.record_names("turns").value(), (std::vector<std::string>{"turns/T2"}));
}

TEST_F(SnapshotTest, OpenRecoversAHistoryLeftUnderTheOldName) {
    write("a.md", "a");
    ObjectId tree;
    {
        auto s = open();
        tree = tree_of(s);
        ASSERT_TRUE(s.commit(tree, "snapshot"));
    }
    // A compaction that stopped between its two renames.
    const fs::path old = base_ / "data/snapshots/V1.git.old";
    // Reproduces the moment when the live repository has been moved aside and the rebuilt one is
    // not yet in its place.
    fs::rename(repo_, old);
    auto s = open();
    EXPECT_EQ(s.head_tree().value(), tree);
    // Opening moved the old repository back instead of copying it, or starting an empty one beside
    // it.
    EXPECT_FALSE(fs::exists(old));

    // A stale copy beside a live repository is left for compaction to clear.
    fs::create_directories(old / "objects");
    // With both folders present the live one wins, and opening leaves the other untouched.
    EXPECT_EQ(open().head_tree().value(), tree);
    ASSERT_TRUE(s.compact({}, {}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(s.head_tree().value(), tree);
}

TEST_F(SnapshotTest, AFolderThatCannotBeReadStaysAsTheHeadHasIt) {
    write("archive/a.md", "a");
    write("archive/old/b.md", "b");
    write("notes/n.md", "n");
    // The child runs as another user and creates its vault and repositories directly under base_,
    // so that folder must be writable for it.
    fs::permissions(base_, fs::perms::all);
    // Permission bits bind only an unprivileged user; the store is made by that user too.
    const std::string failed = test_support::in_child(
        [&]() -> std::string {
            // The user's own configuration folders, not root's, which it may not look into.
            for (int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM})
                git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, base_.c_str());
            // The copy belongs to the child's user, which lets it change the permissions of the
            // archive folder below.
            const fs::path vault = base_ / "unpriv";
            fs::copy(root_, vault, fs::copy_options::recursive);
            const fs::path archive = vault / "archive";
            std::string out;
            auto s = Snapshots::open(base_ / "unpriv.git", vault);
            if (!s) return s.error().message();
            auto before = s->worktree_tree();
            // The head must hold the archive before it is locked, because the head is where later
            // walks take an unreadable folder from.
            if (!before || !s->commit(*before, "snapshot")) return "the first snapshot failed";
            // Unreadable, then readable again, through the same store and a new one (its cache
            // on disk): the tree never changes.
            for (int round = 0; round < 4; ++round) {
                // Rounds 0 and 1 run with the folder locked, 2 and 3 with it readable. Even rounds
                // use the kept store and odd ones the newly opened store, so both meet both
                // states.
                const bool locked = round < 2;
                ::chmod(archive.c_str(), locked ? 0 : 0755);
                auto fresh = Snapshots::open(base_ / "unpriv.git", vault);
                const Snapshots& store = round % 2 ? *fresh : *s;
                auto tree = store.worktree_tree();
                const std::string at = "round " + std::to_string(round) + ": ";
                if (!tree) return at + tree.error().message();
                if (*tree != *before) out += at + "the tree changed; ";
                const std::vector<Snapshots::UnreadFolder> want =
                    locked ? std::vector<Snapshots::UnreadFolder>{{"archive", "Permission denied"}}
                           : std::vector<Snapshots::UnreadFolder>{};
                // The list describes the latest walk: it must name the folder in the locked rounds
                // and be empty again once the folder can be read.
                if (store.unread_folders() != want) out += at + "wrong unread folders; ";
                if (!store.commit(*tree, "snapshot")) out += at + "commit failed; ";
            }
            // A store that never saw the folder has nothing to keep, and says so.
            ::chmod(archive.c_str(), 0);
            // This repository has no head to fall back on. The walk still succeeds, without the
            // folder's files, and reports the one folder it missed.
            auto other = Snapshots::open(base_ / "other.git", vault);
            auto tree = other->worktree_tree();
            ::chmod(archive.c_str(), 0755);
            if (!tree || other->unread_folders().size() != 1) out += "a new store did not report the folder; ";
            return out;
        },
        true);
    // Findings are gathered as text in the child and compared here, so a failure names the round
    // and what went wrong.
    EXPECT_EQ(failed, "");
}

TEST_F(SnapshotTest, AnUnchangedTreeIsAnsweredFromTheStoreOnlyWhileTheBranchNamesItsCommit) {
    write("a.md", "a");
    auto s = open();
    const ObjectId t1 = tree_of(s);
    const ObjectId c1 = s.commit(t1, "snapshot").value();
    write("a.md", "b");
    // A second store on the same repository stands in for another process; `s` is not told of the
    // commit it makes.
    auto other = open();
    const ObjectId t2 = tree_of(other);
    ASSERT_NE(t1, t2);
    ASSERT_TRUE(other.commit(t2, "snapshot"));
    // Another process moved the branch on: the first tree again is a new commit.
    const ObjectId c3 = s.commit(t1, "snapshot").value();
    // The branch now points at the commit of t2, so what `s` remembers about c1 no longer applies.
    // The history becomes t1, t2, t1, which is three commits.
    EXPECT_NE(c3, c1);
    EXPECT_EQ(s.commit(t1, "snapshot").value(), c3);
    EXPECT_EQ(s.head_tree().value(), t1);
    EXPECT_EQ(history().size(), 3u);
    // A damaged note beside the store only costs a lookup.
    test_support::write_file(repo_ / "head-tree", std::string(82, 'f'));
    // A newly opened store meets the damaged note, falls back on the repository and still finds
    // that the head has this tree, so no fourth commit appears.
    EXPECT_EQ(open().commit(t1, "snapshot").value(), c3);
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(SnapshotTest, KeepsFilesDeeperThanAPathCanName) {
    const std::string rel = test_support::make_deep_file(root_, "deep");
    // No single system call takes a path this long, so the file can be reached only step by step
    // through its folders.
    ASSERT_GT(rel.size(), std::size_t{PATH_MAX});
    auto s = open();
    auto tree = s.worktree_tree();
    // EXPECT rather than ASSERT, so that a failed walk still reaches the cleanup at the end of the
    // test.
    EXPECT_TRUE(tree) << (tree ? "" : tree.error().message());
    if (tree) {
        EXPECT_EQ(read_at(s, *tree, rel), "deep");
    }
    const std::string top(200, 'd');
    // Removal starts from an open folder, because full paths down there are too long to use. The
    // emptied top folder has a short path and goes by name.
    test_support::remove_below(::open((root_ / top).c_str(), O_RDONLY | O_DIRECTORY));
    ::rmdir((root_ / top).c_str());
}

TEST_F(SnapshotTest, MissingFolderIsAnIoError) {
    auto missing = Snapshots::open(repo_, base_ / "nowhere");
    // Opening the store does not need the working folder; its absence shows up at the walk.
    ASSERT_TRUE(missing);
    auto r = missing->worktree_tree();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), vault_core::Error::Kind::Io);
}

}  // namespace

// A file far larger than a snapshot takes (a sparse one costs the agent nothing to make) is never
// read into memory: a new one stays out, one the head has keeps the head's content, and each is
// reported.
TEST_F(SnapshotTest, AFileTooLargeToTakeStaysAsTheHeadHasIt) {
    write("notes/kept.md", "kept\n");
    write("data/grown.csv", "a,b\n1,2\n");
    auto s = open();
    const ObjectId before = tree_of(s);
    // The commit matters: the content kept for grown.csv comes from the head, not from an earlier
    // walk.
    ASSERT_TRUE(s.commit(before, "snapshot"));
    // 32 GB, holding no blocks.
    write("data/huge.bin", "");
    // Extending a file with truncate sets its length without writing data. The `ll` is needed
    // because 32 << 30 does not fit in an int.
    for (const char* rel : {"data/grown.csv", "data/huge.bin"})
        ASSERT_EQ(::truncate((root_ / rel).c_str(), 32ll << 30), 0) << rel;
    auto tree = s.worktree_tree();
    ASSERT_TRUE(tree) << tree.error().message();
    // The tree is unchanged for two reasons: grown.csv keeps its committed text, and huge.bin,
    // which the head lacks, is left out.
    EXPECT_EQ(*tree, before);
    std::vector<std::string> reported;
    for (const auto& u : s.unread_folders()) reported.push_back(u.rel);
    // Despite the name of unread_folders(), single files are listed too, by their path from the
    // vault's root.
    EXPECT_EQ(reported, (std::vector<std::string>{"data/grown.csv", "data/huge.bin"}));
}
