// What undo and the recovery of an interrupted turn act on: only what the application recorded in
// its snapshot store, never the turn records or the marker in the vault, which the agent can
// rewrite; a turn restored after its process ended claims only what changed while it ran; and a
// copy of a vault never acts on the original's history.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "turn_store.hpp"
#include "vault_core/index.hpp"
#include "vault_core/vault.hpp"

using namespace vault_core;
using namespace vault_core::vault;
namespace fs = std::filesystem;
using common::ojson;

namespace {

// git's empty tree: every store can name it.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The user's files, there before the turn.
const std::vector<std::string> kUserFiles = {"CLAUDE.md", "AGENTS.md", "deliverables/report.md", "topics/ops.md"};

// A vault whose turn T1 created deliverables/agent.md and ended cleanly.
struct Finished {
    test_support::TempDir tmp;
    fs::path root = tmp.path() / "v";
    fs::path data = tmp.path() / "data";

    Finished() {
        auto v = Vault::init(root, data);
        EXPECT_TRUE(v) << v.error().message();
        test_support::write_file(root / "AGENTS.md", "# Agents\n");
        test_support::write_file(root / "deliverables/report.md", "---\ntype: deliverable\n---\nthe user's\n");
        test_support::write_file(root / "topics/ops.md", "---\ntype: topic\n---\n# Ops\n");
        EXPECT_TRUE(v->sync_external());
        EXPECT_TRUE(v->begin_turn({"main", "T1"}));
        test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
        EXPECT_TRUE(v->end_turn({}));
    }
    ojson record() const { return *common::parse_ordered(*common::read_file(root / ".vault/turns/T1.json")); }
    void set_record(const ojson& j) const { test_support::write_file(root / ".vault/turns/T1.json", j.dump(2)); }
    std::string head_commit() const {
        auto v = Vault::open(root, data);
        return v->snapshots.head()->value().hex();
    }
};

// What the application does on opening a vault: an interrupted turn it can restore is ended.
Result<Vault> open_as_the_app(const fs::path& root, const fs::path& data) {
    auto v = Vault::open(root, data);
    if (!v) return v;
    if (v->open_turn) {
        if (auto s = v->end_turn({}); !s) return fail(s.error());
    } else if (v->interrupted) {
        v->drop_interrupted();
    }
    return v;
}

void expect_user_files_kept(const fs::path& root) {
    for (const auto& f : kUserFiles) EXPECT_TRUE(fs::exists(root / f)) << f;
}

}  // namespace

TEST(TurnRecords, UndoActsOnlyOnWhatTheApplicationRecorded) {
    struct Case {
        const char* name;
        std::function<void(Finished&)> forge;
        bool elsewhere;    // opened with another data folder: another computer
        const char* turn;  // the turn undone
        UndoOutcome::Kind outcome;
    };
    const std::vector<Case> cases = {
        {"the record claims every file, measured from the empty tree",
         [](Finished& f) {
             auto j = f.record();
             j["pre_tree"] = kEmptyTree;
             j["paths"] = index::files(f.root, "");
             f.set_record(j);
         },
         false, "T1", UndoOutcome::Kind::Done},
        {"the record is removed", [](Finished& f) { fs::remove(f.root / ".vault/turns/T1.json"); }, false, "T1",
         UndoOutcome::Kind::Done},
        {"the record says it was undone",
         [](Finished& f) {
             auto j = f.record();
             j["undone"] = true;
             f.set_record(j);
         },
         false, "T1", UndoOutcome::Kind::Done},
        {"a marker after a clean exit names the finished turn, from the empty tree",
         [](Finished& f) {
             ojson m = {{"session", "main"},
                        {"turn", "T1"},
                        {"started_ms", 1},
                        {"pre_tree", kEmptyTree},
                        {"pre_commit", f.head_commit()}};
             test_support::write_file(f.root / ".vault/turn.json", m.dump());
         },
         false, "T1", UndoOutcome::Kind::Done},
        {"a vault from elsewhere arrives with a marker of a turn left open",
         [](Finished& f) {
             ojson m = {{"session", "main"}, {"turn", "T9"}, {"started_ms", 1}, {"pre_tree", kEmptyTree}};
             test_support::write_file(f.root / ".vault/turn.json", m.dump());
         },
         true, "T9", UndoOutcome::Kind::NotRecorded},
        {"a vault from elsewhere: its finished turn", [](Finished&) {}, true, "T1", UndoOutcome::Kind::NotRecorded},
    };
    // A row's failed assertion ends that row only.
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        Finished f;
        c.forge(f);
        auto v = open_as_the_app(f.root, c.elsewhere ? f.tmp.path() / "elsewhere" : f.data);
        ASSERT_TRUE(v) << v.error().message();
        auto undone = v->undo_turn(c.turn, events::Actor::user());
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(undone->kind, c.outcome);
        expect_user_files_kept(f.root);
        EXPECT_EQ(fs::exists(f.root / "deliverables/agent.md"), c.outcome != UndoOutcome::Kind::Done);
        if (c.outcome == UndoOutcome::Kind::Done) {
            EXPECT_EQ(undone->events.size(), 1u);
            EXPECT_EQ(v->undo_turn(c.turn, events::Actor::user())->kind, UndoOutcome::Kind::AlreadyUndone);
        }
    };
    for (const auto& c : cases) check(c);
}

TEST(TurnRecords, ARestoredTurnLeavesOutWhatChangedAfterItsProcessEnded) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "v", data = tmp.path() / "data";
    fs::path activity;
    {
        auto v = Vault::init(root, data);
        ASSERT_TRUE(v);
        for (const char* f : {"deliverables/plan.md", "deliverables/both.md", "deliverables/gone.md"})
            test_support::write_file(root / f, "---\ntype: deliverable\n---\nbefore\n");
        ASSERT_TRUE(v->sync_external());
        ASSERT_TRUE(v->begin_turn({"main", "T1"}));
        test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
        test_support::write_file(root / "deliverables/both.md", "---\ntype: deliverable\n---\nby the agent\n");
        v->note_turn_activity();
        activity = turn_store::activity_file(v->snapshots);
        // The process ends here, mid-turn.
    }
    // Until the clock shows a time after the turn's last activity.
    struct stat seen {};
    ASSERT_EQ(::stat(activity.c_str(), &seen), 0);
    const fs::path probe = tmp.path() / "probe";
    for (int i = 0; i < 2000; ++i) {
        test_support::write_file(probe, std::to_string(i));
        struct stat st {};
        ASSERT_EQ(::stat(probe.c_str(), &st), 0);
        if (st.st_ctim.tv_sec > seen.st_mtim.tv_sec ||
            (st.st_ctim.tv_sec == seen.st_mtim.tv_sec && st.st_ctim.tv_nsec > seen.st_mtim.tv_nsec))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Then the user, in another editor: an edit, an edit over the agent's, a deletion, and an old
    // file moved in (it keeps its old modification time).
    test_support::write_file(root / "deliverables/plan.md", "---\ntype: deliverable\n---\nthe user's\n");
    test_support::write_file(root / "deliverables/both.md", "---\ntype: deliverable\n---\nthe user's\n");
    fs::remove(root / "deliverables/gone.md");
    test_support::write_file(tmp.path() / "old.md", "---\ntype: page\n---\nold\n");
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() / "old.md").c_str(), old_times, 0), 0);
    fs::create_directories(root / "sources");
    fs::rename(tmp.path() / "old.md", root / "sources/old.md");

    auto v = Vault::open(root, data);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->open_turn);
    auto summary = v->end_turn({});
    ASSERT_TRUE(summary) << summary.error().message();
    std::vector<std::string> claimed;
    for (const auto& e : summary->events)
        if (e.op != events::Op::AssignId) claimed.push_back(e.path);
    EXPECT_EQ(claimed, std::vector<std::string>{"deliverables/agent.md"});
    // The rest is in the log as outside edits.
    std::vector<std::string> outside;
    const auto logged = v->events.read_all().value();
    for (const auto& e : logged)
        if (e.actor == events::Actor::external() && e.snapshot == summary->commit) outside.push_back(e.path);
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"deliverables/both.md", "deliverables/gone.md", "deliverables/plan.md",
                                                 "sources/old.md"}));

    auto undone = v->undo_turn("T1", events::Actor::user());
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->kind, UndoOutcome::Kind::Done);
    EXPECT_FALSE(fs::exists(root / "deliverables/agent.md"));
    for (const char* f : {"deliverables/plan.md", "deliverables/both.md"})
        EXPECT_NE(common::read_file(root / f).value_or("").find("the user's"), std::string::npos) << f;
    EXPECT_FALSE(fs::exists(root / "deliverables/gone.md"));
    EXPECT_TRUE(fs::exists(root / "sources/old.md"));
}

TEST(TurnRecords, ACopyOfAVaultGetsAHistoryOfItsOwnAndAMovedOneKeepsItsOwn) {
    struct Case {
        const char* name;
        bool keep_original;  // cp -a, or mv
        UndoOutcome::Kind outcome;
    };
    const std::vector<Case> cases = {
        {"a copy beside the original", true, UndoOutcome::Kind::NotRecorded},
        {"the vault moved", false, UndoOutcome::Kind::Done},
    };
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        Finished f;
        const std::string id = Vault::open(f.root, f.data)->state.vault_id;
        const fs::path other = f.tmp.path() / "other";
        if (c.keep_original)
            fs::copy(f.root, other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        else
            fs::rename(f.root, other);

        std::string now;
        {
            auto v = open_as_the_app(other, f.data);
            ASSERT_TRUE(v) << v.error().message();
            now = v->state.vault_id;
            EXPECT_EQ(now == id, !c.keep_original);
            auto undone = v->undo_turn("T1", events::Actor::user());
            ASSERT_TRUE(undone) << undone.error().message();
            EXPECT_EQ(undone->kind, c.outcome);
            EXPECT_EQ(fs::exists(other / "deliverables/agent.md"), c.outcome != UndoOutcome::Kind::Done);
            expect_user_files_kept(other);
        }
        // Opened again, it keeps the identity it has now.
        EXPECT_EQ(Vault::open(other, f.data)->state.vault_id, now);
        if (!c.keep_original) return;
        // The original still has its history.
        auto original = open_as_the_app(f.root, f.data);
        ASSERT_TRUE(original);
        EXPECT_EQ(original->state.vault_id, id);
        EXPECT_EQ(original->undo_turn("T1", events::Actor::user())->kind, UndoOutcome::Kind::Done);
        EXPECT_FALSE(fs::exists(f.root / "deliverables/agent.md"));
    };
    for (const auto& c : cases) check(c);
}

// A turn that couldn't begin leaves nothing for the next open to take for a turn left open.
TEST(TurnRecords, ATurnThatCouldNotBeginIsNeverRestored) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "v", data = tmp.path() / "data";
    {
        auto v = Vault::init(root, data);
        ASSERT_TRUE(v);
        // The marker can't be written: a folder holds its place.
        fs::create_directories(root / ".vault/turn.json/in");
        ASSERT_FALSE(v->begin_turn({"main", "T1"}));
        EXPECT_FALSE(v->open_turn);
        test_support::write_file(root / "deliverables/later.md", "---\ntype: deliverable\n---\nthe user's\n");
    }
    auto v = Vault::open(root, data);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_FALSE(v->interrupted);
    EXPECT_FALSE(v->open_turn);
}

// The agent may put a link at the records' folder: a turn's record is never written through it,
// and clearing old turns removes nothing it leads to.
TEST(TurnRecords, ALinkAtTheRecordsFolderLeadsNoWriteNorRemovalOutside) {
    Finished f;
    const fs::path outside = f.tmp.path() / "outside";
    const std::string old_turn = "01ARZ3NDEKTSV4RRFFQ69G5FAV";  // 2016: older than any cutoff
    ojson old = f.record();
    old["turn"]["turn"] = old_turn;
    test_support::write_file(outside / (old_turn + ".json"), old.dump(2));
    fs::remove_all(f.root / ".vault/turns");
    fs::create_symlink(outside, f.root / ".vault/turns");

    auto v = Vault::open(f.root, f.data);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_TRUE(v->begin_turn({"main", "T2"}));
    test_support::write_file(f.root / "deliverables/second.md", "---\ntype: deliverable\n---\nby the agent\n");
    (void)v->end_turn({});  // its copy in the vault can't be written; the store holds the record
    (void)v->prune_before("2026-10");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{old_turn + ".json"});
}
