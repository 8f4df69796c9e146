/*
 * Covers what a reader gets from converted documents. render turns a Converted into a Markdown
 * reply with a heading, warnings, an outline and the chosen parts within a size budget, while
 * search looks for words in the parts of the documents in a vault. The search tests need no real
 * PDF: they store a JSON record under a .pdf name and pass a shell script as the converter, which
 * prints that record back. The script must be written and made executable before search runs.
 */
#include <gtest/gtest.h>

#include "documents/internal.hpp"
#include "temp_vault.hpp"

using namespace vault_mcp::documents;

namespace {

// Fills each part with one repeated letter, 'b' for part 1 up to 'm' for part 12. With no line
// breaks or "#", these parts add nothing to an outline.
Converted twelve(std::size_t part_bytes) {
    Converted c{"page", {}, "poppler 22", {}};
    for (int i = 1; i <= 12; ++i) c.parts.push_back(std::string(part_bytes, static_cast<char>('a' + i)));
    return c;
}

// Gives the JSON text that search expects a converter to print; the stub script simply echoes it
// from the file.
std::string record(const std::vector<std::string>& parts) {
    return to_json(Converted{"page", parts, "stub 1", {}}).dump();
}

}  // namespace

TEST(DocumentsRead, PagesChooseTheParts) {
    Converted c = twelve(3);
    // One sentence answers all malformed choices, with the upper bound taken from the number of
    // parts.
    const std::string bad = "pages must look like \"3\", \"3-5\" or \"3-5,9\", between 1 and 12";
    for (const char* pages :
         {"2-1", "0", "13", "3,", "", "x", "1-", "-3", "3-5-7", "1,,2", "+", "99999999999999999999"}) {
        auto r = render("sources/r.pdf", c, std::string(pages));
        EXPECT_EQ(r, std::unexpected(bad)) << pages;
    }
    struct Case {
        const char* pages;
        const char* markers;
    };
    // Parts come in the order asked for and a repeat is dropped: "5,3-4,3" gives 5, 3, 4. Spaces
    // around numbers and a leading plus are accepted.
    const Case cases[] = {
        {" 3 - 5 ", "3,4,5"},
        {"5,3-4,3", "5,3,4"},
        {"9,3-5,4", "9,3,4,5"},
        {"+12", "12"},
        {"1-12", "1,2,3,4,5,6,7,8,9,10,11,12"},
    };
    for (const auto& k : cases) {
        auto r = render("sources/r.pdf", c, std::string(k.pages));
        ASSERT_TRUE(r) << k.pages;
        std::string got;
        for (auto at = r->find("<!-- page "); at != std::string::npos; at = r->find("<!-- page ", at + 1)) {
            if (!got.empty()) got += ',';
            // The text "<!-- page " is 10 characters long, so the number starts at at + 10 and
            // ends before the next space.
            got += r->substr(at + 10, r->find(' ', at + 10) - at - 10);
        }
        EXPECT_EQ(got, k.markers) << k.pages;
        EXPECT_EQ(r->find("## Outline"), std::string::npos);
    }
}

TEST(DocumentsRead, WithoutPagesTheReplyStopsNearItsBudget) {
    // 100000 / 12 gives 8,333 bytes a part, so four parts fit in a budget of 40,000 and a fifth
    // would bring the text to about 41,700.
    Converted c = twelve(100000 / 12);
    // Part 4 puts its headings after a long line: "### Totals" ends in a carriage return that must
    // not reach the outline, and the lone "#" gives an entry with an empty title.
    c.parts[3] = "intro " + std::string(8300, 'w') + "\n### Totals\r\nrows\n#";
    c.warnings = {"first", "second"};
    auto r = render("sources/report.pdf", c, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(
        r->starts_with("# sources/report.pdf\n\n12 pages, converted by poppler 22.\nWarning: first\nWarning: "
                       "second\n\n## Outline\n\n- Totals (page 4)\n-  (page 4)\n\n<!-- page 1 -->\n"))
        << r->substr(0, 300);
    EXPECT_TRUE(r->ends_with("\n\n(Stopped before page 5 to stay short. Ask for pages 5-12 next.)\n"))
        << r->substr(r->size() - 200);
    // The extra 100 bytes leave room for the closing note, which is added after the budget is
    // reached.
    EXPECT_LE(r->size(), 40000u + 100);

    // The first chosen part is given whole, whatever its size; ranges follow the chosen order.
    auto big = render("x.pdf", twelve(50000), std::string("2,7,8,9,1"));
    ASSERT_TRUE(big);
    EXPECT_GT(big->size(), 50000u);
    // Of the remaining choice 7,8,9,1 only neighbours that rise by one are joined, which gives
    // "7-9,1".
    EXPECT_TRUE(big->ends_with("(Stopped before page 7 to stay short. Ask for pages 7-9,1 next.)\n"));
}

TEST(DocumentsRead, OutlineAndSmallReplies) {
    Converted one{"slide", {"# Title\nbody"}, "lodex-office 1", {}};
    EXPECT_EQ(render("d.pptx", one, std::nullopt),
              "# d.pptx\n\n1 slides, converted by lodex-office 1.\n\n## Outline\n\n- Title (slide 1)\n\n<!-- slide 1 "
              "-->\n# Title\nbody\n\n");
    // Sixty "#" before a word still make a heading, and the line of forty "#" makes one with an
    // empty title.
    Converted many{"part", std::vector<std::string>(3, std::string(60, '#') + " h\n" + std::string(40, '#')), "c", {}};
    for (int i = 0; i < 100; ++i) many.parts[0] += "\n# more";
    auto r = render("w.docx", many, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_NE(r->find("- h (part 1)\n-  (part 1)\n- more (part 1)"), std::string::npos);
    std::size_t lines = 0;
    for (auto at = r->find("\n- "); at != std::string::npos; at = r->find("\n- ", at + 1)) ++lines;
    // Part 1 alone has 102 headings and the other two parts add four, so the outline must have
    // been cut at 100 lines.
    EXPECT_EQ(lines, 100u);
    // No parts: heading and warnings only, whatever pages says.
    Converted none{"page", {}, "none", {".key files can't be read yet; ask the user for a PDF or Word copy"}};
    const std::string expected =
        "# a.key\n\n0 pages, converted by none.\nWarning: .key files can't be read yet; ask the user for a PDF or Word "
        "copy\n";
    EXPECT_EQ(render("a.key", none, std::nullopt), expected);
    // "zz" would be refused for a document with parts; with none, the choice is not checked and
    // the warning still reaches the reader.
    EXPECT_EQ(render("a.key", none, std::string("zz")), expected);
}

TEST(DocumentsRead, SearchFindsAllWordsInAnyCaseAndOrder) {
    TempVault v;
    std::vector<std::string> parts;
    // These 45 parts hold both words in different case. The next one holds only "revenue" and must
    // not match a search for both.
    for (int i = 0; i < 45; ++i) parts.push_back("In 2024 REVENUE rose " + std::to_string(i));
    parts.push_back("revenue only");
    v.write("sources/a.pdf", record(parts));
    v.write("attachments/b.pdf", record({"Ünïcode ÉTÉ revenue"}));
    auto exe = v.root / "conv";
    // The script prints the file named by its second argument, so whatever a .pdf contains here is
    // taken as the converter's output.
    v.write("conv", "#!/bin/sh\ncat \"$2\"\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);

    auto found = search(v.root, "  Revenue\t2024 ", std::nullopt, exe);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->total, 45u);
    // The list of hits stops at 30 while total goes on counting. Parts are numbered from 1, so the
    // last hit listed is part 30.
    ASSERT_EQ(found->hits.size(), 30u);
    EXPECT_EQ(found->hits[0], (Hit{"sources/a.pdf", 1, "In 2024 REVENUE rose 0"}));
    EXPECT_EQ(found->hits[29].part, 30u);
    auto reply = search_documents(v.root, exe, "2024 revenue", std::nullopt);
    ASSERT_TRUE(reply);
    // The JSON reply carries both numbers, so a reader can tell that 15 matches are not listed.
    EXPECT_TRUE(reply->ends_with(R"(],"shown":30,"total":45})")) << reply->substr(reply->size() - 40);

    auto unicode = search(v.root, "été", std::nullopt, exe);
    ASSERT_TRUE(unicode);
    ASSERT_EQ(unicode->total, 1u);
    // Lower case "été" finds "ÉTÉ", so case is ignored beyond ASCII too, and the snippet keeps the
    // original letters.
    EXPECT_EQ(unicode->hits[0], (Hit{"attachments/b.pdf", 1, "Ünïcode ÉTÉ revenue"}));

    auto only = search(v.root, "revenue", std::string("attachments/b.pdf"), exe);
    ASSERT_TRUE(only);
    // Without the path, "revenue" would match 47 parts: 46 in a.pdf and one here.
    EXPECT_EQ(only->total, 1u);

    EXPECT_EQ(search(v.root, " \t\n", std::nullopt, exe), std::unexpected(std::string("search for at least one word")));
    auto bad = search(v.root, "x", std::string("sources/none.md"), exe);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "sources/none.md isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/");

    // Any document that can't be read fails the whole search.
    std::filesystem::remove_all(v.root / ".vault/derived/attachments");
    // With a plain file in the folder's place, no path beneath it can be used. The error must name
    // b.pdf, although a.pdf can still be read.
    v.write(".vault/derived/attachments", "not a folder");
    auto blocked = search(v.root, "revenue", std::nullopt, exe);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("attachments/b.pdf: ")) << blocked.error();
}

TEST(DocumentsRead, SnippetsWindowTheFirstWordAtCharacterBoundaries) {
    TempVault v;
    // After 100 letters and a space the word starts at byte 101. A window reaches 80 bytes back
    // and 120 forward from the word, hence 21 to 221.
    const std::string lead(100, 'x');
    // Sixty two-byte letters and a space put the word at byte 121. Going back 80 lands on 41, the
    // second byte of a letter, so the start moves to 40.
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "é";
    // In the fourth text "İ" grows from two bytes to three in lower case, so an offset found in
    // the lowered text doesn't fit the original. The window then covers bytes 0 to 120: 17 bytes
    // up to the space after "target", then 103 of the z's.
    v.write("sources/a.pdf", record({
                                 "short target text",
                                 lead + " target " + std::string(300, 'y'),
                                 accents + " target",
                                 "İstanbul target " + std::string(200, 'z'),
                                 "target\n\n   spaced    words",
                             }));
    auto exe = v.root / "conv";
    v.write("conv", "#!/bin/sh\ncat \"$2\"\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    auto found = search(v.root, "TARGET", std::nullopt, exe);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->hits.size(), 5u);
    EXPECT_EQ(found->hits[0].snippet, "short target text");
    // The word sits at byte 101: the window runs from 21 to 221.
    EXPECT_EQ(found->hits[1].snippet, "\u2026" + std::string(79, 'x') + " target " + std::string(113, 'y') + "\u2026");
    // 120 bytes of two-byte letters: the window starts on a letter, not inside one.
    EXPECT_EQ(found->hits[2].snippet, "\u2026" + accents.substr(40) + " target");
    // Lower-casing changed the byte length: the window starts at 0.
    EXPECT_EQ(found->hits[3].snippet, "İstanbul target " + std::string(103, 'z') + "\u2026");
    // Runs of spaces and line breaks become one space, which keeps a snippet on a single line.
    EXPECT_EQ(found->hits[4].snippet, "target spaced words");
}
