/*
 * Drives notebooks, pages, links, document edits and brand fields through a vault in a temporary
 * folder, and compares error messages word for word. Each test makes its own TempVault, calls the
 * vault through `t.v`, then mostly parses the files again from disk, so the assertions see what
 * was written and not just what a call returned. edit_doc and set_brand_field take the text the
 * caller last saw as a base, so a test has to pass the current value or expect a refusal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_vault.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/topics.hpp"

using namespace vault_core;
using events::Actor;

namespace {
doc::Doc parsed(const TempVault& t, const std::string& rel) { return doc::Doc::parse(t.read(rel)).value(); }

// Keeps the keys in file order, so comparing the result with a list also fixes the order in which
// the vault writes them.
std::vector<std::string> keys(const doc::Doc& d) {
    std::vector<std::string> out;
    for (const auto& kv : d.frontmatter) out.push_back(kv.first.Scalar());
    return out;
}
}  // namespace

TEST(Topics, EnsureTopicCreatesOnceAndRefusesOtherFiles) {
    TempVault t;
    auto a = t.v->ensure_topic("alpha", "Alpha", Actor::app());
    ASSERT_TRUE(a) << a.error().message();
    auto b = t.v->ensure_topic("alpha", "Other name", Actor::app());
    ASSERT_TRUE(b);
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(b->name, "Alpha");
    EXPECT_EQ(t.events_for("topics/alpha.md"), 1u);
    EXPECT_EQ(t.v->events.read_all()->back().op, events::Op::Create);

    auto d = parsed(t, "topics/alpha.md");
    EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "type", "created", "topics", "name", "summary"}));
    EXPECT_EQ(d.body, "# Alpha\n\n## Notes\n");
    EXPECT_EQ(d.get_str("summary"), "");

    const std::string refused = " can\u2019t be read as a notebook. Fix its frontmatter, then try again.";
    // The first file parses but has another type; the second has a list that is never closed and
    // doesn't parse. Both must end in the same message, so the loop below can share it.
    t.put("topics/plan.md", "---\ntype: deliverable\n---\n");
    t.put("topics/broken.md", "---\ntype: [topic\n---\n");
    // topics/../../escape.md leads one folder above the vault root. The message gives the path as
    // built from the slug, and nothing may appear at the place it leads to.
    auto escape = t.v->ensure_topic("../../escape", "X", Actor::app());
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().message(), "unknown document: topics/../../escape.md");
    EXPECT_FALSE(std::filesystem::exists(t.tmp.path() / "escape.md"));
    for (const char* slug : {"plan", "broken"}) {
        auto r = t.v->ensure_topic(slug, "X", Actor::app());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "topics/" + std::string(slug) + ".md" + refused);
    }
}

// The notebook on disk decides, not what the index last saw: during a turn the agent writes
// notebooks the index hasn't been told of.
TEST(Topics, EnsureTopicReadsTheNotebookOnDisk) {
    const std::string refused = " can\u2019t be read as a notebook. Fix its frontmatter, then try again.";
    struct Case {
        const char* what;
        std::optional<std::string> agent_text;  // nothing: the agent removes the notebook
        std::optional<std::string> id;          // the entry's id; nothing when refused
    };
    // An empty id means the call must succeed with an id that can't be known beforehand, because
    // the vault makes the notebook again; no id at all means a refusal.
    const Case cases[] = {
        {"written by the agent", "---\nid: 01AGENTWROTEIT\ntype: topic\nname: Fresh\n---\n# Fresh\n\n## Notes\n",
         "01AGENTWROTEIT"},
        {"turned into a deliverable", "---\nid: 01AGENTWROTEIT\ntype: deliverable\n---\n", std::nullopt},
        {"removed", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        TempVault t;
        // The row that removes the notebook needs one the index already knows, so it's made before
        // the turn begins; the other rows start with no such notebook.
        if (!c.agent_text) {
            ASSERT_TRUE(t.v->ensure_topic("fresh", "Fresh", Actor::app()));
        }
        ASSERT_TRUE(t.v->begin_turn({"S", "T"})) << c.what;
        if (c.agent_text) {
            test_support::write_file(t.root / "topics/fresh.md", *c.agent_text);
        } else {
            std::filesystem::remove(t.root / "topics/fresh.md");
        }
        // In the refused row the index has no notebook called fresh, so a call that trusted it
        // would create one over the agent's file.
        auto r = t.v->ensure_topic("fresh", "Fresh", Actor::user());
        if (!c.id) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), "topics/fresh.md" + refused) << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        if (!c.id->empty()) {
            EXPECT_EQ(r->id, *c.id) << c.what;
            EXPECT_EQ(t.read("topics/fresh.md"), *c.agent_text) << c.what;  // taken as it is
        }
        auto note = t.v->add_note("A note.", {"fresh"}, "user", Actor::user());
        ASSERT_TRUE(note) << c.what << ": " << note.error().message();
        EXPECT_EQ(t.v->find_note(*note)->topics, std::vector<std::string>{"fresh"}) << c.what;
    }
}

TEST(Topics, PagesTitlesAndSlugs) {
    TempVault t;
    ASSERT_TRUE(t.v->ensure_topic("alpha", "Alpha", Actor::app()));
    // Runs of spaces, tabs and newlines become one space and the ends are trimmed: " Market \t
    // size\n" is stored as "Market size".
    auto p = t.v->create_page("market", " Market \t  size\n", std::string("alpha"), Actor::user());
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, "sources/market.md");
    auto d = parsed(t, *p);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "type", "created", "topics", "title"}));
    EXPECT_EQ(d.get_str("title"), "Market size");
    EXPECT_EQ(d.list("topics"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(d.body, "");
    EXPECT_EQ(parsed(t, "topics/alpha.md").list("sources"), std::vector<std::string>{"sources/market.md"});
    EXPECT_EQ(*t.v->create_page("market", "Again", std::nullopt, Actor::user()), "sources/market-2.md");

    struct Case {
        std::string slug, title;
        std::optional<std::string> topic;
        std::string message;
    };
    // The blank title is reported even though the slug market is taken too. A bad slug is refused
    // by naming the path it would have made; for an unknown topic the message names the notebook,
    // not the page.
    for (const auto& c : std::vector<Case>{
             {"market", " \t ", std::nullopt, "A page needs a title."},
             {"Market", "T", std::nullopt, "unknown document: sources/Market.md"},
             {"", "T", std::nullopt, "unknown document: sources/.md"},
             {"a/b", "T", std::nullopt, "unknown document: sources/a/b.md"},
             {"ok", "T", std::string("nope"), "unknown document: topics/nope.md"},
         }) {
        auto r = t.v->create_page(c.slug, c.title, c.topic, Actor::user());
        ASSERT_FALSE(r) << c.slug;
        EXPECT_EQ(r.error().message(), c.message);
    }

    auto before = t.events_for(*p);
    // The title is tidied before it's compared, so "Market   size" equals the stored "Market size"
    // and the event count must stay as it was.
    ASSERT_TRUE(t.v->set_page_title(*p, "Market   size", Actor::user()));
    EXPECT_EQ(t.events_for(*p), before);  // unchanged title: nothing written
    ASSERT_TRUE(t.v->set_page_title(*p, " Total market ", Actor::user()));
    EXPECT_EQ(parsed(t, *p).get_str("title"), "Total market");
    EXPECT_EQ(t.v->set_page_title("deliverables/x.md", "T", Actor::user()).error().message(),
              "unknown document: deliverables/x.md");
    EXPECT_EQ(t.v->set_page_title("sources/missing.md", "T", Actor::user()).error().message(),
              "unknown document: sources/missing.md");
}

TEST(Topics, LinksAreIdempotentOnBothSides) {
    TempVault t;
    ASSERT_TRUE(t.v->ensure_topic("alpha", "Alpha", Actor::app()));
    auto p = *t.v->create_page("page", "Page", std::nullopt, Actor::user());
    // The second pass must succeed without adding anything: the lists below hold one entry each
    // after two calls.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(t.v->link_page("alpha", p, Actor::user()));
    EXPECT_EQ(parsed(t, "topics/alpha.md").list("sources"), std::vector<std::string>{p});
    EXPECT_EQ(parsed(t, p).list("topics"), std::vector<std::string>{"alpha"});

    // An attachment is listed on the notebook only; unlinking it leaves the page alone.
    ASSERT_TRUE(t.v->set_link("alpha", "attachments/chart.png", true, Actor::user()));
    auto page_text = t.read(p);
    ASSERT_TRUE(t.v->unlink_source("alpha", "attachments/chart.png", Actor::user()));
    EXPECT_EQ(parsed(t, "topics/alpha.md").list("sources"), std::vector<std::string>{p});
    EXPECT_EQ(t.read(p), page_text);

    ASSERT_TRUE(t.v->unlink_source("alpha", p, Actor::user()));
    EXPECT_TRUE(parsed(t, "topics/alpha.md").list("sources").empty());
    EXPECT_TRUE(parsed(t, p).list("topics").empty());
    EXPECT_TRUE(t.v->unlink_source("alpha", "sources/gone.md", Actor::user()));  // a missing page is no error

    EXPECT_EQ(t.v->link_page("nope", p, Actor::user()).error().message(), "unknown document: topics/nope.md");
    EXPECT_EQ(t.v->link_page("alpha", "sources/../x.md", Actor::user()).error().message(),
              "unknown document: sources/../x.md");
}

TEST(Topics, EditDocChecksItsBase) {
    TempVault t;
    t.put("deliverables/plan.md", "---\ntype: deliverable\n---\n\nOld plan.\n\n");
    // Each path breaks one rule: another folder, another extension, a .. on the way to a file that
    // can be edited, and a name with nothing before .md.
    for (const char* bad : {"notes/x.md", "deliverables/plan.txt", "sources/../deliverables/plan.md", "sources/.md"})
        EXPECT_EQ(t.v->edit_doc(bad, "x", "", Actor::user()).error().message(),
                  "unknown document: " + std::string(bad) + " (only deliverables and pages can be edited)");

    // The third argument is the text the caller had open. "Older plan." isn't what the file holds,
    // so the save is refused rather than overwriting a change the caller never saw.
    auto stale = t.v->edit_doc("deliverables/plan.md", "New", "Older plan.", Actor::user());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "changed since it was opened: deliverables/plan.md");
    // Blank lines around the base don't count: "\n\nOld plan.\n" matches the body "\nOld
    // plan.\n\n". The new text is trimmed as well and stored with one line break before it and one
    // after.
    ASSERT_TRUE(t.v->edit_doc("deliverables/plan.md", "\n New plan. \n\n", "\n\nOld plan.\n", Actor::user()));
    // The id the vault gave the hand-written file when it took it in is kept by the save.
    auto saved = parsed(t, "deliverables/plan.md");
    EXPECT_EQ(saved.body, "\nNew plan.\n");
    EXPECT_EQ(saved.get_str("type"), "deliverable");
    EXPECT_EQ(saved.get_str("id"), t.v->index.by_path("deliverables/plan.md")->id);
    // The comparison above would also hold if neither side had an id, so this makes sure there is
    // one.
    EXPECT_TRUE(saved.get_str("id"));
    EXPECT_EQ(t.v->edit_doc("deliverables/gone.md", "x", "", Actor::user()).error().message(),
              "unknown document: deliverables/gone.md");
}

TEST(Topics, BrandFieldsAreValidatedAndChecked) {
    TempVault t;
    EXPECT_EQ(t.v->set_brand_field("footer", "x", "", Actor::user()).error().message(),
              "unknown document: brand/brand.md");
    ASSERT_TRUE(t.v->write_brand("brand/brand.md", "---\ntype: brand\nfooter: Acme\nlogo: brand/logo.png\n---\n",
                                 Actor::user()));

    struct Case {
        std::string key, value, message;  // empty message: accepted
    };
    // The rows build on each other, since accepted values stay in the file. A colour is # and six
    // hex digits, with its capitals kept; a font name with a control character is refused, be it a
    // tab or U+0085; a logo fails for another folder, another extension, or an empty or .. part in
    // its path.
    for (const auto& c : std::vector<Case>{
             {"primary_color", " #1a2B3c ", ""},
             {"primary_color", "1a2b3c", "1a2b3c isn't a valid primary_color"},
             {"accent_color", "#12345", "#12345 isn't a valid accent_color"},
             {"accent_color", "#12345g", "#12345g isn't a valid accent_color"},
             {"heading_font", "Source Serif", ""},
             {"body_font", "A\tB", "A\tB isn't a valid body_font"},
             {"body_font", "A\u0085B", "A\u0085B isn't a valid body_font"},
             {"logo", "attachments/Logo.PNG", ""},
             {"logo", "brand/../x.png", "brand/../x.png isn't a valid logo"},
             {"logo", "brand//x.png", "brand//x.png isn't a valid logo"},
             {"logo", "images/x.png", "images/x.png isn't a valid logo"},
             {"logo", "brand/x.jpg", "brand/x.jpg isn't a valid logo"},
             {"colour", "#123456", "colour isn't a brand field"},
         }) {
        // Read again for each row, because an accepted row changes what the next one must give as
        // its base: the second primary_color row has to pass "#1a2B3c". A field that isn't set has
        // an empty base.
        auto base = doc::Doc::parse(t.read("brand/brand.md"))->get_str(c.key).value_or("");
        auto r = t.v->set_brand_field(c.key, c.value, base, Actor::user());
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.key << " " << c.value << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.key << " " << c.value;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    auto d = parsed(t, "brand/brand.md");
    EXPECT_EQ(d.get_str("primary_color"), "#1a2B3c");
    EXPECT_EQ(d.get_str("logo"), "attachments/Logo.PNG");

    EXPECT_EQ(t.v->set_brand_field("footer", "New", "Old footer", Actor::user()).error().message(),
              "changed since it was opened: brand/brand.md");
    // Removing a field moves the last key into its place.
    ASSERT_TRUE(t.v->set_brand_field("footer", "  ", " Acme ", Actor::user()));
    // The order was type, footer, logo, primary_color, heading_font; heading_font, the last, takes
    // footer's place.
    EXPECT_EQ(keys(parsed(t, "brand/brand.md")),
              (std::vector<std::string>{"type", "heading_font", "logo", "primary_color"}));
}

// Pages, notebooks and documents are read only from regular files: a link (to a file outside,
// or to /dev/zero) is refused before anything is written, and a FIFO is never waited on.
TEST(Topics, DocumentsAreReadOnlyFromRegularFiles) {
    TempVault t;
    ASSERT_TRUE(t.v->ensure_topic("alpha", "Alpha", Actor::app()));
    const auto outside = t.tmp.path() / "outside.md";
    // A well-formed page, so a read that followed the link would succeed and the test would
    // notice.
    test_support::write_file(outside, "---\ntype: source\ntitle: Outside\n---\nOutside.\n");
    std::filesystem::create_directories(t.root / "sources");
    std::filesystem::create_symlink(outside, t.root / "sources/away.md");
    std::filesystem::create_symlink("/dev/zero", t.root / "sources/zero.md");
    // Opening a FIFO to read normally blocks until something opens it to write, and nothing here
    // does, so a call that didn't check the file type first would hang.
    ASSERT_EQ(::mkfifo((t.root / "sources/pipe.md").c_str(), 0600), 0);
    const auto notebook = t.read("topics/alpha.md");
    struct Case {
        const char* page;
        std::string error;
    };
    const Case cases[] = {
        {"sources/away.md", "sources/away.md is a link, or is behind one, so it isn\u2019t read."},
        {"sources/zero.md", "sources/zero.md is a link, or is behind one, so it isn\u2019t read."},
        {"sources/pipe.md", "sources/pipe.md isn\u2019t a regular file, so it isn\u2019t read."},
    };
    for (const auto& c : cases) {
        auto linked = t.v->link_page("alpha", c.page, Actor::user());
        // The first case alone shows the outside file read through the link: stop there.
        ASSERT_FALSE(linked) << c.page;
        ASSERT_EQ(t.read("topics/alpha.md"), notebook) << c.page;
        EXPECT_EQ(linked.error().message(), c.error) << c.page;
        // For the first page the base equals the outside text, so a stale base can't be the reason
        // for the refusal.
        EXPECT_EQ(t.v->edit_doc(c.page, "x", "Outside.", Actor::user()).error().message(), c.error) << c.page;
        EXPECT_EQ(t.v->set_page_title(c.page, "T", Actor::user()).error().message(), c.error) << c.page;
        t.v->index.refresh(t.root, c.page);
        EXPECT_EQ(t.v->index.by_path(c.page), nullptr) << c.page;
    }
}
