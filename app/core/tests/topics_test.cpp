// The topic overview, a topic's page and the list of all files over a small vault.
#include "app_core/topics.hpp"

#include <gtest/gtest.h>

#include "app_core/stream.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"
#include "vault_dir.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using common::ojson;
using vault_core::vault::Vault;

namespace {

// Holds a small vault on disk, indexed once its files are written. The members are destroyed in
// reverse order, so the vault goes before the two temporary folders it works in.
struct TopicViews : ::testing::Test {
    VaultDir dir;
    test_support::TempDir data;
    std::optional<Vault> vault;

    void SetUp() override {
        // The empty summary comes out as null in the overview. gone.md is listed here but never
        // written, which gives the detail test its missing source.
        dir.put("topics/alpha.md",
                "---\ntype: topic\nname: Alpha\nsummary: ''\nsources:\n- sources/a.md\n- sources/gone.md\n---\n"
                "# Alpha\n\n## Notes\n");
        // Without a name in the front matter the overview shows "Beta plan", made from the slug
        // beta-plan, not the heading "Beta".
        dir.put("topics/beta-plan.md", "---\ntype: topic\nsummary: Planning\n---\n# Beta\n\n## Notes\n");
        dir.put("topics/quiet.md", "---\ntype: topic\nname: Quiet\n---\n# Quiet\n\n## Notes\n");
        dir.put("sources/a.md", "---\ntype: source\ntitle: Source A\ntopics: [alpha]\n---\nA\n");
        // Names no topic, so it reaches alpha only through the sources of d1.md.
        dir.put("sources/b.md", "---\ntype: source\ntitle: Source B\n---\nB\n");
        dir.put("sources/report.pdf", "%PDF");
        dir.put("sources/README", "no extension");
        // Belongs to two topics, so its activity time counts for both. Its third source is another
        // deliverable, which must not show up among alpha's sources.
        dir.put("deliverables/d1.md",
                "---\ntype: deliverable\ntitle: One\ncreated: 2025-01-02T00:00:00.000Z\ntopics: [alpha, beta-plan]\n"
                "filed_by: agent\nsources: [sources/a.md, sources/b.md, deliverables/d2.md]\n---\nOne\n");
        dir.put("deliverables/d2.md",
                "---\ntype: deliverable\ntitle: Two\ncreated: 2025-01-03T00:00:00.000Z\ntopics: [alpha]\n---\nTwo\n");
        dir.put("artifacts/deck.html",
                "<!--\ntitle: Deck\ntopics: [alpha]\nsources: [sources/a.md]\n-->\n<html><body>deck</body></html>\n");
        dir.put("exports/d1.docx", "PK");
        dir.put("notes.md", "# Loose\n");  // the index titles it by its heading
        auto v = Vault::init(dir.root, data.path());
        ASSERT_TRUE(v) << v.error().message();
        vault.emplace(std::move(*v));
        // Added before last_events is assigned below, so any activity time the note leaves there
        // is replaced by the fixed ones.
        ASSERT_TRUE(vault->add_note("a note", {"alpha"}, "user", vault_core::events::Actor::user()));
        // Fixed activity times, so the rows' order is the fixture's.
        vault->last_events = {{"topics/alpha.md", "2025-02-01T00:00:00.000Z"},
                              {"deliverables/d1.md", "2025-03-01T00:00:00.000Z"},
                              {"topics/beta-plan.md", "2025-01-01T00:00:00.000Z"}};
    }
};

// A topic's last activity is the latest among its own page and its documents: alpha's page has
// 2025-02-01 and beta-plan's 2025-01-01, but d1.md lifts both to 2025-03-01. Quiet has no activity
// and comes last. The deck counts as no deliverable here, so alpha has 2.
TEST_F(TopicViews, OverviewRowsCountAndOrder) {
    const ojson want = ojson::parse(R"({"topics":[
      {"slug":"alpha","name":"Alpha","summary":null,"items":5,"deliverables":2,"last_activity":"2025-03-01T00:00:00.000Z"},
      {"slug":"beta-plan","name":"Beta plan","summary":"Planning","items":1,"deliverables":1,"last_activity":"2025-03-01T00:00:00.000Z"},
      {"slug":"quiet","name":"Quiet","summary":null,"items":0,"deliverables":0,"last_activity":null}]})");
    EXPECT_EQ(topics::overview_json(topics::overview(*vault)), want)
        << topics::overview_json(topics::overview(*vault)).dump(1);
}

TEST_F(TopicViews, DetailListsNotesDeliverablesSourcesAndTheLatestExchange) {
    StreamLog log(vault->root);
    // The request and the reply share the turn t1, which is what joins them into one exchange; the
    // topic stands on the request alone.
    ASSERT_TRUE(log.append(RequestEntry{"r1", "2025-03-02T00:00:00.000Z", "Plan alpha", "t1", {"alpha"}}));
    ASSERT_TRUE(log.append(AgentEntry{"t1", "2025-03-02T00:00:01.000Z", "Here is the plan."}));

    auto d = topics::detail(*vault, "alpha");
    ASSERT_TRUE(d);
    auto j = topics::to_json(*d);
    ASSERT_EQ(j["notes"].size(), 1u);
    EXPECT_EQ(j["notes"][0]["text"], "a note");
    std::vector<std::string> deliverables;
    for (const auto& i : j["deliverables"]) deliverables.push_back(i["path"]);
    // d2.md was created a day after d1.md and comes first; the artifact, which has no creation
    // time, comes last.
    EXPECT_EQ(deliverables,
              (std::vector<std::string>{"deliverables/d2.md", "deliverables/d1.md", "artifacts/deck.html"}));
    // used_in counts the documents that name the source: a.md is in d1.md and the deck, so 2; b.md
    // only in d1.md, so 1. linked marks a tie to the topic itself, not one through a deliverable.
    const ojson sources = ojson::parse(R"([
      {"path":"sources/a.md","title":"Source A","used_in":2,"linked":true,"missing":false},
      {"path":"sources/b.md","title":"b.md","used_in":1,"linked":false,"missing":false},
      {"path":"sources/gone.md","title":"gone.md","used_in":0,"linked":true,"missing":true}])");
    EXPECT_EQ(j["sources"], sources) << j["sources"].dump(1);
    EXPECT_EQ(
        j["latest"],
        ojson::parse(
            R"({"text":"Plan alpha","created":"2025-03-02T00:00:00.000Z","turn":"t1","reply":"Here is the plan."})"));

    // Lookup goes by the exact slug, so the display name "Alpha" finds nothing.
    EXPECT_FALSE(topics::detail(*vault, "Alpha"));
    auto quiet = topics::detail(*vault, "quiet");
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(topics::to_json(*quiet)["latest"].is_null());
}

TEST_F(TopicViews, AllFilesListsDocumentsAndOtherFilesByPath) {
    std::vector<std::string> got;
    for (const auto& i : topics::all_files(*vault)) got.push_back(i.path + " " + i.kind + " " + i.title);
    // The topic pages and the README without an extension are left out. A file without front
    // matter takes its kind from its folder, as report.pdf and d1.docx do.
    const std::vector<std::string> want = {"artifacts/deck.html artifact Deck",
                                           "deliverables/d1.md deliverable One",
                                           "deliverables/d2.md deliverable Two",
                                           "exports/d1.docx export d1.docx",
                                           "notes.md file Loose",
                                           "sources/a.md source Source A",
                                           "sources/b.md source Source B",
                                           "sources/report.pdf source report.pdf"};
    EXPECT_EQ(got, want);
}

TEST_F(TopicViews, SourcesNeverLeaveTheVault) {
    dir.put("topics/edge.md",
            "---\ntype: topic\nsources: [../outside/secret.md, /etc/passwd]\n---\n# Edge\n\n## Notes\n");
    // Lands in the folder beside the vault root, so the file does exist and its row can be missing
    // only because the path leaves the vault.
    dir.put("../outside/secret.md", "secret");
    // The page was written after the vault was set up, so the index has to read it before detail
    // can find the topic.
    vault->index.refresh(vault->root, "topics/edge.md");
    auto d = topics::detail(*vault, "edge");
    ASSERT_TRUE(d);
    // Both rows stay in the list, flagged as missing; without this count the loop below would also
    // pass on an empty list.
    ASSERT_EQ(d->sources.size(), 2u);
    for (const auto& s : d->sources) EXPECT_TRUE(s.missing) << s.path;
}

}  // namespace
