// Generated packages read back by independent readers: xmllint for every XML part, and the
// python-docx and openpyxl libraries. Skipped where those are not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/json.hpp"
#include "common/process.hpp"
#include "doc_export/sheet.hpp"
#include "doc_export/word.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;
namespace fs = std::filesystem;

namespace {

// Gives a PNG's signature and header with the wanted size but no pixel data, enough for code that
// reads only the dimensions. The literals contain zero bytes, so their lengths are passed
// explicitly; without them the text would end at the first zero. Width and height go in with the
// highest byte first: 640 becomes 00 00 02 80.
Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    b += Bytes("\x08\x02\0\0\0\0\0\0\0", 9);
    return b;
}

common::Command command(const char* program, std::vector<std::string> args) {
    common::Command c;
    c.program = program;
    c.args = std::move(args);
    return c;
}

// False both when Python can't be started and when the import fails. It uses the same interpreter
// path as python(), so a module found here is also found there.
bool have(const char* module) {
    auto r =
        common::run(command("/usr/bin/python3", {"-c", std::string("import ") + module}), std::chrono::seconds(30));
    return r && r->status.success();
}

// With "-c" the file arrives in the script as sys.argv[1]. If Python can't be started the test is
// marked failed and the result is empty.
std::string python(const std::string& script, const fs::path& file) {
    auto r = common::run(command("/usr/bin/python3", {"-c", script, file.string()}), std::chrono::seconds(60));
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return r ? r->out : "";
}

using test_support::write_file;

// Prints one JSON object whose keys the test looks up. The document's paragraphs leave out those
// inside table cells, and pictures in the header are counted by XPath, apart from the body's
// inline shapes.
const char* kDocxReader = R"(
import docx, json, sys
d = docx.Document(sys.argv[1])
s = d.sections[0]
print(json.dumps({
  "styles": [p.style.name for p in d.paragraphs],
  "tables": len(d.tables),
  "cells": [[c.text for c in r.cells] for t in d.tables for r in t.rows],
  "images": len(d.inline_shapes),
  "footer": [p.text for p in s.footer.paragraphs],
  "header_pictures": len(s.header._element.xpath('.//pic:pic')),
  "type": d.part.content_type,
}))
)";

// Cell values keep their type in the JSON, so a number written as text would show. Fill and bold
// are taken from A1 of the first sheet.
const char* kXlsxReader = R"(
import openpyxl, json, sys
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({
  "sheets": wb.sheetnames,
  "values": [[[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets],
  "header_fill": wb.worksheets[0]["A1"].fill.fgColor.rgb,
  "header_bold": wb.worksheets[0]["A1"].font.b,
}))
)";

}  // namespace

TEST(WordReaders, DocxOpensInOtherReaders) {
    test_support::TempDir dir;
    Brand b;
    b.accent1 = "112233";
    b.footer = "Acme & Co";
    b.logo = png(400, 100);
    const std::string md =
        "# Report\n\nText with **bold** and `code`.\n\n## Part\n\n> quoted\n\n```\ncode\n```\n\n---\n\n- one\n- two\n\n"
        "| A | B |\n|---|---|\n| 1 | 2 |\n\n![pic](p.png)\n";
    auto r = docx(md, std::nullopt, b, {{"p.png", png(640, 480)}});
    ASSERT_TRUE(r) << r.error();
    const fs::path file = dir.path() / "out.docx";
    write_file(file, r->bytes);

    auto parts = unzip(r->bytes);
    ASSERT_TRUE(parts);
    // Without xmllint this part is passed over and the rest of the test still runs.
    if (fs::exists("/usr/bin/xmllint")) {
        for (const auto& e : *parts) {
            if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
            // One file is overwritten for each part, so the failure message takes the part's name
            // from the entry.
            const fs::path p = dir.path() / "part.xml";
            write_file(p, e.bytes);
            auto lint = common::run(command("/usr/bin/xmllint", {"--noout", p.string()}), std::chrono::seconds(30));
            EXPECT_TRUE(lint && lint->status.success()) << e.name << ": " << (lint ? lint->err : lint.error());
        }
    }

    // Skipping only now lets the XML checks above run on machines without python-docx.
    if (!have("docx")) GTEST_SKIP() << "python3-docx is not installed";
    auto j = common::parse(python(kDocxReader, file));
    ASSERT_TRUE(j) << "no JSON from the reader";
    // In document order: heading, text, heading, quote, code, rule, two list items, and the
    // paragraph that holds the picture. The table adds nothing to this list.
    const std::vector<std::string> styles = {
        "Heading 1",           "Normal",         "Heading 2",      "Quote", "HTML Preformatted",
        "HTML Thematic Break", "List Paragraph", "List Paragraph", "Normal"};
    EXPECT_EQ((*j)["styles"].get<std::vector<std::string>>(), styles);
    EXPECT_EQ((*j)["tables"], 1);
    EXPECT_EQ((*j)["cells"], common::json::parse(R"([["A","B"],["1","2"]])"));
    EXPECT_EQ((*j)["images"], 1);
    EXPECT_EQ((*j)["footer"], common::json::parse(R"(["Acme & Co"])"));
    // The logo sits in the header and isn't counted among the body's images, so both counts are 1.
    EXPECT_EQ((*j)["header_pictures"], 1);
    EXPECT_EQ((*j)["type"], "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
}

TEST(WordReaders, XlsxOpensInOtherReaders) {
    if (!have("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
    test_support::TempDir dir;
    Brand b;
    b.accent1 = "112233";
    // The colon can't stand in a sheet name and is dropped. The second table falls under the same
    // heading, so its sheet gets the suffix 2.
    auto r = xlsx(
        "# Sales: Q3\n\n| Region | Total |\n|---|---|\n| North | 1,250.5 |\n| South | n/a |\n\n"
        "| x |\n|---|\n| -7 |\n",
        b);
    ASSERT_TRUE(r) << r.error();
    const fs::path file = dir.path() / "out.xlsx";
    write_file(file, *r);
    auto j = common::parse(python(kXlsxReader, file));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["sheets"], common::json::parse(R"(["Sales Q3", "Sales Q3 2"])"));
    // "1,250.5" and "-7" arrive as numbers, "n/a" as text.
    EXPECT_EQ((*j)["values"],
              common::json::parse(R"([[["Region","Total"],["North",1250.5],["South","n/a"]],[["x"],[-7]]])"));
    EXPECT_EQ((*j)["header_fill"], "FF112233");
    EXPECT_EQ((*j)["header_bold"], true);
}
