// What a session finds left running when it opens a vault whose last session's process ended:
// each request without its end gets a failed one, and the turn the vault was left with ends.
#include <gtest/gtest.h>

#include "app_core/conversation.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/events.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using vault_core::vault::Vault;

namespace {

// The turn is what ties a request to its end; the other strings are made from it, "RT1" and "ask
// T1" for T1.
RequestEntry request(const std::string& turn, const std::string& created) {
    return RequestEntry{"R" + turn, created, "ask " + turn, turn, {}};
}
TurnEndEntry ended(const std::string& turn, const std::string& ts) {
    TurnEndEntry e;
    e.turn = turn;
    e.ts = ts;
    return e;
}

// A month past the read limit whose newest request never ended.
std::vector<StreamEntry> heavy_month() {
    std::vector<StreamEntry> log{request("T1", "2025-03-01T10:00:00.000Z")};
    const std::string big(1 << 20, 'x');
    // The loop runs once more than the whole mebibytes in kMonthLimit, so the agent texts alone
    // pass the limit even when it is an exact multiple: a limit of 3 MiB would give 4 entries.
    for (std::size_t i = 0; i <= kMonthLimit / big.size(); ++i)
        log.emplace_back(AgentEntry{"T1", "2025-03-01T10:00:01.000Z", big});
    // T1's end stands after the bulk and its request before it. Whoever reads only the newest part
    // meets an end without its request, and must still report T2 alone.
    log.emplace_back(ended("T1", "2025-03-01T10:02:00.000Z"));
    log.emplace_back(request("T2", "2025-03-02T10:00:00.000Z"));
    return log;
}

}  // namespace

TEST(EndInterrupted, EachRequestWithoutItsEndAmongTheNewestGetsAFailedOne) {
    struct Case {
        const char* name;
        std::vector<StreamEntry> log;
        std::vector<std::string> ended_now;  // the turns given a failed end, in order
    };
    // Two rows cross from March into April. Looking only at the newest month would miss the
    // request made at 23:59 on 31 March, and looking only at the request's month would miss the
    // end that came two minutes later, at 00:01.
    const std::vector<Case> cases = {
        {"no Stream yet", {}, {}},
        {"every request ended",
         {request("T1", "2025-03-01T10:00:00.000Z"), ended("T1", "2025-03-01T10:01:00.000Z")},
         {}},
        {"the last request never ended",
         {request("T1", "2025-03-01T10:00:00.000Z"), ended("T1", "2025-03-01T10:01:00.000Z"),
          request("T2", "2025-03-02T10:00:00.000Z"), AgentEntry{"T2", "2025-03-02T10:00:01.000Z", "working"}},
         {"T2"}},
        {"its month is followed by one without requests",
         {request("T1", "2025-03-31T23:59:00.000Z"),
          NoteEntry{"N1", "2025-04-01T08:00:00.000Z", "a note", {}, "user", std::nullopt}},
         {"T1"}},
        {"its end came in the next month",
         {request("T1", "2025-03-31T23:59:00.000Z"), ended("T1", "2025-04-01T00:01:00.000Z"),
          NoteEntry{"N1", "2025-04-01T08:00:00.000Z", "a note", {}, "user", std::nullopt}},
         {}},
        {"its month is larger than the most that is read at once", heavy_month(), {"T2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        auto v = Vault::init(tmp.path() / "v", tmp.path() / "data");
        ASSERT_TRUE(v) << v.error().message();
        StreamLog log(v->root);
        for (const auto& e : c.log) ASSERT_TRUE(log.append(e));

        auto out = conversation::end_interrupted(*v, log);
        std::vector<std::string> turns;
        for (const auto& e : out) {
            const auto* end = std::get_if<TurnEndEntry>(&e);
            // get_if gives null for another kind of entry, so this has to stop the test before end
            // is followed.
            ASSERT_TRUE(end);
            turns.push_back(end->turn);
            EXPECT_EQ(end->outcome, harness::Outcome::Failed);
            EXPECT_EQ(end->message, std::string(conversation::kClosedMidRequest));
            EXPECT_TRUE(end->changes.empty());
        }
        EXPECT_EQ(turns, c.ended_now);
        // Written to the log, once: a second look finds nothing left.
        EXPECT_TRUE(conversation::end_interrupted(*v, log).empty());
    }
}

TEST(EndInterrupted, ATurnWhoseStartIsUnknownEndsWithoutChangesAndItsMarkerGoes) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "v", data = tmp.path() / "data";
    {
        // This Vault is gone at the end of the block, before the same folder is opened again
        // below, as when the last session is over. No turn is begun through it: the request is
        // logged, and the marker is then written by hand.
        auto v = Vault::init(root, data);
        ASSERT_TRUE(v);
        ASSERT_TRUE(StreamLog(v->root).append(request("T1", vault_core::events::now())));
    }
    // A marker as written before the turn's start was kept in it.
    test_support::write_file(root / ".vault/turn.json", R"({"session":"main","turn":"T1","started_ms":0})");
    test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
    auto v = Vault::open(root, data);
    ASSERT_TRUE(v);
    // The marker that was left behind makes the turn one to be ended, not one that is still open.
    ASSERT_TRUE(v->interrupted);
    ASSERT_FALSE(v->open_turn);
    auto out = conversation::end_interrupted(*v, StreamLog(v->root));
    ASSERT_EQ(out.size(), 1u);
    // The agent's file does exist, but without the state at the turn's start there is nothing to
    // compare it with, so no change is claimed.
    EXPECT_TRUE(std::get<TurnEndEntry>(out[0]).changes.empty());
    EXPECT_FALSE(fs::exists(root / ".vault/turn.json"));
    EXPECT_FALSE(v->interrupted);
    EXPECT_FALSE(fs::exists(v->turn_path("T1")));
}

// The agent can write the marker and the turn records in the vault: neither makes the next
// session record a finished request again, nor makes its Undo touch what the turn didn't make.
TEST(EndInterrupted, AForgedMarkerOrRecordNeverWidensAnUndo) {
    // This is Git's id for a tree without files. Taken as the state before the turn, it makes
    // every file look like the turn's work, and an Undo that believed it would delete CLAUDE.md
    // and the user's report too.
    const std::string empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
    struct Case {
        const char* name;
        bool forge_marker, forge_record;
    };
    const std::vector<Case> cases = {
        {"a marker naming the finished request", true, false},
        {"its record claiming every file", false, true},
        {"both", true, true},
    };
    // A row's failed assertion ends that row only.
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        const fs::path root = tmp.path() / "v", data = tmp.path() / "data";
        std::string head;
        {
            auto v = Vault::init(root, data);
            ASSERT_TRUE(v) << v.error().message();
            // The order matters: report.md is written before begin_turn and agent.md after it, so
            // only agent.md is the turn's own work.
            test_support::write_file(root / "deliverables/report.md", "---\ntype: deliverable\n---\nthe user's\n");
            ASSERT_TRUE(StreamLog(v->root).append(request("T1", vault_core::events::now())));
            ASSERT_TRUE(v->begin_turn({"main", "T1"}));
            test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
            ASSERT_TRUE(v->end_turn({}));
            ASSERT_TRUE(StreamLog(v->root).append(ended("T1", vault_core::events::now())));
            // Read after the turn has ended, so that the marker written below names a commit that
            // really exists in this vault.
            head = v->snapshots.head()->value().hex();
        }
        if (c.forge_marker)
            test_support::write_file(root / ".vault/turn.json",
                                     R"({"session":"main","turn":"T1","started_ms":1,"pre_tree":")" + empty_tree +
                                         R"(","pre_commit":")" + head + R"("})");
        // The post_tree is copied from the real record, so only the starting tree and the list of
        // paths are false. The old record is read while the argument is being built, before
        // write_file replaces it.
        if (c.forge_record)
            test_support::write_file(
                root / ".vault/turns/T1.json",
                R"({"turn":{"session":"main","turn":"T1"},"pre_tree":")" + empty_tree + R"(","post_tree":")" +
                    common::parse_ordered(*common::read_file(root / ".vault/turns/T1.json"))
                        .value()["post_tree"]
                        .get_ref<const std::string&>() +
                    R"(","paths":["CLAUDE.md","deliverables/agent.md","deliverables/report.md"],"undone":false})");

        auto v = Vault::open(root, data);
        ASSERT_TRUE(v) << v.error().message();
        // The log already holds T1's end, so whatever the marker says, no second one may be added.
        EXPECT_TRUE(conversation::end_interrupted(*v, StreamLog(v->root)).empty());
        // In all the rows Undo has to do the same as with untouched files: remove agent.md and
        // leave the other two, without a conflict.
        auto undone = conversation::undo_turn(*v, StreamLog(v->root), "T1");
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_TRUE(undone->conflicts.empty());
        EXPECT_FALSE(fs::exists(root / "deliverables/agent.md"));
        EXPECT_TRUE(fs::exists(root / "CLAUDE.md"));
        EXPECT_TRUE(fs::exists(root / "deliverables/report.md"));
    };
    for (const auto& c : cases) check(c);
}

// A request made on another computer (the vault synced here) is not undone, with a sentence.
TEST(EndInterrupted, ARequestThisComputerNeverRecordedIsNotUndone) {
    test_support::TempDir tmp;
    const fs::path root = tmp.path() / "v";
    {
        // Two data folders, "there" and "here", stand for two computers that share one vault
        // folder. The turn is recorded with the first and looked up with the second.
        auto v = Vault::init(root, tmp.path() / "there");
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->begin_turn({"main", "T1"}));
        test_support::write_file(root / "deliverables/agent.md", "---\ntype: deliverable\n---\nby the agent\n");
        ASSERT_TRUE(v->end_turn({}));
    }
    auto v = Vault::open(root, tmp.path() / "here");
    ASSERT_TRUE(v);
    auto undone = conversation::undo_turn(*v, StreamLog(v->root), "T1");
    // The refusal has to leave the files as they are, so agent.md is checked as well as the
    // sentence.
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), "Can’t undo this request: this computer has no record of what it changed.");
    EXPECT_TRUE(fs::exists(root / "deliverables/agent.md"));
}
