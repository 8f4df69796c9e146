/*
 * The document commands are called as the page calls them, against a real vault folder, and
 * checked by their answers and by the files they leave behind. Successful answers are JSON and
 * refusals are exact sentences, so a reworded message fails here. Within a test the order of calls
 * matters, since earlier calls create the pages, topics and attachments that later ones collide
 * with or link to. Frontmatter is checked through read_doc, so those checks depend on that command
 * as well.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "command_calls.hpp"
#include "doc_export/artifact.hpp"

using namespace app_core_test;
using app_core::commands::Invocation;

namespace {

struct DocumentCommands : CommandCalls {
    // Attachments come as a raw body plus headers instead of JSON arguments, so this builds the
    // Invocation itself. The answer stays compact JSON text, which is why expected paths carry
    // their own quotes.
    std::expected<std::string, std::string> attach(std::optional<std::string> bytes,
                                                   std::map<std::string, std::string> headers) {
        return call(Invocation{"add_attachment", std::nullopt, std::move(bytes), std::move(headers)});
    }
    ojson frontmatter(const std::string& rel) { return ok("read_doc", {{"path", rel}})["frontmatter"]; }
};

}  // namespace

TEST_F(DocumentCommands, EveryCommandNeedsAVault) {
    // One object carries arguments for the whole list, so that the missing vault is what gets
    // reported and not a missing field.
    const ojson args = {{"path", "sources/a.md"},
                        {"title", "A"},
                        {"topic", "a"},
                        {"id", "Q1"},
                        {"format", "docx"},
                        {"scene", {{"width", 1280}, {"height", 720}, {"title", "T"}, {"slides", ojson::array()}}}};
    for (const char* c :
         {"read_doc", "open_doc", "create_page", "link_page", "unlink_source", "delete_file", "read_artifact",
          "artifact_meta", "export_artifact", "prepare_artifact_capture", "export_artifact_scene", "export_doc",
          "exports_of", "query_record", "stale_queries", "rerun_query"})
        EXPECT_EQ(err(c, args), "no vault is open") << c;
    EXPECT_EQ(attach("x", {{"name", "a.txt"}}), std::unexpected(std::string("no vault is open")));
}

TEST_F(DocumentCommands, ReadDocShowsOnlyTextInsideTheVault) {
    open();
    put("sources/plain.md", "# Plan\n\nText");
    put("sources/typed.md", "---\nzeta: 1\ntitle: 12\nalpha: [x, 2]\n---\nIntro\n# Heading \r\nmore\n");
    put("sources/latin1.md", "caf\xe9\n");
    put("sources/broken.md", "---\n- a\n- b\n---\nbody\n");
    // A folder with a document's name: the .md ending alone does not make it readable.
    fs::create_directories(root() / "sources/folder.md");
    std::ofstream(tmp.path() / "secret.md") << "# Secret\n";
    fs::create_symlink(tmp.path() / "secret.md", root() / "sources/link.md");

    // The path is left out here and checked on its own, because it differs for each file while the
    // other fields are the same.
    const ojson absent = {{"exists", false}, {"title", nullptr}, {"frontmatter", ojson::object()}, {"body", ""}};
    for (const char* rel : {"sources/missing.md", "sources/folder.md", "sources/latin1.md"}) {
        auto view = ok("read_doc", {{"path", rel}});
        EXPECT_EQ(view["path"], rel);
        for (const auto& [k, v] : absent.items()) EXPECT_EQ(view[k], v) << rel << " " << k;
    }
    struct Refused {
        const char* path;
        std::string error;
    };
    // These are errors, unlike the absent files above: two paths that are not vault paths, a link
    // leading out of the vault, and frontmatter that is valid YAML but a list.
    const Refused refused[] = {
        {"../x.md", "not a vault path: ../x.md"},
        {"/etc/hosts", "not a vault path: /etc/hosts"},
        {"sources/link.md", "sources/link.md can't be opened from here. Open it from the vault folder instead."},
        {"sources/broken.md", "frontmatter is not a YAML mapping"},
    };
    for (const auto& r : refused) EXPECT_EQ(err("read_doc", {{"path", r.path}}), r.error) << r.path;

    EXPECT_EQ(ok("read_doc", {{"path", "sources/plain.md"}}).dump(),
              R"({"path":"sources/plain.md","exists":true,"title":"Plan","frontmatter":{},"body":"# Plan\n\nText"})");
    // A title that isn't a string gives way to the first heading; keys come out sorted.
    auto typed = ok("read_doc", {{"path", "sources/typed.md"}});
    // The heading counts although a line of text comes before it, and its trailing space and
    // carriage return are trimmed from the title but kept in the body.
    EXPECT_EQ(typed["title"], "Heading");
    EXPECT_EQ(typed["frontmatter"].dump(), R"({"alpha":["x",2],"title":12,"zeta":1})");
    EXPECT_EQ(typed["body"], "Intro\n# Heading \r\nmore\n");
}

TEST_F(DocumentCommands, OpenDocHandsOnlyOpenableVaultFilesToTheOpener) {
    open();
    const std::string deck =
        "<html><body><section class=\"slide\">A</section><section class=\"slide\">B</section></body></html>";
    put("notes/run.sh", "echo hi\n");
    put("Report.PDF", "%PDF-1.4\n");
    put("artifacts/deck.HTML", deck);
    // Differs from the file above only in letter case, so the test needs a case-sensitive file
    // system; elsewhere both writes would hit one file.
    put("Artifacts/deck.html", deck);
    std::ofstream(tmp.path() / "outside.md") << "x";
    fs::create_symlink(tmp.path() / "outside.md", root() / "notes/away.md");

    struct Refused {
        const char* path;
        std::string error;
    };
    const Refused refused[] = {
        {"notes/run.sh", "notes/run.sh can't be opened from here. Open it from the vault folder instead."},
        {"notes/away.md", "notes/away.md can't be opened from here. Open it from the vault folder instead."},
        {"notes/none.md", "notes/none.md: No such file or directory"},
        {"../a/Report.PDF", "not a vault path: ../a/Report.PDF"},
    };
    for (const auto& r : refused) EXPECT_EQ(err("open_doc", {{"path", r.path}}), r.error) << r.path;
    // Checked before the first successful open, so an empty list shows that none of the refused
    // paths reached the opener.
    EXPECT_TRUE(rec->urls().empty());

    put("notes/Q3 plan #1 é.md", "x");
    for (const char* rel : {"Report.PDF", "artifacts/deck.HTML", "Artifacts/deck.html", "notes/Q3 plan #1 é.md"})
        EXPECT_EQ(ok("open_doc", {{"path", rel}}), nullptr) << rel;
    // The test's folders have plain names, so only the vault's own part needs encoding.
    const std::string base = "file://" + root().string();
    // The list follows the order of the calls. In the last name a space becomes %20, the two UTF-8
    // bytes of é become %C3%A9, and # becomes %23, since a bare # would start a URL fragment.
    EXPECT_EQ(rec->urls(),
              (std::vector<std::string>{base + "/Report.PDF", base + "/artifacts/deck.HTML",
                                        base + "/Artifacts/deck.html", base + "/notes/Q3%20plan%20%231%20%C3%A9.md"}));
    // Only the exact artifacts/ prefix is stamped with the deck viewer.
    EXPECT_NE(read("artifacts/deck.HTML").find(doc_export::deck_shell_start), std::string::npos);
    EXPECT_EQ(read("Artifacts/deck.html"), deck);

    // With the opener set to fail, its message must come back unchanged as the command's error.
    rec->fail_open("no application knows this file");
    EXPECT_EQ(err("open_doc", {{"path", "Report.PDF"}}), "no application knows this file");
}

TEST_F(DocumentCommands, CreatePageMakesSlugsFromAnyTitle) {
    open();
    struct Case {
        const char* title;
        const char* path;
    };
    // Order matters, as the cases share one vault. A run of other characters becomes one hyphen,
    // so " — " gives a single one, and hyphens at the ends are dropped: "Café" leaves "caf". The
    // second "Café" finds that name taken and gets -2. "!!!" leaves nothing and falls back to
    // "page".
    const Case cases[] = {
        {"Q3 Budget — Final", "sources/q3-budget-final.md"},
        {"Café", "sources/caf.md"},
        {"Café", "sources/caf-2.md"},
        {"!!!", "sources/page.md"},
        {"\u212Aelvin scale", "sources/kelvin-scale.md"},  // the Kelvin sign lower-cases to "k"
        {"\u0130stanbul", "sources/i-stanbul.md"},         // full mapping: "i" and a combining dot
        {"  --Plan--  ", "sources/plan.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(ok("create_page", {{"title", c.title}}), c.path) << c.title;
    auto fm = frontmatter("sources/q3-budget-final.md");
    EXPECT_EQ(fm["title"], "Q3 Budget — Final");
    EXPECT_EQ(fm["type"], "source");
    EXPECT_EQ(fm["topics"], ojson::array());

    EXPECT_EQ(err("create_page", {{"title", "  \t "}}), "A page needs a title.");
    // page.md is already taken by "!!!", so page-2.md is the name a blank title would have got if
    // it had been let through.
    EXPECT_FALSE(exists("sources/page-2.md"));
    // create_page does not make a missing topic; link_page, called next, does.
    EXPECT_EQ(err("create_page", {{"title", "X"}, {"topic", "budget"}}), "unknown document: topics/budget.md");

    ok("link_page", {{"topic", "budget"}, {"path", "sources/plan.md"}});
    EXPECT_EQ(ok("create_page", {{"title", "Costs"}, {"topic", "budget"}}), "sources/costs.md");
    EXPECT_EQ(frontmatter("sources/costs.md")["topics"], ojson::array({"budget"}));
    // The new page is added after the existing source, and the link is recorded on both sides: in
    // the page's topics and in the topic's sources.
    EXPECT_EQ(frontmatter("topics/budget.md")["sources"], ojson::array({"sources/plan.md", "sources/costs.md"}));
}

TEST_F(DocumentCommands, LinkAndUnlinkPagesAndTopics) {
    open();
    put("sources/plan.md", "---\ntitle: Plan\n---\nText\n");
    put("notes/x.md", "x\n");

    // The topic does not exist yet. Its file name is the slug of the given text without the #,
    // while the name in its frontmatter keeps the space and only the first capital.
    EXPECT_EQ(ok("link_page", {{"topic", "#Marketing Plan"}, {"path", "sources/plan.md"}}), nullptr);
    EXPECT_EQ(frontmatter("topics/marketing-plan.md")["name"], "Marketing plan");
    EXPECT_EQ(frontmatter("topics/marketing-plan.md")["sources"], ojson::array({"sources/plan.md"}));
    EXPECT_EQ(frontmatter("sources/plan.md")["topics"], ojson::array({"marketing-plan"}));

    // Digits alone are not accepted as a topic name.
    EXPECT_EQ(err("link_page", {{"topic", "2025"}, {"path", "sources/plan.md"}}), "not a topic name");
    // notes/x.md exists, yet it is refused with the same sentence as the missing file below.
    EXPECT_EQ(err("link_page", {{"topic", "plan"}, {"path", "notes/x.md"}}), "unknown document: notes/x.md");
    EXPECT_EQ(err("link_page", {{"topic", "plan"}, {"path", "sources/none.md"}}), "unknown document: sources/none.md");

    EXPECT_EQ(ok("unlink_source", {{"topic", "marketing-plan"}, {"path", "sources/plan.md"}}), nullptr);
    EXPECT_EQ(frontmatter("topics/marketing-plan.md")["sources"], ojson::array());
    EXPECT_EQ(frontmatter("sources/plan.md")["topics"], ojson::array());
    // Unlinking a page that is gone succeeds, so a leftover entry can still be cleared, but a
    // missing topic is an error.
    EXPECT_EQ(ok("unlink_source", {{"topic", "marketing-plan"}, {"path", "sources/gone.md"}}), nullptr);
    EXPECT_EQ(err("unlink_source", {{"topic", "nope"}, {"path", "sources/plan.md"}}),
              "unknown document: topics/nope.md");
}

TEST_F(DocumentCommands, DeleteFileRefusesWhatIsNotAPlainUserFile) {
    open();
    put("sources/p.md", "p\n");
    // Linking creates topics/budget.md, which the loop then tries to delete.
    ok("link_page", {{"topic", "budget"}, {"path", "sources/p.md"}});
    put("CLAUDE.md", "rules\n");
    put("notes/old.txt", "old\n");
    // Protected names are refused in other letter cases and when reached through "..". A folder
    // and a missing file get the same sentence, with the path repeated as it was given.
    for (const char* rel : {"topics/budget.md", "Topics/budget.md", "CLAUDE.md", "claude.MD", "AGENTS.md",
                            ".vault/state.json", "sources", "notes/none.txt", "notes/../CLAUDE.md", "/etc/hosts"})
        EXPECT_EQ(err("delete_file", {{"path", rel}}), std::string("unknown document: ") + rel) << rel;
    // An error answer alone would not show that the files were left in place.
    EXPECT_TRUE(exists("topics/budget.md"));
    EXPECT_TRUE(exists("CLAUDE.md"));
    EXPECT_EQ(ok("delete_file", {{"path", "notes/old.txt"}}), nullptr);
    EXPECT_FALSE(exists("notes/old.txt"));
}

TEST_F(DocumentCommands, AddAttachmentTakesRawBytesNamedByTheHeader) {
    open();
    // 25 × 1024 × 1024 = 26,214,400 bytes: a file of exactly this size is accepted, and one byte
    // more is refused and leaves no file.
    const std::string limit(26'214'400, 'x');
    EXPECT_EQ(attach(limit, {{"name", "big.bin"}}), "\"attachments/big.bin\"");
    EXPECT_EQ(fs::file_size(root() / "attachments/big.bin"), limit.size());
    EXPECT_EQ(attach(limit + "x", {{"name", "bigger.bin"}}),
              std::unexpected(std::string("A file can be at most 25 MB.")));
    EXPECT_FALSE(exists("attachments/bigger.bin"));

    // The explicit length of 10 keeps the two zero bytes at the end; without it the string would
    // stop at the first of them.
    const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
    EXPECT_EQ(attach(png, {{"name", "photo.png"}}), "\"attachments/photo.png\"");
    // The header is found under either spelling, and since photo.png is taken the number goes
    // before the extension.
    EXPECT_EQ(attach(png, {{"Name", "photo.png"}}), "\"attachments/photo-2.png\"");
    EXPECT_EQ(read("attachments/photo-2.png"), png);

    struct Refused {
        std::optional<std::string> body;
        std::map<std::string, std::string> headers;
        std::string error;
    };
    // Two kinds of bad name: plain ASCII text that is not an acceptable attachment name is
    // reported as an unknown document with the path it would have had, while a missing header, a
    // non-ASCII byte or a line break counts as no name.
    const Refused refused[] = {
        {png, {{"name", "Photo.PNG"}}, "unknown document: attachments/Photo.PNG"},
        {png, {{"name", "photo"}}, "unknown document: attachments/photo"},
        {png, {{"name", ""}}, "unknown document: attachments/"},
        {png, {{"name", "../x.png"}}, "unknown document: attachments/../x.png"},
        {png, {{"name", "caf\xc3\xa9.png"}}, "the file has no name"},
        {png, {{"name", "a\nb.png"}}, "the file has no name"},
        {png, {}, "the file has no name"},
        {std::nullopt, {{"name", "photo.png"}}, "no file was sent"},
    };
    for (const auto& r : refused) EXPECT_EQ(attach(r.body, r.headers), std::unexpected(r.error)) << r.error;
    // JSON arguments do not stand in for the body, even with a valid name in the header.
    EXPECT_EQ(call(Invocation{"add_attachment", ojson{{"name", "a.png"}}, std::nullopt, {{"name", "a.png"}}}),
              std::unexpected(std::string("no file was sent")));
}
