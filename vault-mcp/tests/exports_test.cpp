/*
 * Checks exports in temporary vaults: render turns a markdown source into bytes, output_path picks
 * a name under exports/, and write stores the file and adds a record to .vault/exports.jsonl.
 * Later calls depend on those records. Naming uses them to tell which files may be replaced,
 * exports_of compares them with the files to find stale or edited exports, and prune drops records
 * whose export is gone. Tests about naming and logging skip rendering and build a Rendered by
 * hand. Others place links, pipes, huge files and malformed text in the vault and check what is
 * read, written or refused.
 */
#include "vault_mcp/exports.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "doc_export/office.hpp"
#include "temp_vault.hpp"
#include "test_support/peak.hpp"
#include "vault_core/doc.hpp"

using namespace vault_mcp;
namespace fs = std::filesystem;

namespace {

// Builds only the start of a PNG, up to the end of its header chunk, with no picture data. That is
// enough for code that goes by the signature and the size, but not for a real decoder. Both pieces
// contain NUL bytes, so their lengths, 16 and 9, are given.
std::string png(std::uint32_t w, std::uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the high byte first, hence the shifts 24, 16, 8 and 0. A width of
    // 300 becomes 00 00 01 2C.
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    b += std::string("\x08\x02\0\0\0\0\0\0\0", 9);
    return b;
}

// A query log record citing these sources, under the next id.
std::string log_query(const TempVault& v, const std::string& sql, std::vector<Source> sources) {
    auto log = QueryLog::open(v.root);
    auto r = log.record(sql, QueryResult{{"x"}, {{1}}, 1, false, std::move(sources)});
    EXPECT_TRUE(r);
    return r ? r->id : "";
}

// A Rendered as render would make it, for the naming and logging tests.
exports::Rendered made(const TempVault& v, const std::string& source, const std::string& ext, std::string bytes) {
    // The name is settled here, before anything is written, so a test can change the vault between
    // naming and writing. When output_path passes over an export that the user edited, the name of
    // that file goes into the notes.
    auto out = exports::output_path(v.root, source, ext);
    exports::Rendered r{source, out.path, std::move(bytes), {}};
    if (out.kept) r.notes.push_back("kept " + *out.kept);
    return r;
}

// Makes and writes one, as an export tool does.
exports::Result<void> write_made(const TempVault& v, const std::string& source, const std::string& ext,
                                 std::string bytes) {
    // Held in a variable because write may change its path when the name was taken in the
    // meantime.
    auto r = made(v, source, ext, std::move(bytes));
    return exports::write(v.root, r);
}

}  // namespace

TEST(Brand, FieldsAreReadTrimmedAndCheckedOneByOne) {
    // An expected nullopt or false means that the one field was dropped while the rest of the
    // brand still counts.
    struct Case {
        const char* front;
        std::optional<std::string> accent1;
        std::optional<std::string> heading;
        bool logo;
    };
    // A colour may lack its # and is given in capitals, so 1f4e79 becomes 1F4E79, while five
    // digits or a colour word are dropped. Text is trimmed, and an empty font counts as none. A
    // logo is taken from brand/ or attachments/; a path with .. or a doubled slash, or one in
    // sources/, is not.
    const Case cases[] = {
        {"primary_color: '1f4e79'\nheading_font: ' Inter '\nlogo: brand/logo.png\n", "1F4E79", "Inter", true},
        {"primary_color: '#1f4e7'\nlogo: ../logo.png\n", std::nullopt, std::nullopt, false},
        {"primary_color: blue\nlogo: sources/logo.png\n", std::nullopt, std::nullopt, false},
        // Six digits without quotes are a number, not a text.
        {"primary_color: 123456\nheading_font: ''\nlogo: brand//logo.png\n", std::nullopt, std::nullopt, false},
        {"primary_color: ' #ABCDEF '\nlogo: attachments/logo.png\n", "ABCDEF", std::nullopt, true},
    };
    for (const auto& c : cases) {
        TempVault v;
        // The picture exists in all three folders, so the refusal of sources/logo.png comes from
        // its folder and not from a missing file.
        v.write("brand/logo.png", png(4, 4));
        v.write("attachments/logo.png", png(4, 4));
        v.write("sources/logo.png", png(4, 4));
        // The footer follows each case's fields, to show that a bad value before it does not spoil
        // the fields after it.
        v.write("brand/brand.md", std::string("---\n") + c.front + "footer: Acme\n---\nBody\n");
        auto b = exports::brand(v.root);
        EXPECT_EQ(b.accent1, c.accent1) << c.front;
        EXPECT_EQ(b.heading_font, c.heading) << c.front;
        EXPECT_EQ(b.logo.has_value(), c.logo) << c.front;
        EXPECT_EQ(b.footer, "Acme") << c.front;
    }
    // Without a brand file, or with front matter that doesn't parse, the result is a default Brand
    // and no error.
    TempVault none;
    EXPECT_EQ(exports::brand(none.root), doc_export::Brand{});
    none.write("brand/brand.md", "---\n[broken\n---\n");
    EXPECT_EQ(exports::brand(none.root), doc_export::Brand{});
}

TEST(Brand, LogoBehindALinkOutOfTheVaultIsNotRead) {
    TempVault v;
    OutsideDir out;
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before
    // anything reads them.
    std::ofstream(out.path / "secret.png", std::ios::binary) << png(4, 4);
    fs::create_directories(v.root / "brand");
    fs::create_symlink(out.path / "secret.png", v.root / "brand/logo.png");
    // In this second form the logo is an ordinary file and the folder above it is the link.
    // Checking only the last part of the path would miss it.
    fs::create_directory_symlink(out.path, v.root / "attachments");
    for (const char* logo : {"brand/logo.png", "attachments/secret.png"}) {
        v.write("brand/brand.md", std::string("---\nlogo: ") + logo + "\n---\n");
        EXPECT_FALSE(exports::brand(v.root).logo) << logo;
    }
    // A link that stays inside the vault is followed.
    fs::remove(v.root / "brand/logo.png");
    v.write("brand/real.png", png(4, 4));
    // The target is relative to the folder that holds the link, so it resolves to brand/real.png.
    fs::create_symlink("real.png", v.root / "brand/logo.png");
    v.write("brand/brand.md", "---\nlogo: brand/logo.png\n---\n");
    EXPECT_TRUE(exports::brand(v.root).logo);
}

TEST(Brand, TemplateChoiceByKindAndName) {
    TempVault v;
    v.write("brand/templates/b.potx", "x");
    v.write("brand/templates/a.dotx", "x");
    v.write("brand/templates/DECK.POTX", "x");
    v.write("brand/templates/potx", "x");
    // A dash stands for no template found, so that case can be compared like the others.
    auto name = [&](std::vector<std::string> exts) {
        auto p = exports::template_path(v.root, exts);
        return p ? p->filename().string() : std::string("-");
    };
    // The extension matches in any case, and names are compared by byte, where capitals come
    // before small letters: DECK.POTX wins over b.potx. The file named just potx has no extension
    // and doesn't count.
    EXPECT_EQ(name({"potx", "pptx"}), "DECK.POTX");
    EXPECT_EQ(name({"dotx", "docx"}), "a.dotx");
    EXPECT_EQ(name({"potx", "pptx", "dotx", "docx"}), "DECK.POTX");
    EXPECT_EQ(name({"xlsx"}), "-");
    TempVault empty;
    EXPECT_FALSE(exports::template_path(empty.root, {"potx"}));

    // Only regular files count: a folder or a pipe named like a template is passed over.
    fs::create_directories(v.root / "brand/templates/0.dotx");
    // The names begin with digits, which sort before letters, so these entries would be chosen if
    // they counted. Opening a pipe for reading would also wait until something writes to it.
    ASSERT_EQ(mkfifo((v.root / "brand/templates/1.dotx").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((v.root / "brand/templates/0.potx").c_str(), 0600), 0);
    EXPECT_EQ(name({"dotx", "docx"}), "a.dotx");
    EXPECT_EQ(name({"potx", "pptx"}), "DECK.POTX");
}

TEST(Brand, NewBrandWithoutTemplateOrLogo) {
    TempVault v;
    // new_brand returns two things: a report of what was set up, and the files that its caller is
    // to write. It leaves the vault untouched.
    auto made = exports::new_brand(v.root);
    ASSERT_TRUE(made) << made.error();
    auto& [setup, files] = *made;
    EXPECT_EQ(common::dump_compact(exports::to_json(setup)), R"({"created":true,"template":null,"imported":[]})");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "brand/brand.md");
    auto doc = vault_core::doc::Doc::parse(files[0].bytes);
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& kv : doc->frontmatter) keys.push_back(kv.first.Scalar());
    // The comparison covers the order of the keys as well. With no logo in the vault there must be
    // no logo key, not an empty one.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "created", "topics"}));
    EXPECT_EQ(doc->get_str("type"), "brand");
    EXPECT_TRUE(doc->body.starts_with("The brand for exports. Colours are hex"));
    EXPECT_TRUE(doc->body.ends_with("ahead of these.\n"));
    // Nothing was written.
    EXPECT_FALSE(fs::exists(v.root / "brand"));
}

TEST(Brand, NewBrandNamesAnUnreadableTemplateAndAnExistingLogo) {
    TempVault v;
    v.write("brand/templates/a.dotx", "not a package");
    v.write("brand/templates/b.potx", "not a package");
    v.write("brand/logo.png", png(2, 2));
    auto made = exports::new_brand(v.root);
    ASSERT_TRUE(made);
    // Neither package can be read, yet the first by name is still reported as the template. Only
    // the import stays empty, and the setup does not fail.
    EXPECT_EQ(made->first.template_path, "brand/templates/a.dotx");
    EXPECT_TRUE(made->first.imported.empty());
    ASSERT_EQ(made->second.size(), 1u);
    auto doc = vault_core::doc::Doc::parse(made->second[0].bytes);
    ASSERT_TRUE(doc);
    // A logo already at brand/logo.png is named in the new brand file, so the user need not add
    // it.
    EXPECT_EQ(doc->get_str("logo"), "brand/logo.png");
}

TEST(Render, RefusedSourcesAndFormats) {
    TempVault v;
    v.write("deliverables/x.md", "# X\n");
    // These two bytes are not valid UTF-8, so the file does not count as markdown in spite of its
    // extension.
    v.write("deliverables/bin.md", "\xff\xfe");
    v.write("deliverables/deck.md", "---\nformat: deck\n---\n# A\n");
    v.write("deliverables/marp.md", "---\nmarp: true\n---\n# A\n");
    // In quotes, true is a text and not a boolean, so this file stays a document and can't become
    // a pptx.
    v.write("deliverables/quoted.md", "---\nmarp: 'true'\n---\n# A\n");
    v.write("deliverables/bad.md", "---\n[x\n---\n");
    fs::create_directories(v.root / "deliverables/dir.md");
    struct Case {
        const char* path;
        const char* format;
        const char* error;
    };
    // A source that is missing, in the wrong place, not text or not a file gets one shared
    // message. Only then does the format matter: it depends on whether the source is a deck or a
    // document, and must match exactly, so neither PDF nor .pdf is taken for pdf.
    const Case cases[] = {
        {"deliverables/notes.txt", "docx", "deliverables/notes.txt isn't a markdown deliverable or page in the vault"},
        {"sources/../x.md", "docx", "sources/../x.md isn't a markdown deliverable or page in the vault"},
        {"deliverables//x.md", "docx", "deliverables//x.md isn't a markdown deliverable or page in the vault"},
        {"deliverables/missing.md", "docx",
         "deliverables/missing.md isn't a markdown deliverable or page in the vault"},
        {"deliverables/dir.md", "docx", "deliverables/dir.md isn't a markdown deliverable or page in the vault"},
        {"deliverables/bin.md", "docx", "deliverables/bin.md isn't a markdown deliverable or page in the vault"},
        {"artifacts/x.md", "docx", "artifacts/x.md isn't a markdown deliverable or page in the vault"},
        {"deliverables/deck.md", "docx", "a deck exports to pptx, not docx"},
        {"deliverables/marp.md", "pdf", "a deck exports to pptx, not pdf"},
        {"deliverables/x.md", "pptx", "a document exports to docx, pdf, xlsx, not pptx"},
        {"deliverables/quoted.md", "pptx", "a document exports to docx, pdf, xlsx, not pptx"},
        {"deliverables/x.md", "PDF", "a document exports to docx, pdf, xlsx, not PDF"},
        {"deliverables/x.md", ".pdf", "a document exports to docx, pdf, xlsx, not .pdf"},
    };
    for (const auto& c : cases) {
        auto r = exports::render(v.root, c.path, c.format);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    // The rest of the message is the YAML parser's own wording, so only its start is compared.
    auto bad = exports::render(v.root, "deliverables/bad.md", "docx");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("deliverables/bad.md: yaml: ")) << bad.error();
    // A refused render must leave nothing behind, not even an empty exports folder.
    EXPECT_FALSE(fs::exists(v.root / "exports"));
}

TEST(Render, SourceBehindALinkOutOfTheVaultIsRefused) {
    TempVault v;
    OutsideDir out;
    std::ofstream(out.path / "secret.md") << "# Secret\n";
    // The path has the right form and the file is valid markdown, so the link is the only ground
    // for refusal. The error is the same as for a missing file.
    fs::create_directory_symlink(out.path, v.root / "deliverables");
    auto r = exports::render(v.root, "deliverables/secret.md", "docx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "deliverables/secret.md isn't a markdown deliverable or page in the vault");
}

TEST(Render, CitationsFlattenToTheirValue) {
    struct Case {
        const char* body;
        const char* text;
        std::vector<std::string> ids;
    };
    // Each id is listed once, in order of first use: Q3 is cited twice and gives one entry. A
    // citation may lack its cell, as q:Q4 does, and its title may hold brackets. Ordinary links
    // stay as they are, and so does a citation that never closes. After a ](q: with no opening
    // bracket, the later citation in that text stays too.
    const Case cases[] = {
        {"Revenue [1.24M](q:Q3#r2c3 \"EMEA revenue\") and [5](q:Q3#r1c1) and [7](q:Q4 \"x\").",
         "Revenue 1.24M and 5 and 7.",
         {"Q3", "Q4"}},
        {"A title with a paren [9](q:Q1#r1c1 \"a (b) c\") end", "A title with a paren 9 end", {"Q1"}},
        {"No bracket ](q:Q1#r1c1) then [2](q:Q2#r1c1)", "No bracket ](q:Q1#r1c1) then [2](q:Q2#r1c1)", {}},
        {"[x](https://e.com) [3](q:Q5#r1c1)", "[x](https://e.com) 3", {"Q5"}},
        {"Unclosed [3](q:Q5#r1c1 and more", "Unclosed [3](q:Q5#r1c1 and more", {}},
    };
    for (const auto& c : cases) {
        auto f = exports::flatten_citations(c.body);
        EXPECT_EQ(f.text, c.text) << c.body;
        EXPECT_EQ(f.ids, c.ids) << c.body;
    }
    struct End {
        const char* text;
        std::optional<std::size_t> end;
    };
    // The result is the index of the closing bracket, counted from the start of the text. In the
    // second case the bracket at 6 lies inside the quoted title, so the link ends at 8. A link or
    // title left open has no end.
    const End ends[] = {{"](a)", 3}, {"](a \"t)\")", 8}, {"](a", std::nullopt}, {"](a \"t)", std::nullopt}};
    for (const auto& e : ends) EXPECT_EQ(exports::link_end(e.text), e.end) << e.text;
}

TEST(Render, KpiAndCalloutBlocksBecomePlainMarkdown) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In a kpi block blank lines are dropped, cells are trimmed and a missing change becomes an
    // empty cell. Anything after the third bar stays in the last cell with its bar escaped, so the
    // table keeps three columns. Lines that start with a bar, and an empty callout, leave the
    // block unchanged. A block with no closing fence runs to the end of the text. A kpi fence
    // inside a python block is only code. Windows line ends become plain ones, and the result ends
    // with a newline.
    const Case cases[] = {
        {"```kpi\nRevenue | 1.24M | +8%\n\n  Margin | 31%  \n```\nafter\n",
         "| KPI | Value | Change |\n|---|---|---|\n| Revenue | 1.24M | +8% |\n| Margin | 31% |  |\nafter\n"},
        {"```kpi\nA | 1 | +2 | note\n```", "| KPI | Value | Change |\n|---|---|---|\n| A | 1 | +2 \\| note |\n"},
        {"```kpi\n| A | 1\n| B | 2\n```\n", "```kpi\n| A | 1\n| B | 2\n```\n"},
        {"x\n```kpi\nA | 1\nB | 2", "x\n| KPI | Value | Change |\n|---|---|---|\n| A | 1 |  |\n| B | 2 |  |\n"},
        {"```callout warn\nfirst\nsecond\n```\n", "> **Warning.** first\n> second\n"},
        {"```callout note\r\nfirst\r\nsecond\r\n```\r\n", "> first\n> second\n"},
        {"```callout\n\n```\n", "```callout\n\n```\n"},
        {"```python\n```kpi\nA | 1\n```\n", "```python\n```kpi\nA | 1\n```\n"},
        {"plain", "plain\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(exports::rewrite_blocks(c.in), c.out) << c.in;
}

TEST(Render, SourcesSectionHasOneLinePerLoggedQuery) {
    TempVault v;
    // The newline, tab and double spaces must each shrink to one space, because the query has to
    // fit on one list line or in one table cell.
    auto q1 =
        log_query(v, "select  a,\n  b | c\tfrom sales", {{"sales", "sources/sales.csv", "h", std::nullopt, false}});
    auto q2 = log_query(v, "select 1",
                        {{"sales", "sources/sales.csv", "h", std::nullopt, false},
                         {"plan_budget", "attachments/plan.xlsx", "h", "Budget", false}});
    // Q99 is not in the log. It is passed over without an error, and the lines around it keep the
    // order of the ids.
    const std::vector<std::string> ids = {q1, "Q99", q2};
    EXPECT_EQ(exports::sources_section(v.root, ids, "docx"),
              "\n\n## Sources\n\n- Q1: sources/sales.csv (`select a, b | c from sales`)\n"
              "- Q2: sources/sales.csv, attachments/plan.xlsx (Budget) (`select 1`)\n");
    // For a deck the section needs a slide break and a top heading of its own, or it would run on
    // from the last slide.
    EXPECT_EQ(exports::sources_section(v.root, {q2}, "pptx"),
              "\n\n---\n\n# Sources\n\n- Q2: sources/sales.csv, attachments/plan.xlsx (Budget) (`select 1`)\n");
    // In a table the bar in the query is escaped, or it would start a new column. The list form
    // above leaves it alone inside the code span.
    EXPECT_EQ(exports::sources_section(v.root, {q1}, "xlsx"),
              "\n\n## Sources\n\n| Query | Files | SQL |\n|---|---|---|\n"
              "| Q1 | sources/sales.csv | select a, b \\| c from sales |\n");
    // When none of the ids is logged the whole section is left out, with its heading.
    EXPECT_EQ(exports::sources_section(v.root, {"Q99"}, "docx"), "");
}

TEST(Render, CitedQueriesAreFlattenedWithOneSourcesLineEach) {
    TempVault v;
    auto q = log_query(v, "select sum(x) from t", {{"t", "sources/t.csv", "h", std::nullopt, false}});
    v.write("deliverables/q3.md", "---\ntitle: Q3\n---\n# Q3\n\n| Region | Total |\n|---|---|\n| North | [10](q:" + q +
                                      "#r1c1) |\n| South | [20](q:" + q + "#r2c1 \"s\") |\n\nAgain [30](q:" + q +
                                      "#r3c1) and [1](q:Q77#r1c1).\n");
    auto r = exports::render(v.root, "deliverables/q3.md", "xlsx");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, "exports/q3.xlsx");
    auto parts = doc_export::unzip(r->bytes);
    ASSERT_TRUE(parts);
    // A workbook keeps its cell texts in one shared part, so a single search covers all the
    // sheets.
    std::string shared;
    for (const auto& e : *parts)
        if (e.name == "xl/sharedStrings.xml") shared = e.bytes;
    EXPECT_NE(shared.find("sources/t.csv"), std::string::npos);
    EXPECT_EQ(shared.find("q:Q"), std::string::npos);
    // Q77 was never logged. Its citation is still reduced to the value, and the id must not turn
    // up among the sources.
    EXPECT_EQ(shared.find("Q77"), std::string::npos);
}

TEST(Exports, NamingKeepsEditedExportsAndSkipsForeignFiles) {
    TempVault v;
    v.write("deliverables/q3.md", "# Q3\n");
    v.write("sources/q3.md", "# Page\n");
    auto first = made(v, "deliverables/q3.md", "docx", "one");
    EXPECT_EQ(first.path, "exports/q3.docx");
    ASSERT_TRUE(exports::write(v.root, first));
    // The file still has the content that the last export recorded, so nobody has edited it and
    // the same name is used again.
    auto again = made(v, "deliverables/q3.md", "docx", "two");
    EXPECT_EQ(again.path, "exports/q3.docx");
    ASSERT_TRUE(exports::write(v.root, again));
    EXPECT_EQ(v.read("exports/q3.docx"), "two");

    // Another document with the same stem goes beside it.
    auto page = made(v, "sources/q3.md", "docx", "page");
    // The name q3.docx belongs to the other source, according to the log. Replacing it would
    // destroy that document's export, so the number 2 is added.
    EXPECT_EQ(page.path, "exports/q3-2.docx");
    ASSERT_TRUE(exports::write(v.root, page));

    // The user edits the export: it is kept and the next export takes the next free name.
    v.write("exports/q3.docx", "edited by hand");
    // The edited q3.docx can't be replaced and q3-2.docx belongs to the page, so the first free
    // name is q3-3.docx. The second field names the file that was kept, which becomes a note for
    // the user.
    auto out = exports::output_path(v.root, "deliverables/q3.md", "docx");
    EXPECT_EQ(out, (exports::OutputPath{"exports/q3-3.docx", "exports/q3.docx"}));
    auto third = made(v, "deliverables/q3.md", "docx", "three");
    ASSERT_TRUE(exports::write(v.root, third));
    EXPECT_EQ(v.read("exports/q3.docx"), "edited by hand");
    // Later exports replace that one while nobody edits it.
    EXPECT_EQ(exports::output_path(v.root, "deliverables/q3.md", "docx").path, "exports/q3-3.docx");

    // A file no export wrote is skipped without a note.
    v.write("exports/plan.pdf", "mine");
    EXPECT_EQ(exports::output_path(v.root, "deliverables/plan.md", "pdf"),
              (exports::OutputPath{"exports/plan-2.pdf", std::nullopt}));
}

TEST(Exports, WriteRefusesAFileEditedAfterNaming) {
    TempVault v;
    v.write("deliverables/a.md", "# A\n");
    ASSERT_TRUE(write_made(v, "deliverables/a.md", "docx", "one"));
    // At this point the file on disk is still the one recorded, so the name a.docx is free to be
    // replaced. The edit comes after that decision, and write has to check again.
    auto next = made(v, "deliverables/a.md", "docx", "two");
    v.write("exports/a.docx", "edited meanwhile");
    auto w = exports::write(v.root, next);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "exports/a.docx changed while it was being exported; export it again.");
    EXPECT_EQ(v.read("exports/a.docx"), "edited meanwhile");
}

TEST(Exports, TwoSourcesNamedAtOnceBothGetAFile) {
    TempVault v;
    v.write("deliverables/r.md", "# A\n");
    v.write("sources/r.md", "# B\n");
    // Both are named before either is written, as two exports running at once are.
    auto a = made(v, "deliverables/r.md", "docx", "a");
    auto b = made(v, "sources/r.md", "docx", "b");
    // Neither file exists yet, so naming can't see the clash. Only write can settle it.
    ASSERT_EQ(a.path, b.path);
    ASSERT_TRUE(exports::write(v.root, a));
    auto w = exports::write(v.root, b);
    ASSERT_TRUE(w) << w.error();
    // write moved the second export to the next free name and stored that name in b itself. The
    // summary therefore reports where the file really is.
    EXPECT_EQ(b.path, "exports/r-2.docx");
    EXPECT_EQ(exports::summary(b)["path"], "exports/r-2.docx");
    EXPECT_EQ(v.read("exports/r.docx"), "a");
    EXPECT_EQ(v.read("exports/r-2.docx"), "b");
    EXPECT_EQ(exports::exports_of(v.root, "sources/r.md"),
              (std::vector<exports::ExportInfo>{{"exports/r-2.docx", false, false}}));
}

TEST(Exports, StatusAndPruneFollowTheFiles) {
    TempVault v;
    v.write("deliverables/a.md", "# A\n");
    ASSERT_TRUE(write_made(v, "deliverables/a.md", "docx", "w"));
    // Exporting again replaces the file but adds a new record to the log, so the four writes here
    // leave four records for three files.
    ASSERT_TRUE(write_made(v, "deliverables/a.md", "docx", "w2"));
    ASSERT_TRUE(write_made(v, "deliverables/a.md", "pdf", "p"));
    ASSERT_TRUE(write_made(v, "deliverables/b.md", "pdf", "b"));
    EXPECT_EQ(exports::log(v.root).size(), 4u);

    using Info = exports::ExportInfo;
    // The newest export comes first, and a.docx is listed once in spite of its two records. The
    // flags are out of date and edited, in that order.
    EXPECT_EQ(exports::exports_of(v.root, "deliverables/a.md"),
              (std::vector<Info>{{"exports/a.pdf", false, false}, {"exports/a.docx", false, false}}));
    v.write("deliverables/a.md", "# A changed\n");
    v.write("exports/a.pdf", "edited");
    // The changed source makes both exports out of date. Only the PDF was changed by hand, so only
    // that one counts as edited.
    EXPECT_EQ(exports::exports_of(v.root, "deliverables/a.md"),
              (std::vector<Info>{{"exports/a.pdf", true, true}, {"exports/a.docx", true, false}}));
    EXPECT_EQ(common::dump_compact(exports::to_json(Info{"exports/a.pdf", true, false})),
              R"({"path":"exports/a.pdf","out_of_date":true,"edited":false})");

    // A missing file disappears from the list at once, although its records stay in the log until
    // the prune.
    fs::remove(v.root / "exports/a.docx");
    EXPECT_EQ(exports::exports_of(v.root, "deliverables/a.md"), (std::vector<Info>{{"exports/a.pdf", true, true}}));
    // Garbage lines are skipped by readers and dropped by the prune.
    std::ofstream(v.root / ".vault/exports.jsonl", std::ios::app) << "not json\n{\"source\":1}\r\n";
    ASSERT_TRUE(exports::prune(v.root));
    auto kept = exports::log(v.root);
    // Both records of the deleted a.docx go, and so do the two garbage lines. The record of b.pdf
    // stays even though its source was never written: what counts is whether the exported file
    // exists.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].path, "exports/a.pdf");
    EXPECT_EQ(kept[1].path, "exports/b.pdf");
    EXPECT_EQ(v.read(".vault/exports.jsonl").find("not json"), std::string::npos);

    fs::remove(v.root / "exports/a.pdf");
    fs::remove(v.root / "exports/b.pdf");
    // With no exports left the log becomes an empty file and is not deleted.
    ASSERT_TRUE(exports::prune(v.root));
    EXPECT_EQ(v.read(".vault/exports.jsonl"), "");
    TempVault fresh;
    // Where there is no log, prune succeeds and does not create one.
    EXPECT_TRUE(exports::prune(fresh.root));
    EXPECT_FALSE(fs::exists(fresh.root / ".vault/exports.jsonl"));
}

TEST(Exports, RecordLineAndSummary) {
    TempVault v;
    v.write("deliverables/a.md", "alpha\n");
    exports::Rendered r{"deliverables/a.md", "exports/a.docx", "bytes", {"a note"}};
    ASSERT_TRUE(exports::write(v.root, r));
    auto logged = exports::log(v.root);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].source_hash, "4a58007052a65fbc2fc3f910f2855f45a4058e74");  // git hash-object of "alpha\n"
    EXPECT_EQ(logged[0].hash, exports::hash("bytes"));
    // The time is kept as text holding seconds, so it has to be converted before it can be
    // compared.
    EXPECT_GT(std::stoll(logged[0].at), 1700000000);
    auto line = v.read(".vault/exports.jsonl");
    EXPECT_TRUE(line.starts_with(R"({"source":"deliverables/a.md","source_hash":")")) << line;
    EXPECT_EQ(common::dump_compact(exports::summary(r)), R"({"notes":["a note"],"path":"exports/a.docx"})");
}

TEST(Exports, WriteWithoutVaultFolderKeepsTheFileAndReportsTheLog) {
    TempVault v;
    // Without this folder the export file can still be written, but its record has no place to go.
    fs::remove_all(v.root / ".vault");
    exports::Rendered r{"deliverables/a.md", "exports/a.docx", "x", {}};
    auto w = exports::write(v.root, r);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "No such file or directory");
    // The file is stored before the record, so it remains although write reports a failure. An
    // error from write does not mean that nothing was written.
    EXPECT_EQ(v.read("exports/a.docx"), "x");
}

TEST(Exports, LinkedExportsFolderIsRefusedAndNothingIsWrittenOutside) {
    struct Case {
        const char* what;
        std::function<void(const TempVault&, const OutsideDir&)> setup;
        const char* error;
    };
    const Case cases[] = {
        {"exports folder", [](auto& v, auto& o) { fs::create_directory_symlink(o.path, v.root / "exports"); },
         "exports/a.docx is a link, or is behind one."},
        {"export file",
         [](auto& v, auto& o) {
             fs::create_directories(v.root / "exports");
             // The link points to a file that does not exist yet. Writing through it would create
             // that file outside the vault, which the check for an empty folder below would catch.
             fs::create_symlink(o.path / "a.docx", v.root / "exports/a.docx");
         },
         "exports/a.docx is a link, or is behind one."},
        {"export log",
         [](auto& v, auto& o) { fs::create_symlink(o.path / "log.jsonl", v.root / ".vault/exports.jsonl"); },
         ".vault/exports.jsonl is a link, or is behind one."},
    };
    for (const auto& c : cases) {
        TempVault v;
        OutsideDir out;
        v.write("deliverables/a.md", "# A\n");
        c.setup(v, out);
        // render succeeds in all the cases because it only reads the source and chooses a name.
        // The refusal has to come from write.
        auto r = exports::render(v.root, "deliverables/a.md", "docx");
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        auto w = exports::write(v.root, *r);
        ASSERT_FALSE(w) << c.what;
        EXPECT_EQ(w.error(), c.error) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    TempVault v;
    OutsideDir out;
    fs::create_directories(v.root / "exports");
    // The log has to exist here, as prune has nothing to do without one and would succeed.
    std::ofstream(v.root / ".vault/exports.jsonl") << "";
    fs::rename(v.root / ".vault", out.path / "vault-state");
    // This time the log is an ordinary file and the folder above it is the link. The whole path
    // must be checked, not just its last part.
    fs::create_directory_symlink(out.path / "vault-state", v.root / ".vault");
    auto p = exports::prune(v.root);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), ".vault/exports.jsonl is a link, or is behind one.");
}

TEST(Exports, PipesAndHugeFilesInTheVaultNeverStallAnExport) {
    // Each case answers within the deadline and in bounded memory: what it reads is opened
    // without waiting on a pipe, and read whole only below the cap.
    auto huge = [](const fs::path& p) {
        // Growing an empty file to 6 GiB takes hardly any disk space where sparse files are
        // supported, yet a reader that loads it whole needs all that memory. This goes far over
        // the 1024 MB limit checked at the end.
        fs::create_directories(p.parent_path());
        std::ofstream(p).close();
        fs::resize_file(p, 6ull << 30);  // sparse
    };
    struct Case {
        const char* what;
        std::function<void(const TempVault&)> setup;
        std::function<std::string(const TempVault&)> run;  // empty when all went as it should
    };
    // Success is reported as a text too, with the path, so that a case can check which name the
    // export was given.
    auto export_docx = [](const TempVault& v) -> std::string {
        auto r = exports::render(v.root, "deliverables/a.md", "docx");
        if (!r) return "render: " + r.error();
        auto w = exports::write(v.root, *r);
        return w ? "wrote " + r->path : w.error();
    };
    const Case cases[] = {
        {"a pipe for the export log",
         [](auto& v) { ASSERT_EQ(::mkfifo((v.root / ".vault/exports.jsonl").c_str(), 0600), 0); },
         [&](auto& v) {
             // Rendering goes well and the failure comes from write, which must see that the log
             // is a pipe and give up instead of waiting on it.
             auto got = export_docx(v);
             return got == ".vault/exports.jsonl is not a regular file." ? std::string() : got;
         }},
        {"a pipe where the log's rewrite goes",
         [](auto& v) {
             // prune writes the new log under this temporary name first. A pipe left there must
             // neither stall it nor make it fail.
             v.write(".vault/exports.jsonl", "");
             ASSERT_EQ(::mkfifo((v.root / ".vault/exports.jsonl.tmp").c_str(), 0600), 0);
         },
         [](auto& v) -> std::string {
             auto p = exports::prune(v.root);
             return p ? std::string() : p.error();
         }},
        {"a log larger than is read", [&](auto& v) { huge(v.root / ".vault/exports.jsonl"); },
         [](auto& v) -> std::string {
             // A log that can't be read whole must not be rewritten either, as the records that
             // were not read would be lost. So prune has to fail and the size must stay the same.
             auto p = exports::prune(v.root);
             if (p) return "pruned";
             if (fs::file_size(v.root / ".vault/exports.jsonl") != (6ull << 30)) return "the log was replaced";
             return p.error().starts_with(".vault/exports.jsonl: is too big to read") ? std::string() : p.error();
         }},
        {"a huge picture in the deliverable",
         [&](auto& v) {
             huge(v.root / "attachments/big.png");
             v.write("deliverables/a.md", "# A\n\n![big](../attachments/big.png)\n");
         },
         [&](auto& v) {
             // A picture over the cap does not stop the export: the document is still written.
             auto got = export_docx(v);
             return got == "wrote exports/a.docx" ? std::string() : got;
         }},
        {"a huge file at the export's name", [&](auto& v) { huge(v.root / "exports/a.docx"); },
         [&](auto& v) {
             // No export wrote this file, so it is passed over for the next free name and must
             // keep its full size.
             auto got = export_docx(v);
             if (got != "wrote exports/a-2.docx") return got;
             return fs::file_size(v.root / "exports/a.docx") == (6ull << 30) ? std::string() : "the file was replaced";
         }},
        {"a huge picture in an artifact",
         [&](auto& v) {
             huge(v.root / "attachments/big.png");
             v.write("artifacts/p.html", "<html><body><img src=\"../attachments/big.png\"></body></html>");
         },
         [](auto& v) -> std::string {
             auto r = exports::artifact_html(v.root, "artifacts/p.html");
             if (!r) return r.error();
             // A picture that is too big to embed keeps its original address in the page.
             return r->bytes.find("../attachments/big.png") != std::string::npos ? std::string() : "inlined";
         }},
    };
    for (const auto& c : cases) {
        TempVault v;
        v.write("deliverables/a.md", "# A\n");
        c.setup(v);
        // The report is empty when the case went well, which gives exit code 0; any other text
        // gives 1 and is shown with the failure. The 60 second limit turns a read that hangs into
        // a failed check.
        auto run = test_support::run_measured(
            [&](std::string& report) {
                report = c.run(v);
                return report.empty() ? 0 : 1;
            },
            4096, std::chrono::seconds(60));
        EXPECT_TRUE(run.finished) << c.what << ": " << run.describe();
        EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.describe();
        // Peak memory can't be measured everywhere. Where it can't, the time limit and the exit
        // code still apply.
        if (test_support::peak_measurable()) {
            EXPECT_LT(run.peak_mb, 1024u) << c.what << ": " << run.describe();
        }
    }
}

TEST(Exports, WordImagesComeOnlyFromAttachmentsInsideTheVault) {
    TempVault v;
    OutsideDir out;
    std::ofstream(out.path / "secret.png", std::ios::binary) << png(30, 30);
    v.write("attachments/chart.png", png(20, 10));
    fs::create_symlink(out.path / "secret.png", v.root / "attachments/secret.png");
    v.write("deliverables/r.md",
            "# R\n\n![a](../attachments/chart.png \"t\")\n\n![b](../attachments/secret.png)\n\n"
            "![c](https://x/attachments/y.png)\n");
    // Of the three pictures only the first may be embedded. The second is a link that leads out of
    // the vault, and the third is a web address that merely has attachments in its path.
    auto r = exports::render(v.root, "deliverables/r.md", "docx");
    ASSERT_TRUE(r) << r.error();
    auto parts = doc_export::unzip(r->bytes);
    ASSERT_TRUE(parts);
    int media = 0;
    for (const auto& e : *parts)
        if (e.name.starts_with("word/media/")) ++media;
    EXPECT_EQ(media, 1);
}

TEST(Exports, PruneLosesNoRecordOfExportsWrittenMeanwhile) {
    TempVault v;
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<bool> done{false};
    // The prune runs again and again while other threads add records. If it read the log, and a
    // record was added before it put the shorter log in place, that record would be lost.
    std::thread pruner([&] {
        while (!done) EXPECT_TRUE(exports::prune(v.root));
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                // Each export has its own name, so the threads never compete for a file and the
                // test is about the log alone.
                auto r = made(v, "deliverables/" + name + ".md", "docx", name);
                EXPECT_TRUE(exports::write(v.root, r)) << name;
            }
        });
    for (auto& w : writers) w.join();
    // Set only after all the writers have finished, so that pruning goes on for as long as records
    // are being added.
    done = true;
    pruner.join();
    std::set<std::string> paths;
    for (const auto& l : exports::log(v.root)) paths.insert(l.path);
    // All 4 × 25 = 100 files are still there, so prune has no reason to drop any record and each
    // path must be found.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Exports, HostileLogAndDocumentsOnASmallStack) {
    TempVault v;
    // A parser that calls itself for each opening bracket would go 200000 levels deep on the first
    // line and overflow a small stack. The last line is not valid UTF-8.
    v.write(".vault/exports.jsonl", std::string(200000, '[') + "\n" + std::string(100000, '{') + "\n\xff\xfe\n");
    std::string body = "# Big\n\n";
    for (int i = 0; i < 20000; ++i) body += "[" + std::to_string(i) + "](q:Q" + std::to_string(i) + "#r1c1) ```kpi\n";
    // This last line opens a citation that never closes, after 100000 opening brackets. It adds no
    // id, and searching it must not take a stack frame for each character.
    body += std::string(100000, '[') + "](q:" + std::string(100000, '"') + "\n";
    // A thread with a 512 KB stack, as the tool server's blocking threads may have.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    struct Job {
        const TempVault* v;
        std::string body;
        // Starts at 99 so that the 0 expected below can only come from the job having run.
        std::size_t logged = 99;
        std::size_t ids = 0;
    } job{&v, body};
    pthread_t th;
    // The thread is made with pthreads because std::thread has no way to set the stack size. The
    // lambda captures nothing, so it converts to the plain function pointer needed here, and its
    // data arrives through the void pointer.
    ASSERT_EQ(pthread_create(
                  &th, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      j->logged = exports::log(j->v->root).size();
                      auto flat = exports::flatten_citations(j->body);
                      j->ids = flat.ids.size();
                      (void)exports::rewrite_blocks(flat.text);
                      return nullptr;
                  },
                  &job),
              0);
    // The job lives on this function's stack, so the thread must have ended before the results are
    // read or the function returns.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.logged, 0u);
    EXPECT_EQ(job.ids, 20000u);
}

TEST(Exports, ALogoLinkedOutOfTheVaultIsLeftOutOfTheExport) {
    auto media = [](const std::string& bytes) {
        int n = 0;
        auto parts = doc_export::unzip(bytes);
        // value() throws if the package could not be read, so a broken export can't pass as one
        // with no pictures.
        for (const auto& e : parts.value())
            if (e.name.starts_with("word/media/")) ++n;
        return n;
    };
    // The run without a link is the control: it shows that a logo normally ends up in word/media/,
    // so the count of 0 in the linked run means that it was left out.
    for (bool linked : {false, true}) {
        TempVault v;
        OutsideDir out;
        std::ofstream(out.path / "logo.png", std::ios::binary) << png(40, 20);
        v.write("brand/brand.md", "---\nlogo: brand/logo.png\n---\n");
        if (linked)
            fs::create_symlink(out.path / "logo.png", v.root / "brand/logo.png");
        else
            v.write("brand/logo.png", png(40, 20));
        v.write("deliverables/a.md", "# A\n");
        // A logo that can't be used does not stop the export; the document is made without it.
        auto r = exports::render(v.root, "deliverables/a.md", "docx");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(media(r->bytes), linked ? 0 : 1) << (linked ? "linked" : "in the vault");
    }
}
