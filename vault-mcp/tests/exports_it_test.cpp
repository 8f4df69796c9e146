// Every kind of export of a fixture vault, made through the tools and read back by outside
// readers: python-docx, openpyxl, pdftotext and xmllint. Skipped where a reader is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/json.hpp"
#include "common/process.hpp"
#include "doc_export/office.hpp"
#include "font_leaks.hpp"
#include "temp_vault.hpp"
#include "test_support/files.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
namespace fs = std::filesystem;
using common::json;

namespace {

// The length is passed because the data holds NUL bytes: read as a plain C string it would end
// after the eight signature bytes. The literal is split after \x9c because a hex escape takes
// every hex digit that follows, so the letter c beginning the next piece would be read as part of
// it.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
    70);

common::Command command(const fs::path& program, std::vector<std::string> args) {
    common::Command c;
    c.program = program;
    c.args = std::move(args);
    return c;
}

// Imports the module in a fresh interpreter. A python3 that can't be run and a failed import both
// give false, so the caller skips its test instead of failing.
bool have_python(const char* module) {
    auto r =
        common::run(command("/usr/bin/python3", {"-c", std::string("import ") + module}), std::chrono::seconds(30));
    return r && r->status.success();
}

// The check is an EXPECT, so a failing program marks the test failed but the test goes on. What
// the program printed is returned even after a bad exit status; only a program that could not be
// run gives an empty string.
std::string run_ok(const fs::path& program, std::vector<std::string> args) {
    auto r = common::run(command(program, std::move(args)), std::chrono::seconds(60));
    EXPECT_TRUE(r && r->status.success()) << program << ": " << (r ? r->err : r.error());
    return r ? r->out : "";
}

// The order of the members matters: tools is built from v.root, so v must be declared first. It is
// then also destroyed last, after the tools that work in its folder.
struct Vault {
    TempVault v;
    VaultTools tools{v.root,       std::make_shared<SharedQueryLog>(), std::make_shared<TurnTopicsCell>(),
                     std::nullopt, std::make_shared<PixabayKeyCell>(), std::make_shared<ObserverCell>()};

    Vault() {
        // The first record in a new vault gets the id Q1, which the documents below cite. Another
        // query recorded before this one would shift the id and break the source checks in the
        // tests.
        auto log = QueryLog::open(v.root);
        (void)log.record("select region, total from sales",
                         QueryResult{{"region", "total"},
                                     {{"North", 10}},
                                     1,
                                     false,
                                     {{"sales", "sources/sales.csv", "h", std::nullopt, false}}});
        v.write("attachments/chart.png", kPng);
        v.write("brand/brand.md", "---\ntype: brand\nprimary_color: '#1F4E79'\nfooter: Acme Ltd\n---\n");
        // The Word, PDF and spreadsheet tests all read this one document, so a change here has to
        // suit all three. It has a citation in running text, one in a table cell, a kpi block, a
        // callout and a picture reached by a relative path.
        v.write("deliverables/review.md",
                "---\ntitle: Review\n---\n# Q3 review\n\nNorth sold [10](q:Q1#r1c1 \"North\") units.\n\n"
                "```kpi\nRevenue | 1.24M | +8%\n```\n\n```callout warn\nCheck the figures.\n```\n\n"
                "| Region | Total |\n|---|---|\n| North | [10](q:Q1#r1c2) |\n\n![chart](../attachments/chart.png)\n");
        // The front matter's format makes this a deck, which exports to pptx. The later --- in the
        // body is a slide break, not front matter.
        v.write("deliverables/deck.md",
                "---\nformat: deck\n---\n# Q3\n\n- North [10](q:Q1#r1c2)\n\n---\n\n# Next\n\n- Plan\n");
        // An artifact cites its query through the data-query attribute instead of a q: link. The
        // deck test expects the same source line from both forms.
        v.write("artifacts/deck.html",
                "<!doctype html><html><head><title>Deck</title></head><body>"
                "<section class=\"slide\"><h1>Q3</h1><p data-query=\"Q1\">North 10</p>"
                "<img src=\"../attachments/chart.png\"></section>"
                "<section class=\"slide\"><h2>Plan</h2><ul><li>Grow</li></ul></section></body></html>\n");
    }

    // Gives the full path of the exported file, or an empty path after a failure. Callers must
    // assert that it isn't empty before reading the file, since the EXPECT here does not stop
    // them.
    fs::path do_export(const char* tool, const char* path, const char* format) {
        // The arguments are dumped to text and parsed again to get the ordered JSON value that the
        // tool call takes.
        auto r = tools.call(tool, *common::parse_ordered(json{{"path", path}, {"format", format}}.dump()));
        EXPECT_TRUE(r && !r->is_error) << tool << " " << path << ": " << (r ? r->text : "protocol error");
        if (!r || r->is_error) return {};
        // The tool answers with a path relative to the vault, so it is joined to the root before
        // an outside program gets it.
        return v.root / common::parse(r->text)->at("path").get<std::string>();
    }
};

// Every XML part of an Office package through xmllint.
void lint_parts(const fs::path& file) {
    auto parts = doc_export::unzip(test_support::read_file(file));
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(parts) << file;
    // xmllint is given a file, so each part is written in turn over the same scratch file beside
    // the export.
    const fs::path scratch = file.parent_path() / "part.xml";
    int linted = 0;
    for (const auto& e : *parts) {
        // Relationship parts are XML too, though their names end in .rels. Pictures and other
        // binary parts would fail the lint and are passed over.
        if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
        test_support::write_file(scratch, e.bytes);
        run_ok("/usr/bin/xmllint", {"--noout", scratch.string()});
        ++linted;
    }
    fs::remove(scratch);
    // Guards against a pass that checked nothing: with no matching parts the loop would run no
    // lint at all. At least four must have been linted.
    EXPECT_GT(linted, 3) << file;
}

}  // namespace

TEST(ExportReaders, WordFileOpensInPythonDocx) {
    if (!have_python("docx")) GTEST_SKIP() << "python3-docx is not installed";
    Vault vault;
    auto file = vault.do_export("export_document", "deliverables/review.md", "docx");
    ASSERT_FALSE(file.empty());
    lint_parts(file);
    // With -c the script's first argument is sys.argv[1], here the exported file. python-docx
    // lists body paragraphs apart from table cells, so the script collects both, and prints one
    // JSON object for the checks below.
    auto out = run_ok("/usr/bin/python3", {"-c", R"(
import docx, json, sys
d = docx.Document(sys.argv[1])
print(json.dumps({
  "text": [p.text for p in d.paragraphs],
  "cells": [[c.text for c in r.cells] for t in d.tables for r in t.rows],
  "images": len(d.inline_shapes),
  "footer": [p.text for p in d.sections[0].footer.paragraphs],
}))
)",
                                           file.string()});
    auto j = common::parse(out);
    ASSERT_TRUE(j) << out;
    // Searching the dumped JSON lets one find match a whole row, quotes and commas included,
    // without walking the arrays.
    const auto text = (*j)["text"].dump();
    EXPECT_NE(text.find("North sold 10 units."), std::string::npos) << text;
    EXPECT_NE(text.find("Warning."), std::string::npos) << text;
    EXPECT_NE(text.find("Q1: sources/sales.csv"), std::string::npos) << text;
    // The link target must be gone altogether: the reader of the Word file sees the value 10, not
    // the address behind it.
    EXPECT_EQ(text.find("q:Q1"), std::string::npos) << text;
    const auto cells = (*j)["cells"].dump();
    EXPECT_NE(cells.find(R"(["KPI","Value","Change"])"), std::string::npos) << cells;
    EXPECT_NE(cells.find(R"(["Revenue","1.24M","+8%"])"), std::string::npos) << cells;
    EXPECT_NE(cells.find(R"(["North","10"])"), std::string::npos) << cells;
    // The chart is the only picture, as the fixture's brand names no logo.
    EXPECT_EQ((*j)["images"], 1);
    EXPECT_EQ((*j)["footer"].dump().find("Acme Ltd") != std::string::npos, true) << (*j)["footer"].dump();
}

TEST(ExportReaders, PdfTextReadsBack) {
    Vault vault;
    auto file = vault.do_export("export_document", "deliverables/review.md", "pdf");
    ASSERT_FALSE(file.empty());
    // The dash makes pdftotext write to standard output, which run_ok returns.
    auto text = run_ok("/usr/bin/pdftotext", {file.string(), "-"});
    EXPECT_NE(text.find("Q3 review"), std::string::npos) << text;
    EXPECT_NE(text.find("North sold 10 units."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources"), std::string::npos) << text;
    EXPECT_EQ(text.find("q:Q1"), std::string::npos) << text;
}

TEST(ExportReaders, SpreadsheetOpensInOpenpyxl) {
    if (!have_python("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
    Vault vault;
    auto file = vault.do_export("export_document", "deliverables/review.md", "xlsx");
    ASSERT_FALSE(file.empty());
    auto out = run_ok("/usr/bin/python3", {"-c", R"(
import openpyxl, json, sys
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({"sheets": wb.sheetnames,
  "values": [[[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets]}))
)",
                                           file.string()});
    auto j = common::parse(out);
    ASSERT_TRUE(j) << out;
    // The document brings two tables, the kpi block and the regions, and the export adds a third
    // for the sources, which agrees with the count of three.
    EXPECT_EQ((*j)["sheets"].size(), 3u) << (*j)["sheets"].dump();
    const auto values = (*j)["values"].dump();
    EXPECT_NE(values.find(R"(["Revenue","1.24M","+8%"])"), std::string::npos) << values;
    // The 10 has no quotes here, unlike in the Word test: the cell must hold a number that a
    // spreadsheet can add up. 1.24M and +8% stay text.
    EXPECT_NE(values.find(R"(["North",10])"), std::string::npos) << values;
    EXPECT_NE(values.find(R"(["Q1","sources/sales.csv","select region, total from sales"])"), std::string::npos)
        << values;
}

TEST(ExportReaders, DecksAndArtifactsAreWellFormed) {
    Vault vault;
    for (auto [tool, path, format] : {std::tuple{"export_document", "deliverables/deck.md", "pptx"},
                                      std::tuple{"export_artifact", "artifacts/deck.html", "pptx"}}) {
        auto file = vault.do_export(tool, path, format);
        ASSERT_FALSE(file.empty()) << path;
        lint_parts(file);
        auto parts = doc_export::unzip(test_support::read_file(file));
        ASSERT_TRUE(parts);
        // The slides are joined because the source line may stand on any of them. The prefix
        // leaves out their relationship parts, which lie under ppt/slides/_rels/.
        std::string slides;
        for (const auto& e : *parts)
            if (e.name.starts_with("ppt/slides/slide")) slides += e.bytes;
        EXPECT_NE(slides.find("Q1: sources/sales.csv"), std::string::npos) << path;
    }
    auto html = vault.do_export("export_artifact", "artifacts/deck.html", "html");
    ASSERT_FALSE(html.empty());
    // The page is HTML, not XML, so xmllint needs its HTML parser; the strict one would reject the
    // unclosed img tag.
    run_ok("/usr/bin/xmllint", {"--html", "--noout", "--nowarning", html.string()});
    const std::string page = test_support::read_file(html);
    // The picture must be embedded as a data URI, so that the page still shows it when moved away
    // from the vault.
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);
    EXPECT_NE(page.find("lodex:deck-shell"), std::string::npos);
}
