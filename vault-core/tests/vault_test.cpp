/*
 * Runs whole vault lifetimes against real folders and git stores: making and opening a vault,
 * giving ids, taking in outside edits, recording and undoing turns, pruning, and bringing the
 * index up to date. Fixture keeps the vault and its data folder side by side in one temporary
 * folder. Tests write files straight to disk, so the vault learns of them through sync_external,
 * through end_turn or when it's opened. A turn runs from begin_turn to end_turn, and undo_turn
 * then works from the record in the snapshot store; some tests close the vault or swap files for
 * links or FIFOs between such steps.
 */
#include "vault_core/vault.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>

#include <fstream>
#include <thread>

#include "common/fs.hpp"
#include "common/process.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "turn_store.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/ids.hpp"

using namespace vault_core;
using namespace vault_core::vault;
namespace fs = std::filesystem;

namespace {

// The paths are built from tmp, so tmp has to stay the first member: members are initialised in
// the order they're declared. A vault a test makes after its Fixture is destroyed before it, while
// the folder still exists.
struct Fixture {
    test_support::TempDir tmp;
    fs::path root = tmp.path() / "v";
    fs::path data = tmp.path() / "data";

    Vault init() {
        auto v = Vault::init(root, data);
        EXPECT_TRUE(v) << v.error().message();
        return std::move(*v);
    }
    void write(const std::string& rel, const std::string& text) { test_support::write_file(root / rel, text); }
    std::string read(const std::string& rel) { return common::read_file(root / rel).value_or("<absent>"); }
    // Asks git itself for the commit subjects, newest first, so front() is the latest. The store
    // is a git folder under the data folder, named after the vault's id.
    std::vector<std::string> log(const Vault& v) {
        common::Command c;
        c.program = "git";
        c.args = {"--git-dir", (data / "snapshots" / (v.state.vault_id + ".git")).string(), "log", "--format=%s"};
        c.inherit_env = true;
        auto out = common::run(c, std::chrono::seconds(10));
        std::vector<std::string> lines;
        std::string_view s = out->out;
        while (!s.empty()) {
            auto nl = s.find('\n');
            lines.emplace_back(s.substr(0, nl));
            // Without a final newline, find gives npos, the rest is the last line and s is
            // emptied. "external\ninitial\n" drops 9 characters, then 8, and leaves no empty line
            // at the end.
            s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
        }
        return lines;
    }
};

std::string id_of(const std::string& text) { return doc::Doc::parse(text)->get_str("id").value_or(""); }

}  // namespace

TEST(Vault, InitCreatesTheLayoutOnceAndOpenRefusesPlainFolders) {
    Fixture f;
    auto v = f.init();
    for (const char* p : {".vault/turns", "topics", "sources", "deliverables", "CLAUDE.md", ".vault/state.json"})
        EXPECT_TRUE(fs::exists(f.root / p)) << p;
    EXPECT_EQ(f.log(v), std::vector<std::string>{"initial"});
    auto state = f.read(".vault/state.json");
    EXPECT_TRUE(state.starts_with("{\n  \"vault_id\": \"")) << state;
    EXPECT_TRUE(state.ends_with("}"));

    auto again = Vault::init(f.root, f.data);
    ASSERT_TRUE(again);
    EXPECT_EQ(f.read(".vault/state.json"), state);
    EXPECT_EQ(f.log(*again), std::vector<std::string>{"initial"});

    fs::create_directories(f.tmp.path() / "plain");
    auto plain = Vault::open(f.tmp.path() / "plain", f.data);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(),
              "not a vault (no .vault/state.json): " + fs::canonical(f.tmp.path() / "plain").string());
    EXPECT_EQ(Vault::open(f.tmp.path() / "missing", f.data).error().kind(), Error::Kind::Io);
}

TEST(Vault, OpenRefusesAStateWhoseIdIsNotAnId) {
    Fixture f;
    // A repository the vault must never touch, beside the data folder.
    common::Command c;
    c.program = "git";
    c.args = {"init", "-q", "--bare", (f.tmp.path() / "other.git").string()};
    c.inherit_env = true;
    ASSERT_TRUE(common::run(c, std::chrono::seconds(10)));
    // The id becomes part of the store's path, data/snapshots/ plus the id plus .git, so
    // "../../other" would lead to the repository made above. The last two look like real ids but
    // aren't: one has 25 characters instead of 26, the other has 26 with a slash at the end.
    const std::string ids[] = {"../../other", "../other.git/..", "", "01ARZ3NDEKTSV4RRFFQ69G5FA",
                               "01ARZ3NDEKTSV4RRFFQ69G5FA/"};
    for (const auto& id : ids) {
        f.write(".vault/state.json",
                R"({"vault_id": ")" + id + R"(", "schema_version": 2, "created": "2026-01-01T00:00:00.000Z"})");
        auto v = Vault::open(f.root, f.data);
        ASSERT_FALSE(v) << id;
        EXPECT_EQ(v.error().message(), "json: state.json has a vault_id that is not a valid id") << id;
    }
    // The id has to be checked before the store is opened: after five refusals there's still no
    // snapshots folder, and the other repository has no main branch.
    EXPECT_FALSE(fs::exists(f.data / "snapshots"));
    EXPECT_FALSE(fs::exists(f.tmp.path() / "other.git" / "refs" / "heads" / "main"));
}

TEST(Vault, IdsAreAssignedFirstAndDuplicatesResolved) {
    Fixture f;
    auto v = f.init();
    const std::string dup = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
    f.write("a.md", "---\nid: " + dup + "\n---\nA\n");
    f.write("b.md", "---\nid: " + dup + "\n---\nB\n");
    f.write("c.md", "---\ntitle: \"2024\"\ntags: [x, y]\n---\nbody\nstays\n");
    f.write("d.md", "---\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAU\n---\n");  // U is not in the alphabet
    auto events = v.sync_external();
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(id_of(f.read("a.md")), dup);  // first changed file processed keeps it
    EXPECT_NE(id_of(f.read("b.md")), dup);
    auto c = f.read("c.md");
    // The id goes in as the first key and the rest of the file keeps its bytes, down to the quotes
    // around 2024 and the inline list.
    EXPECT_EQ(c, "---\nid: " + id_of(c) + "\ntitle: \"2024\"\ntags: [x, y]\n---\nbody\nstays\n");
    EXPECT_NE(id_of(f.read("d.md")), "01ARZ3NDEKTSV4RRFFQ69G5FAU");
    int assigned = 0;
    for (const auto& e : *events) assigned += e.op == events::Op::AssignId;
    EXPECT_EQ(assigned, 3);
    EXPECT_EQ(f.log(v), (std::vector<std::string>{"external", "initial"}));

    // Over the whole vault, of files sharing an id the first in path order keeps it.
    f.write("z.md", "---\nid: " + dup + "\n---\n");
    // Written last and with a.md already holding the id, yet 0.md sorts first, so a.md and z.md
    // are the ones that change.
    f.write("0.md", "---\nid: " + dup + "\n---\n");
    v.index = index::Index::build(f.root);
    ASSERT_TRUE(v.repair_all_ids());
    EXPECT_EQ(id_of(f.read("0.md")), dup);
    EXPECT_NE(id_of(f.read("a.md")), dup);
    EXPECT_NE(id_of(f.read("z.md")), dup);
    EXPECT_EQ(f.log(v).front(), "app: repair ids");
    v = *Vault::open(f.root, f.data);
    EXPECT_TRUE(v.sync_external()->empty());  // nothing changed: no events
}

TEST(Vault, TurnAttributesChangesToTheLastMatchingCall) {
    Fixture f;
    auto v = f.init();
    // A symbolically linked route to the vault, as an agent may report absolute paths.
    fs::create_directory_symlink(f.root, f.tmp.path() / "link");
    // These have to be in a snapshot before the turn begins, or the turn would seem to create
    // docs/report.md and the removal of the old one wouldn't show.
    f.write("docs/report.md", "old");
    f.write("old/report.md", "bye");
    f.write("app.md", "before");
    ASSERT_TRUE(v.sync_external());
    ASSERT_TRUE(v.begin_turn({"S1", "T1"}));
    EXPECT_EQ(v.begin_turn({"S1", "T2"}).error().message(), "a turn is already open: T1");
    EXPECT_TRUE(fs::exists(f.root / ".vault/turn.json"));

    f.write("a.md", "a");
    f.write("b.md", "b");
    f.write("notes/x.md", "x");
    f.write("docs/report.md", "new");
    fs::remove(f.root / "old/report.md");
    f.write("untouched.md", "u");
    f.write("app.md", "written by the app");
    // The hash of the text the application wrote under this path. The file still has that content
    // when the turn ends, so the change isn't put down to the agent.
    v.open_turn->app_writes["app.md"] = *Snapshots::hash("written by the app");
    // The last call that names a path wins, whatever its kind. ./a.md counts as a.md, and the
    // absolute path through the link as notes/x.md, so t2 and t5 match; for b.md the later Read t4
    // beats the Edit t3, and as a Read writes nothing, the way of the change is Unknown. A Bash
    // command can match by file name alone, so t7 takes both files called report.md.
    std::vector<ToolCall> calls = {
        {"t1", "Write", "a.md", std::nullopt},
        {"t2", "Edit", "./a.md", std::nullopt},
        {"t3", "Edit", "b.md", std::nullopt},
        {"t4", "Read", "b.md", std::nullopt},
        {"t5", "Write", (f.tmp.path() / "link/notes/x.md").string(), std::nullopt},
        {"t6", "Bash", std::nullopt, "rm old/report.md"},
        {"t7", "Bash", std::nullopt, "sed -i s/old/new/ report.md"},
    };
    auto s = v.end_turn(calls);
    ASSERT_TRUE(s) << s.error().message();
    struct Want {
        std::string path;
        events::Via via;
        std::optional<std::string> tool;
    };
    std::map<std::string, Want> want = {
        {"a.md", {"a.md", events::Via::Edit, "t2"}},
        {"b.md", {"b.md", events::Via::Unknown, "t4"}},
        {"notes/x.md", {"notes/x.md", events::Via::Write, "t5"}},
        {"old/report.md", {"old/report.md", events::Via::Bash, "t7"}},  // the later Bash names report.md too
        {"docs/report.md", {"docs/report.md", events::Via::Bash, "t7"}},
        {"untouched.md", {"untouched.md", events::Via::Unknown, std::nullopt}},
    };
    std::size_t changes = 0;
    for (const auto& e : s->events) {
        if (e.op == events::Op::AssignId) continue;
        ++changes;
        ASSERT_TRUE(want.contains(e.path)) << e.path;
        EXPECT_EQ(e.via, want[e.path].via) << e.path;
        EXPECT_EQ(e.actor.tool_use_id, want[e.path].tool) << e.path;
        EXPECT_EQ(e.actor.turn, "T1");
    }
    EXPECT_EQ(changes, want.size());  // app.md, the application's own write, is not there
    EXPECT_FALSE(fs::exists(f.root / ".vault/turn.json"));
    EXPECT_EQ(v.end_turn({}).error().kind(), Error::Kind::NoOpenTurn);
    EXPECT_TRUE(fs::exists(v.turn_path("T1")));
    EXPECT_EQ(v.turn_path("a/b c").filename(), "a_b_c.json");
    // The two bytes \xC3\xA9 make one character and become one underscore, so the name is replaced
    // by characters, not bytes.
    EXPECT_EQ(v.turn_path("\xC3\xA9x").filename(), "_x.json");
}

TEST(Vault, UndoRestoresOrReportsConflictsAndNeverWritesOutside) {
    Fixture f;
    auto v = f.init();
    f.write("keep.txt", "v1");
    ASSERT_TRUE(v.sync_external());
    ASSERT_TRUE(v.begin_turn({"S", "T1"}));
    f.write("new.txt", "created");
    f.write("keep.txt", "v2");
    ASSERT_TRUE(v.end_turn({}));

    // Edited after the turn: nothing changes anywhere.
    f.write("keep.txt", "v3");
    // One conflict stops the whole undo: only keep.txt is listed, but new.txt, which could have
    // been removed, stays as well.
    auto r = v.undo_turn("T1", events::Actor::user());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->kind, UndoOutcome::Kind::Conflicts);
    EXPECT_EQ(r->paths, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(f.read("new.txt"), "created");
    EXPECT_EQ(f.read("keep.txt"), "v3");

    // With the turn's own text back in place the same undo goes through, so it's the content
    // that's compared, not when the file was written.
    f.write("keep.txt", "v2");
    r = v.undo_turn("T1", events::Actor::user());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, UndoOutcome::Kind::Done);
    EXPECT_FALSE(fs::exists(f.root / "new.txt"));
    EXPECT_EQ(f.read("keep.txt"), "v1");
    ASSERT_EQ(r->events.size(), 2u);
    EXPECT_EQ(r->events[0].op, events::Op::Undo);
    EXPECT_EQ(v.undo_turn("T1", events::Actor::user())->kind, UndoOutcome::Kind::AlreadyUndone);
    EXPECT_EQ(v.undo_turn("nope", events::Actor::user())->kind, UndoOutcome::Kind::NotRecorded);
    EXPECT_EQ(f.log(v).front(), "undo turn T1");

    // A record naming a path outside the vault (the store damaged), and a folder swapped for a
    // link to outside.
    fs::create_directories(f.tmp.path() / "outside");
    std::ofstream(f.tmp.path() / "outside.md") << "outside";
    std::ofstream(f.tmp.path() / "outside/x.md") << "outside x";
    ASSERT_TRUE(v.begin_turn({"S", "T2"}));
    f.write("sub/x.md", "inside");
    ASSERT_TRUE(v.end_turn({}));
    // The record is changed in the snapshot store, because that's the copy undo_turn reads;
    // changing the one in the vault would have no effect.
    auto rec = turn_store::read_record(v.snapshots, "T2").value();
    rec->paths.push_back("../outside.md");
    ASSERT_TRUE(turn_store::put_record(v.snapshots, *rec));
    // sub/x.md now leads to outside/x.md. Both paths must come back as conflicts, in the order of
    // the record, and the files outside keep their text.
    fs::remove_all(f.root / "sub");
    fs::create_directory_symlink(f.tmp.path() / "outside", f.root / "sub");
    r = v.undo_turn("T2", events::Actor::user());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->kind, UndoOutcome::Kind::Conflicts);
    EXPECT_EQ(r->paths, (std::vector<std::string>{"sub/x.md", "../outside.md"}));
    EXPECT_EQ(*common::read_file(f.tmp.path() / "outside.md"), "outside");
    EXPECT_EQ(*common::read_file(f.tmp.path() / "outside/x.md"), "outside x");
}

TEST(Vault, PruneKeepsTurnsOfTheMonthAndTheyStillUndo) {
    Fixture f;
    auto v = f.init();
    // 2026-09-30T23:59:59.999Z and 2026-10-01T00:00:00.000Z as ULID times.
    const std::string sept = ids::new_id_at(1790812799999), oct = ids::new_id_at(1790812800000);
    ASSERT_TRUE(v.begin_turn({"S", sept}));
    f.write("a.md", "a");
    ASSERT_TRUE(v.end_turn({}));
    ASSERT_TRUE(v.begin_turn({"S", oct}));
    f.write("b.md", "b");
    ASSERT_TRUE(v.end_turn({}));
    // An id that isn't a ULID carries no time, so pruning has nothing to judge it by and must keep
    // it.
    TurnRecord odd{{"S", "not-a-ulid"}, std::string(40, '0'), std::string(40, '0'), {}, {}, false};
    odd.pre_tree = odd.post_tree = v.snapshots.head_tree()->value().hex();
    ASSERT_TRUE(v.save_turn(odd));

    ASSERT_TRUE(v.prune_before("2026-10"));
    EXPECT_FALSE(fs::exists(v.turn_path(sept)));
    EXPECT_TRUE(fs::exists(v.turn_path(oct)));
    EXPECT_TRUE(fs::exists(v.turn_path("not-a-ulid")));
    ASSERT_TRUE(v.prune_before("2026-10"));
    // The turn of the month must still undo, so pruning has to leave the trees its record names.
    auto r = v.undo_turn(oct, events::Actor::user());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->kind, UndoOutcome::Kind::Done);
    EXPECT_FALSE(fs::exists(f.root / "b.md"));
}

TEST(Vault, ReopeningGivesTheIndexOfTheFilesAsTheyAreNow) {
    Fixture f;
    f.write("sources/a.md", "---\ntitle: A\n---\n");
    f.write("sources/b.md", "---\ntitle: B\n---\n");
    f.write("sources/dup.md", "---\ntitle: Dup\n---\n");
    // Below a ".git" folder: indexed, though no snapshot holds it.
    f.write("nested/.git/inside.md", "---\ntitle: Inside\n---\n");
    f.write("artifacts/a.html", "<!--\ntitle: Artifact\n-->\n<html></html>");
    // One line per file as path, title and id, with a dash for what's absent, such as
    // "sources/b.md|B|" followed by its id. The index a vault opens with can then be compared with
    // one built from the files alone.
    auto digest = [](const index::Index& idx) {
        std::vector<std::string> out;
        for (const auto& [path, e] : idx.entries())
            out.push_back(path + "|" + e.title.value_or("-") + "|" + e.id.value_or("-"));
        return out;
    };
    { auto v = f.init(); }
    // Let the files settle, so that the caches keep them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (int round = 0; round < 2; ++round) {
        auto v = f.init();
        EXPECT_EQ(digest(v.index), digest(index::Index::build(v.root))) << round;
        EXPECT_NE(v.index.by_path("nested/.git/inside.md"), nullptr);
    }
    // Changed while the vault was closed: a new title, a file gone, one new, and an id copied.
    f.write("sources/a.md", "---\nid: " + id_of(f.read("sources/a.md")) + "\ntitle: A again\n---\n");
    fs::remove(f.root / "sources/b.md");
    f.write("sources/c.md", "---\ntitle: C\n---\n");
    // Takes the id a.md has; after the open the two must differ again, and index and files must
    // agree on the result.
    f.write("sources/dup.md", "---\nid: " + id_of(f.read("sources/a.md")) + "\ntitle: Dup\n---\n");
    auto v = f.init();
    EXPECT_EQ(digest(v.index), digest(index::Index::build(v.root)));
    EXPECT_EQ(*v.index.by_path("sources/a.md")->title, "A again");
    EXPECT_EQ(v.index.by_path("sources/b.md"), nullptr);
    ASSERT_NE(v.index.by_path("sources/c.md"), nullptr);
    EXPECT_TRUE(v.index.by_path("sources/c.md")->id);
    EXPECT_NE(v.index.by_path("sources/dup.md")->id, v.index.by_path("sources/a.md")->id);
}

// The agent can replace the application's own files under .vault: a link there is never read
// through, a FIFO never waited on, /dev/zero never read without end.
TEST(Vault, ItsOwnFilesAreReadOnlyFromRegularFiles) {
    Fixture f;
    {
        auto v = f.init();
        ASSERT_TRUE(v.begin_turn({"S", "T1"}));
        f.write("a.txt", "a");
        ASSERT_TRUE(v.end_turn({}));
    }
    // The link leads to a correct copy of the state, so nothing but the link itself can make the
    // open fail.
    const auto copy = f.tmp.path() / "state-copy.json";
    fs::copy_file(f.root / ".vault/state.json", copy);
    fs::rename(f.root / ".vault/state.json", f.tmp.path() / "state-kept.json");
    fs::create_symlink(copy, f.root / ".vault/state.json");
    auto opened = Vault::open(f.root, f.data);
    // This case alone shows a read through the link: stop there.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "io: .vault/state.json is a link, or is behind one, so it isn\u2019t read.");
    fs::remove(f.root / ".vault/state.json");
    fs::rename(f.tmp.path() / "state-kept.json", f.root / ".vault/state.json");

    auto v = Vault::open(f.root, f.data);
    ASSERT_TRUE(v) << v.error().message();
    // The vault stays open here: read_all goes to the file when it's called, so it meets the FIFO.
    // Nothing writes to it, and a plain open for reading would wait for good.
    fs::rename(f.root / ".vault/events.jsonl", f.tmp.path() / "events-kept.jsonl");
    ASSERT_EQ(::mkfifo((f.root / ".vault/events.jsonl").c_str(), 0600), 0);
    auto events = v->events.read_all();
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().message(), "io: events.jsonl isn\u2019t a regular file, so it isn\u2019t read.");

    fs::remove(f.root / ".vault/events.jsonl");
    fs::rename(f.tmp.path() / "events-kept.jsonl", f.root / ".vault/events.jsonl");
    // The turn's record in the vault is never what undo reads.
    fs::remove(v->turn_path("T1"));
    // A read of /dev/zero has no end, so undo finishing at all shows it went to the store.
    fs::create_symlink("/dev/zero", v->turn_path("T1"));
    auto undone = v->undo_turn("T1", events::Actor::user());
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->kind, UndoOutcome::Kind::Done);
    EXPECT_FALSE(fs::exists(f.root / "a.txt"));
}

// A note whose name is as long as the file system allows gets its id like any other; a file
// that can't be given one is named in `unwritten`, and the open goes on.
TEST(Vault, OpenGivesIdsToFilesOfTheLongestNames) {
    Fixture f;
    f.init();
    std::string cjk;
    // 84 characters of 3 bytes make 252, and .md brings the name to 255, the usual limit for one
    // name. A temporary name made by adding to it would be too long to create.
    for (int i = 0; i < 84; ++i) cjk += "\xe7\xac\x94";  // 252 bytes
    const std::string longest = "notes/" + cjk + ".md", other = "notes/plain.md";
    f.write(longest, "untitled\n");
    f.write(other, "plain\n");
    auto v = Vault::open(f.root, f.data);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(ids::is_ulid(id_of(f.read(longest)))) << f.read(longest);
    EXPECT_TRUE(ids::is_ulid(id_of(f.read(other))));
    EXPECT_TRUE(v->unwritten.empty());
}

// Copies left beside the notes by a process of ours that ended mid-write go at the next open (the
// first one of a folder too), once old enough not to be a write still in flight; no other name
// is ever removed.
TEST(Vault, OpenRemovesOnlyItsOwnOldLeftovers) {
    struct Case {
        const char* rel;
        bool old;
        bool removed;
    };
    // A leftover's name has a leading dot and, just before .tmp, 16 small hex digits that follow a
    // dot or lodex-. The rows marked old but kept each miss one condition: the digits, the leading
    // dot, the small letters, the length, or a place outside .vault.
    const Case cases[] = {
        {"notes/.a.md.0123456789abcdef.tmp", true, true},
        {"notes/deep/.lodex-0123456789abcdef.tmp", true, true},
        {".lodex-fedcba9876543210.tmp", true, true},
        {"notes/.lodex-1111111111111111.tmp", false, false},  // in flight
        {"notes/.a.md.tmp", true, false},
        {"notes/a.md.0123456789abcdef.tmp", true, false},
        {"notes/.a.md.0123456789ABCDEF.tmp", true, false},
        {"notes/.lodex-0123.tmp", true, false},
        {".vault/.lodex-2222222222222222.tmp", true, false},  // not a folder of the user's
    };
    // Once with init on a folder that already holds notes, once with open on a vault made before
    // the files appear.
    for (bool first : {true, false}) {
        Fixture f;
        if (!first) f.init();
        for (const auto& c : cases) {
            f.write(c.rel, "a copy of a note\n");
            if (c.old) fs::last_write_time(f.root / c.rel, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
        // Our name on something that is not a regular file stays too.
        fs::create_directories(f.root / "notes/.lodex-3333333333333333.tmp");
        // The link's target doesn't exist, so the checks below look at the link itself: exists
        // would follow it and report nothing there.
        fs::create_symlink("a.md", f.root / "notes/.lodex-4444444444444444.tmp");
        ASSERT_TRUE(first ? Vault::init(f.root, f.data) : Vault::open(f.root, f.data));
        for (const auto& c : cases)
            EXPECT_EQ(!fs::exists(fs::symlink_status(f.root / c.rel)), c.removed) << c.rel << (first ? " first" : "");
        EXPECT_TRUE(fs::is_directory(f.root / "notes/.lodex-3333333333333333.tmp"));
        EXPECT_TRUE(fs::is_symlink(f.root / "notes/.lodex-4444444444444444.tmp"));
    }
}
