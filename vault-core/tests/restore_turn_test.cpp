// A turn whose process ended before the turn did: opening the vault again restores the open
// turn from where the snapshot store says it began, so that ending it records the agent's
// changes (and not the application's own writes) as the turn's. The marker in the vault decides
// nothing.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/hooks.hpp"
#include "vault_core/vault.hpp"

using namespace vault_core;
using namespace vault_core::vault;
namespace fs = std::filesystem;

namespace {

// The stage for both tests: building it runs a vault into the middle of turn T1 and drops it
// there. The folders and the store path outlive the vault object, so a test can change them before
// opening the vault again.
struct Left {
    test_support::TempDir tmp;
    fs::path root = tmp.path() / "v";
    fs::path data = tmp.path() / "data";
    std::string store;

    // A turn left open: the agent created a file, and the application wrote a notebook during
    // the turn; then the process ended without ending the turn.
    Left() {
        auto v = Vault::init(root, data);
        EXPECT_TRUE(v) << v.error().message();
        // The snapshot store sits in the data folder under the vault's id, outside the vault, so
        // it survives whatever happens to the marker.
        store = (data / "snapshots" / (v->state.vault_id + ".git")).string();
        test_support::write_file(root / "sources/old.md", "---\ntype: page\n---\nold\n");
        // Takes `old.md` in before the turn begins; otherwise the file would count as new in the
        // turn, and undo would have no `old` text to go back to.
        EXPECT_TRUE(v->sync_external());
        EXPECT_TRUE(v->begin_turn({"main", "T1"}));
        // Written straight to disk, as the agent does, while the next write goes through the vault
        // and is recorded as the application's.
        test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
        EXPECT_TRUE(v->app_write("topics/app.md", "---\ntype: topic\n---\nby the app\n", events::Actor::app(),
                                 events::Op::Create));
        test_support::write_file(root / "sources/old.md", "---\ntype: page\n---\nchanged by the agent\n");
        v->note_turn_activity();
    }
    std::string marker() { return common::read_file(root / ".vault/turn.json").value_or(""); }
};

// Leaves out AssignId events: the files here are written without an id, and giving them one would
// add entries beyond the content changes being compared.
std::vector<std::string> changed_paths(const TurnSummary& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events)
        if (e.op != events::Op::AssignId) out.push_back(e.path);
    return out;
}

}  // namespace

TEST(RestoreTurn, ALeftTurnIsRestoredAndItsChangesUndoable) {
    Left left;
    EXPECT_NE(left.marker().find("\"pre_commit\""), std::string::npos) << left.marker();
    auto v = Vault::open(left.root, left.data);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->interrupted, (TurnRef{"main", "T1"}));
    ASSERT_TRUE(v->open_turn);
    auto summary = v->end_turn({});
    ASSERT_TRUE(summary) << summary.error().message();
    // `topics/app.md` is absent although it was also written during the turn.
    EXPECT_EQ(changed_paths(*summary), (std::vector<std::string>{"deliverables/agent.md", "sources/old.md"}));
    EXPECT_FALSE(fs::exists(left.root / ".vault/turn.json"));

    auto undone = v->undo_turn("T1", events::Actor::user());
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->kind, UndoOutcome::Kind::Done);
    EXPECT_FALSE(fs::exists(left.root / "deliverables/agent.md"));
    // Looks for the body line alone, so front matter added since then doesn't matter.
    EXPECT_NE(common::read_file(left.root / "sources/old.md").value_or("").find("\nold\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(left.root / "topics/app.md"));
}

TEST(RestoreTurn, OnlyTheStoreDecidesWhetherALeftTurnIsRestored) {
    struct Case {
        const char* name;
        // Runs after the turn was left and before the vault is opened again. An ASSERT that fails
        // in it ends only the lambda; the loop goes on.
        std::function<void(Left&)> damage;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"a marker without its start",
         [](Left& l) {
             test_support::write_file(l.root / ".vault/turn.json",
                                      R"({"session":"main","turn":"T1","started_ms":1700000000000})");
         },
         true},
        {"a start that is not an id",
         [](Left& l) {
             test_support::write_file(
                 l.root / ".vault/turn.json",
                 R"({"session":"main","turn":"T1","started_ms":1,"pre_tree":"xyz","pre_commit":"xyz"})");
         },
         true},
        {"a start commit the store never had",
         [](Left& l) {
             auto text = l.marker();
             // 14 is the length of `"pre_commit":"`, so `at` lands on the first of the id's 40
             // digits.
             auto at = text.find("\"pre_commit\":\"") + 14;
             text.replace(at, 40, std::string(40, '0'));
             test_support::write_file(l.root / ".vault/turn.json", text);
         },
         true},
        {"another writer's commit since",
         [](Left& l) {
             // A commit of the current files moves the store's head on from the turn's start, so
             // the agent's changes already sit in another writer's commit.
             auto s = Snapshots::open(l.store, l.root);
             ASSERT_TRUE(s);
             auto tree = s->worktree_tree();
             ASSERT_TRUE(tree);
             ASSERT_TRUE(s->commit(*tree, "external"));
         },
         false},
        {"the store's start gone",
         [](Left& l) {
             auto s = Snapshots::open(l.store, l.root);
             ASSERT_TRUE(s);
             ASSERT_TRUE(s->drop_record("open-turn"));
         },
         false},
        {"a marker that is a FIFO",
         [](Left& l) {
             // Opening a FIFO to read normally blocks until a writer comes, so reading the marker
             // as a plain file would hang the opening of the vault.
             fs::remove(l.root / ".vault/turn.json");
             ASSERT_EQ(::mkfifo((l.root / ".vault/turn.json").c_str(), 0600), 0);
         },
         true},
        {"a marker that links to an endless file",
         [](Left& l) {
             // Reading `/dev/zero` to its end never finishes.
             fs::remove(l.root / ".vault/turn.json");
             fs::create_symlink("/dev/zero", l.root / ".vault/turn.json");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Left left;
        c.damage(left);
        auto v = Vault::open(left.root, left.data);
        ASSERT_TRUE(v) << v.error().message();
        // The turn is reported as interrupted in each case; `open_turn` tells whether it was
        // restored.
        EXPECT_TRUE(v->interrupted);
        EXPECT_EQ(v->open_turn.has_value(), c.restored);
        if (c.restored) {
            auto summary = v->end_turn({});
            ASSERT_TRUE(summary) << summary.error().message();
            EXPECT_EQ(changed_paths(*summary), (std::vector<std::string>{"deliverables/agent.md", "sources/old.md"}));
            continue;
        }
        // The changes were taken in as outside edits: nothing is left uncommitted.
        auto head = v->snapshots.head_tree();
        auto tree = v->snapshots.worktree_tree();
        // `head` holds an optional inside a result, so both must be set before the double
        // dereference below.
        ASSERT_TRUE(head && *head && tree);
        EXPECT_EQ(**head, *tree);
    }
}
