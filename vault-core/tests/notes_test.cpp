/*
 * Exercises notes on a temporary vault: adding, listing, editing, filing and deleting through the
 * vault object, and the separate call by root path that appends an agent's note. One note may live
 * in several topic files as copies under the same id, so the checks read the files back as well as
 * the returned values. Refusals are matched with files that must stay unchanged. Two writers,
 * first as threads and then as processes, share one notebook to show that no note is lost.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "temp_vault.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/notebook.hpp"

using namespace vault_core;
using events::Actor;

namespace {
// Starts each test with two topics, alpha and beta, whose slug is also their name; that is why a
// notebook's title reads `# alpha`.
struct NoteVault : TempVault {
    NoteVault() {
        for (const char* slug : {"alpha", "beta"}) EXPECT_TRUE(v->ensure_topic(slug, slug, Actor::app()));
    }
    // Parses the file afresh, so it shows what was stored rather than what a call returned. The
    // parse result is used unchecked: the topic must exist and parse.
    std::vector<notebook::Block> blocks(const std::string& slug) const {
        return notebook::notes(doc::Doc::parse(read("topics/" + slug + ".md"))->body);
    }
    // The heading line of the note in a notebook.
    std::string heading(const std::string& slug, const std::string& id) const {
        auto text = read("topics/" + slug + ".md");
        auto at = text.find("<!-- note:" + id);
        if (at == std::string::npos) return "";
        // With no line feed before the marker, rfind gives npos and adding 1 wraps to 0, the start
        // of the text.
        auto start = text.rfind('\n', at) + 1;
        return text.substr(start, text.find('\n', at) - start);
    }
};
}  // namespace

TEST(Notes, ListedOnceWithAllTopicsOldestFirst) {
    NoteVault t;
    t.put("outside.md", "---\ntype: topic\n---\n");  // a slug must not reach it
    auto id = t.v->add_note("  shared  ", {"beta", "alpha"}, "user", Actor::user());
    ASSERT_TRUE(id) << id.error().message();
    // Hand-written notes: two with one time (ordered by id) and one whose id is no ULID.
    t.put("topics/gamma.md",
          "---\ntype: topic\n---\n# Gamma\n\n## Notes\n\n"
          "### t <!-- note:01ARZ3NDEKTSV4RRFFQ69G5FAW user -->\nsecond\n\n"
          "### t <!-- note:01ARZ3NDEKTSV4RRFFQ69G5FAV agent edited:2026-01-01T00:00:00.000Z -->\nfirst\n\n"
          "### t <!-- note:draft-1 -->\nno time\n");
    auto notes = t.v->notes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].id, "draft-1");
    EXPECT_EQ(notes[0].created, std::nullopt);
    EXPECT_EQ(notes[1].id, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
    // The first ten characters of a ULID hold its time in milliseconds. FAV and FAW share them, so
    // the id decides, and the note written second in the file is listed first.
    EXPECT_EQ(notes[1].created, "2016-07-30T23:54:10.259Z");
    EXPECT_EQ(notes[1].edited, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(notes[2].id, "01ARZ3NDEKTSV4RRFFQ69G5FAW");
    EXPECT_EQ(notes[3].id, *id);
    EXPECT_EQ(notes[3].text, "shared");
    EXPECT_EQ(notes[3].topics, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(common::dump_compact(notebook::to_json(notes[0])),
              R"({"id":"draft-1","created":null,"text":"no time","topics":["gamma"],"filed_by":"","edited":null})");
    EXPECT_EQ(t.v->find_note(*id), notes[3]);
    // Taken after the good add, to show below that a refused one changes nothing. In the last case
    // alpha is a valid topic, yet it gets no copy because `../outside` is refused.
    auto alpha = t.read("topics/alpha.md");
    EXPECT_FALSE(t.v->find_note("nope"));

    struct Case {
        std::string text;
        std::vector<std::string> topics;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {" \n ", {"alpha"}, "a note can't be empty"},
             {"a\n## Next", {"alpha"}, "a note can't contain the line \"## Next\": `#` and `##` headings end a note"},
             {"x", {}, "a note needs a topic"},
             {"x", {"nope"}, "unknown document: topics/nope.md"},
             {"x", {"alpha", "../outside"}, "unknown document: topics/../outside.md"},
         })
        EXPECT_EQ(t.v->add_note(c.text, c.topics, "user", Actor::user()).error().message(), c.message);
    EXPECT_EQ(t.read("topics/alpha.md"), alpha);
    EXPECT_EQ(t.read("outside.md").find("note:"), std::string::npos);
}

TEST(Notes, EditChecksTheBaseAndMarksEveryCopy) {
    NoteVault t;
    auto id = *t.v->add_note("hello", {"alpha", "beta"}, "user", Actor::user());
    auto alpha = t.read("topics/alpha.md");

    // The last text argument is the base, what the caller saw when editing began. The stored text
    // is `hello`, so a base of `hello there` refuses the edit and leaves the file alone.
    auto stale = t.v->edit_note(id, "new", "hello there", Actor::user());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "changed since it was opened: note " + id);
    EXPECT_EQ(t.read("topics/alpha.md"), alpha);

    // Trimmed, the new text equals the stored one, so this succeeds but leaves the file as it was,
    // without an `edited` stamp.
    auto same = t.v->edit_note(id, " hello\n", "hello", Actor::user());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->edited, std::nullopt);
    EXPECT_EQ(t.read("topics/alpha.md"), alpha);

    auto edited = t.v->edit_note(id, "hello again", "\n  hello \n", Actor::user());
    ASSERT_TRUE(edited) << edited.error().message();
    EXPECT_EQ(edited->text, "hello again");
    ASSERT_TRUE(edited->edited);
    for (const char* slug : {"alpha", "beta"}) {
        EXPECT_EQ(t.blocks(slug).at(0).text, "hello again");
        EXPECT_EQ(t.blocks(slug).at(0).edited, edited->edited);
    }
    EXPECT_EQ(t.v->edit_note("nope", "x", "", Actor::user()).error().message(), "unknown document: note nope");
}

TEST(Notes, FilingKeepsTheFirstTimeAndDeletingRemovesEveryCopy) {
    NoteVault t;
    auto id = *t.v->add_note("moving", {"alpha"}, "user", Actor::user());
    auto first = t.heading("alpha", id);
    ASSERT_FALSE(first.empty());

    // The topics are the whole new set, not additions: the note leaves alpha, and beta gets its
    // heading unchanged, with the time of the first filing.
    ASSERT_TRUE(t.v->file_note(id, {"beta"}, "user", Actor::user()));
    EXPECT_TRUE(t.blocks("alpha").empty());
    EXPECT_EQ(t.heading("beta", id), first);

    // Beta already holds the note, yet its heading must change as well, since the filer is now
    // `agent`.
    ASSERT_TRUE(t.v->file_note(id, {"alpha", "beta"}, "agent", Actor::user()));
    auto agent_heading = first;
    agent_heading.replace(agent_heading.find(" user "), 6, " agent ");
    EXPECT_EQ(t.heading("alpha", id), agent_heading);
    EXPECT_EQ(t.heading("beta", id), agent_heading);
    EXPECT_EQ(t.v->find_note(id)->topics, (std::vector<std::string>{"alpha", "beta"}));

    EXPECT_EQ(t.v->file_note(id, {}, "user", Actor::user()).error().message(), "a note needs a topic");
    EXPECT_EQ(t.v->file_note("nope", {"alpha"}, "user", Actor::user()).error().message(),
              "unknown document: note nope");

    ASSERT_TRUE(t.v->delete_note(id, Actor::user()));
    EXPECT_TRUE(t.blocks("alpha").empty());
    EXPECT_TRUE(t.blocks("beta").empty());
    // The front matter is skipped by starting at the title. Deleting the last note leaves an empty
    // `## Notes` section in place.
    EXPECT_EQ(t.read("topics/alpha.md").substr(t.read("topics/alpha.md").find("# alpha")), "# alpha\n\n## Notes\n");
    EXPECT_EQ(t.v->delete_note(id, Actor::user()).error().message(), "unknown document: note " + id);
}

TEST(Notes, AgentNotesGoOnlyToExistingNotebooks) {
    NoteVault t;
    std::filesystem::create_directories(t.tmp.path() / "outside");
    std::ofstream(t.tmp.path() / "outside/secret.md") << "---\ntype: topic\n---\n";
    // The link's name is a valid slug and its target has a topic's front matter, so only the link
    // itself can be the reason to refuse `leak`.
    std::filesystem::create_symlink(t.tmp.path() / "outside/secret.md", t.root / "topics/leak.md");
    for (const char* topic : {"a/b", "a b", "", "missing", "../alpha", "leak"})
        EXPECT_EQ(vault::append_agent_note(t.root, topic, "x").error().message(),
                  "unknown document: topic " + std::string(topic));
    EXPECT_EQ(vault::append_agent_note(t.root, "alpha", "").error().message(), "a note can't be empty");

    auto id = vault::append_agent_note(t.root, "alpha", " found it ");
    ASSERT_TRUE(id) << id.error().message();
    auto b = t.blocks("alpha");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], (notebook::Block{*id, "agent", "found it", std::nullopt}));
    EXPECT_EQ(t.read("../outside/secret.md"), "---\ntype: topic\n---\n");
}

TEST(Notes, TwoWritersToOneNotebookLoseNothing) {
    NoteVault t;
    constexpr int kEach = 15;
    std::jthread agent([&] {
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(vault::append_agent_note(t.root, "alpha", "agent " + std::to_string(i)));
    });
    for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(t.v->add_note("user " + std::to_string(i), {"alpha"}, "user", Actor::user()));
    agent.join();
    auto b = t.blocks("alpha");
    EXPECT_EQ(b.size(), 2u * kEach);
    std::set<std::string> texts;
    for (const auto& n : b) texts.insert(n.text);
    // Texts differ by writer and number, so 30 different ones among 30 blocks means none was lost
    // or written twice.
    EXPECT_EQ(texts.size(), 2u * kEach);
}

TEST(Notes, TwoProcessesWritingOneNotebookLoseNothing) {
    NoteVault t;
    ASSERT_TRUE(t.v->add_note("first", {"alpha"}, "user", Actor::user()));
    // Setup may already have recorded outside edits, so only growth from this count matters at the
    // end.
    std::size_t external_before = 0;
    const auto before = t.v->events.read_all().value();
    for (const auto& e : before) external_before += e.actor == Actor::external();
    constexpr int kEach = 30;
    const auto data = t.tmp.path() / "data";
    std::vector<pid_t> children;
    for (const char* who : {"a", "b"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own vault after the fork, so the two writers share files but no
            // lock held in memory.
            auto v = vault::Vault::open(t.root, data);
            // A vault that won't open counts as 30 failed adds, so the exit status can't read as
            // success. The highest count, 30, fits in the 8 bits a status has.
            int failed = v ? 0 : kEach;
            for (int i = 0; v && i < kEach; ++i)
                failed += !v->add_note(std::string(who) + " " + std::to_string(i), {"alpha"}, "user", Actor::user());
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed adds: " << WEXITSTATUS(status);
    }
    auto b = t.blocks("alpha");
    std::set<std::string> texts;
    for (const auto& n : b) texts.insert(n.text);
    EXPECT_EQ(texts.size(), 2u * kEach + 1);
    // One event each (and the notebook's creation), none of them mistaken for an outside edit.
    auto reopened = vault::Vault::open(t.root, data);
    ASSERT_TRUE(reopened);
    std::size_t external = 0, notebook = 0;
    const auto events = reopened->events.read_all().value();
    for (const auto& e : events) {
        notebook += e.path == "topics/alpha.md";
        external += e.actor == Actor::external();
    }
    // 30 adds from each child, the first note and the creation of the notebook make 62.
    EXPECT_EQ(notebook, 2u * kEach + 2);
    EXPECT_EQ(external, external_before);
}

// Markdown readers end a line at a lone carriage return as at a line feed: a note's text is
// stored with line feeds only, so no line in it hides from the heading check, whoever files it.
// U+2028, U+2029 and U+0085 end no line there and stay as written.
TEST(Notes, LineEndsInTheTextAreLineFeeds) {
    const std::string forged = "### 2025-01-01 00:00 <!-- note:01ARZ3NDEKTSV4RRFFQ69G5FAV agent -->";
    struct Case {
        std::string text;
        std::optional<std::string> stored;  // none: refused
    };
    // A `\r\n` pair becomes one line feed, but in `\n\r` each character ends a line, hence the
    // blank line before `four`. The last literals are split after `\x85` because `f` is a hex
    // digit and would join the escape.
    const Case cases[] = {
        {"mine\r" + forged + "\rnot mine", std::nullopt},
        {"mine\r\n" + forged, std::nullopt},
        {"mine\r## Section", std::nullopt},
        {"one\rtwo\r\nthree\n\rfour", "one\ntwo\nthree\n\nfour"},
        {"one\xe2\x80\xa8two\xe2\x80\xa9three\xc2\x85"
         "four",
         "one\xe2\x80\xa8two\xe2\x80\xa9three\xc2\x85"
         "four"},
    };
    for (const auto& c : cases) {
        NoteVault t;
        auto base = *t.v->add_note("draft", {"alpha"}, "user", Actor::user());
        auto added = t.v->add_note(c.text, {"alpha"}, "user", Actor::user());
        auto edited = t.v->edit_note(base, c.text, "draft", Actor::user());
        auto agent = vault::append_agent_note(t.root, "beta", c.text);
        if (!c.stored) {
            EXPECT_FALSE(added) << c.text;
            EXPECT_FALSE(edited) << c.text;
            EXPECT_FALSE(agent) << c.text;
            EXPECT_EQ(t.blocks("alpha").size(), 1u) << c.text;
            EXPECT_TRUE(t.blocks("beta").empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(added && edited && agent) << c.text;
        EXPECT_EQ(t.blocks("alpha").size(), 2u) << c.text;
        for (const auto& b : t.blocks("alpha")) EXPECT_EQ(b.text, *c.stored) << c.text;
        ASSERT_EQ(t.blocks("beta").size(), 1u) << c.text;
        EXPECT_EQ(t.blocks("beta")[0].text, *c.stored) << c.text;
        EXPECT_EQ(t.read("topics/alpha.md").find('\r'), std::string::npos);
    }
}
