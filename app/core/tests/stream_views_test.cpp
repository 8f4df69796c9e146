// The Stream page by month, quick capture, the open vault's record and clearing old months.
#include "app_core/stream_views.hpp"

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"
#include "vault_dir.hpp"
#include "vault_mcp/exports.hpp"
#include "vault_mcp/log.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using common::ojson;
using vault_core::vault::Vault;

namespace {

constexpr std::uint64_t kFeb10_2025 = 1739145600000;  // 2025-02-10T00:00:00Z

// Keeps a vault folder and a separate data folder for each test. The vault starts out unopened, so
// a test can first put pages in place and then call `open`.
struct StreamViews : ::testing::Test {
    VaultDir dir;
    test_support::TempDir data;
    std::optional<Vault> vault;

    // A failed ASSERT returns only from this helper, not from the test that called it.
    void open() {
        auto v = Vault::init(dir.root, data.path());
        ASSERT_TRUE(v) << v.error().message();
        vault.emplace(std::move(*v));
    }
    void log_line(const StreamEntry& e) { ASSERT_TRUE(StreamLog(dir.root).append(e)); }
    // Puts a page on one line for comparison: its first month, the next older month in angle
    // brackets, then each entry as kind and day, such as `2025-03 <2025-02> request@2025-03-01`.
    std::string page_text(const StreamPage& p) {
        std::string out = p.from + " <" + p.older.value_or("null") + ">";
        for (const auto& e : p.entries) out += " " + std::string(kind_name(e)) + "@" + timestamp(e).substr(0, 10);
        return out;
    }
};

// With nothing to show, the page still names a month, the current one, and has no older page. The
// JSON is compared as text, so its key order is fixed as well.
TEST_F(StreamViews, AnEmptyVaultHasTheCurrentMonth) {
    open();
    auto p = stream::stream_items(*vault, std::nullopt);
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.from, stream::month(""));
    EXPECT_EQ(p.older, std::nullopt);
    EXPECT_EQ(to_json(p).dump(), R"({"entries":[],"from":")" + p.from + R"(","older":null})");
}

// An older start makes the page longer instead of moving it: each page runs up to the newest
// entry. Notes come from the topic pages and are merged with the log by time.
TEST_F(StreamViews, PagesRunFromTheirMonthToTheNewestEntry) {
    // The id carries its creation time, which is how the note gets its place on 10 February.
    const std::string note_id = vault_core::ids::new_id_at(kFeb10_2025);
    dir.put("topics/ideas.md", "---\ntype: topic\nname: Ideas\n---\n# Ideas\n\n## Notes\n\n### t <!-- note:" + note_id +
                                   " user -->\nFebruary thought\n");
    open();
    log_line(RequestEntry{"r1", "2025-01-05T10:00:00.000Z", "January ask", "t1", {}});
    log_line(AgentEntry{"t1", "2025-01-05T10:00:01.000Z", "January reply"});
    log_line(RequestEntry{"r2", "2025-03-01T09:00:00.000Z", "March ask", "t2", {}});
    log_line(TurnEndEntry{"t2", "2025-03-01T09:00:02.000Z", harness::Outcome::Completed, {}, {}, {}, {}});

    struct Case {
        std::optional<std::string> start;
        std::string page;
    };
    // Without a start, the page begins at the newest month that has entries, here 2025-03, and a
    // malformed start such as 2025-3 gives the same page. February counts as the older month
    // although it holds only a note and has no log file.
    const Case cases[] = {
        {std::nullopt, "2025-03 <2025-02> request@2025-03-01 turn_end@2025-03-01"},
        {"2025-3", "2025-03 <2025-02> request@2025-03-01 turn_end@2025-03-01"},
        {"2025-03-01", "2025-03 <2025-02> request@2025-03-01 turn_end@2025-03-01"},
        {"2025-02", "2025-02 <2025-01> note@2025-02-10 request@2025-03-01 turn_end@2025-03-01"},
        {"2025-01",
         "2025-01 <null> request@2025-01-05 agent@2025-01-05 note@2025-02-10 request@2025-03-01 turn_end@2025-03-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_text(stream::stream_items(*vault, c.start)), c.page) << c.start.value_or("none");
}

TEST_F(StreamViews, ANoteComesFirstAmongEqualTimes) {
    const std::string id = vault_core::ids::new_id_at(kFeb10_2025);
    dir.put("topics/ideas.md",
            "---\ntype: topic\n---\n# Ideas\n\n## Notes\n\n### t <!-- note:" + id + " user -->\nnote\n");
    open();
    // The time is taken from the note's id and given to the agent entry, so the two are equal to
    // the last digit and only the tie rule can order them.
    const std::string ts = *vault_core::notebook::note_created(id);
    log_line(AgentEntry{"t1", ts, "same time"});
    auto p = stream::stream_items(*vault, "2025-02");
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(kind_name(p.entries[0]), "note");
    EXPECT_EQ(kind_name(p.entries[1]), "agent");
}

TEST_F(StreamViews, CaptureFilesTheNoteUnderItsTopic) {
    open();
    // The three topics are empty, blank, or made of signs that leave nothing to name a page with.
    // Each is refused with the same sentence.
    for (const char* topic : {"", "  ", "!!!"}) {
        auto r = stream::capture_note(*vault, "idea", topic);
        ASSERT_FALSE(r) << topic;
        EXPECT_EQ(r.error().message(), "Pick a topic for this note.") << topic;
    }
    // The text is trimmed at both ends. The topic becomes new-idea as an id and file name, and New
    // idea as the name inside the page.
    auto r = stream::capture_note(*vault, "  call the printer  \n", "New Idea");
    ASSERT_TRUE(r) << r.error().message();
    auto j = to_json(*r);
    EXPECT_EQ(j["kind"], "note");
    EXPECT_EQ(j["text"], "call the printer");
    EXPECT_EQ(j["topics"], ojson::array({"new-idea"}));
    EXPECT_EQ(j["filed_by"], "user");
    EXPECT_NE(dir.read("topics/new-idea.md").find("name: New idea"), std::string::npos)
        << dir.read("topics/new-idea.md");
    // A captured note lives in its topic page only; nothing is written to the stream log.
    EXPECT_FALSE(fs::exists(dir.root / ".vault" / "stream"));
}

TEST_F(StreamViews, VaultInfoNamesTheFolder) {
    open();
    auto info = stream::vault_info(*vault);
    EXPECT_EQ(info.root, dir.root.string());
    EXPECT_EQ(info.name, "vault");
    EXPECT_EQ(info.vault_id, vault->state.vault_id);
    // The first key is checked because the order of the keys is part of the output.
    EXPECT_EQ(to_json(info).begin().key(), "root");
}

// Builds one line of the query log, in which only the id and the time differ between records.
std::string query_line(const std::string& id, const std::string& ts) {
    vault_mcp::QueryRecord r;
    r.id = id;
    r.ts = ts;
    r.sql = "SELECT 1";
    return common::dump_compact(vault_mcp::to_json(r)) + "\n";
}

// Clearing old months also trims the query and export logs. Q1 survives through a topic page, Q6
// through an artifact's attribute and Q3 through the kept February log. Q2 is cited only in the
// month being cleared, Q4 nowhere, and Q7 only in `CLAUDE.md`, so these three go.
TEST_F(StreamViews, ClearingKeepsTwoMonthsAndTheCitedQueries) {
    dir.put("topics/ops.md", "---\ntype: topic\n---\n# Ops\n\n## Notes\n\nSee [1](q:Q1#r1c1).\n");
    dir.put("artifacts/board.html", "<html><body><span data-query=\"Q6\">4</span></body></html>\n");
    dir.put("CLAUDE.md", "q:Q7 in the conventions does not count\n");
    open();
    log_line(RequestEntry{"r0", "2025-01-05T10:00:00.000Z", "old ask q:Q2", "t0", {}});
    log_line(AgentEntry{"t0", "2025-02-05T10:00:00.000Z", "kept month cites q:Q3#r1c1"});
    log_line(AgentEntry{"t9", "2025-03-05T10:00:00.000Z", "this month"});
    std::string queries;
    for (const char* id : {"Q1", "Q2", "Q3", "Q4", "Q6", "Q7"}) queries += query_line(id, "2024-06-01T00:00:00.000Z");
    queries += query_line("Q8", "2024-07-01T00:00:00.000Z");  // the last line always stays
    dir.put(".vault/queries.jsonl", queries);
    // Two records of one export, and one of an export that is gone.
    dir.put("exports/plan.docx", "PK");
    std::string exports;
    for (auto [path, at] :
         {std::pair{"exports/plan.docx", "100"}, {"exports/gone.docx", "150"}, {"exports/plan.docx", "200"}})
        exports += common::dump_compact(vault_mcp::exports::to_json(
                       vault_mcp::exports::Logged{"deliverables/plan.md", "h", path, "h2", at})) +
                   "\n";
    dir.put(".vault/exports.jsonl", exports);

    auto cleared = stream::clear_old(*vault, "2025-03-15T12:00:00.000Z");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(cleared->before, "2025-02");
    EXPECT_EQ(cleared->count, 1u);
    EXPECT_FALSE(fs::exists(dir.root / ".vault/stream/2025-01.jsonl"));
    EXPECT_TRUE(fs::exists(dir.root / ".vault/stream/2025-02.jsonl"));

    std::vector<std::string> kept;
    std::string text = dir.read(".vault/queries.jsonl");
    // The mark `"id":"` is six characters long, so the id starts at `pos + 6` and runs to the next
    // quote. With the mark at 10, Q1 occupies 16 and 17, the quote is at 18, and the length is 18
    // - 10 - 6 = 2.
    for (std::size_t pos = 0; (pos = text.find("\"id\":\"", pos)) != std::string::npos; pos += 6)
        kept.push_back(text.substr(pos + 6, text.find('"', pos + 6) - pos - 6));
    EXPECT_EQ(kept, (std::vector<std::string>{"Q1", "Q3", "Q6", "Q8"}));

    const auto logged = vault_mcp::exports::log(dir.root);
    // Of the two records for the export that still exists, only the later one stays, and the
    // record of the missing file goes.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].path, "exports/plan.docx");
    EXPECT_EQ(logged[0].at, "200");
}

TEST_F(StreamViews, ACitationCutByAReadBoundaryCitesOnlyItsWholeId) {
    // Files are read a mebibyte at a time; each citation here is cut by that boundary.
    constexpr std::size_t kPiece = 1 << 20;
    struct Case {
        const char* page;
        std::string head, tail;
    };
    // Artifacts, which opening the vault leaves byte for byte as they are.
    const Case cases[] = {
        {"artifacts/a.html", "q:Q12", "3"},              // in its digits
        {"artifacts/b.html", "q:Q", "45"},               // right before its digits
        {"artifacts/c.html", "data-query=\"Q6", "7\""},  // an artifact's form
        {"artifacts/d.html", "q:", "Q89"},               // inside its mark
    };
    for (const auto& c : cases) {
        // The filler makes the head end exactly at the boundary: for q:Q12 it is 1048576 - 5 bytes
        // long, so the digit 3 is the first byte of the next piece.
        std::string text(kPiece - c.head.size(), 'x');
        text += c.head + c.tail + " end\n";
        dir.put(c.page, text);
    }
    open();
    std::string queries;
    // Beside each whole id stand the shorter ones that a cut could produce, such as Q12 and Q1 for
    // Q123. If a piece were searched by itself, one of these would be kept.
    for (const char* id : {"Q1", "Q12", "Q123", "Q4", "Q45", "Q6", "Q67", "Q8", "Q89"})
        queries += query_line(id, "2024-06-01T00:00:00.000Z");
    queries += query_line("Q999", "2024-07-01T00:00:00.000Z");  // the last line always stays
    dir.put(".vault/queries.jsonl", queries);

    ASSERT_TRUE(stream::clear_old(*vault, "2025-03-15T12:00:00.000Z"));
    std::vector<std::string> kept;
    std::string text = dir.read(".vault/queries.jsonl");
    for (std::size_t pos = 0; (pos = text.find("\"id\":\"", pos)) != std::string::npos; pos += 6)
        kept.push_back(text.substr(pos + 6, text.find('"', pos + 6) - pos - 6));
    EXPECT_EQ(kept, (std::vector<std::string>{"Q123", "Q45", "Q67", "Q89", "Q999"}));
}

}  // namespace
