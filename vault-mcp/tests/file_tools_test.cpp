// The file, note and export tools called the way the tool server calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "font_leaks.hpp"
#include "heard_reports.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/exports.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
using common::json;
using common::ojson;
namespace fs = std::filesystem;

namespace {

// The order of construction matters. The HeardReports base is built before the members, so
// `observer` exists when `tools` takes it, and `vault` has to stand above `tools` because members
// are built in the order they are declared and `tools` needs `vault.root`.
struct Fixture : HeardReports {
    TempVault vault;
    VaultTools tools{vault.root,   std::make_shared<SharedQueryLog>(), std::make_shared<TurnTopicsCell>(),
                     std::nullopt, std::make_shared<PixabayKeyCell>(), observer};

    // Writing the arguments out and parsing them again turns the json of the test cases into the
    // ordered form that the tools take. A refusal still comes back as a reply with is_error set; a
    // result without a value is a protocol error, which fails the test here and is replaced by an
    // error reply so the caller's checks can still run.
    ToolReply call(std::string_view name, const json& args) {
        auto r = tools.call(name, *common::parse_ordered(args.dump()));
        EXPECT_TRUE(r) << name;
        return r ? *r : ToolReply{"protocol error", true};
    }
};

const char* kNotebook = "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: topic\nname: Q3\n---\n# Q3\n\n## Notes\n";

}  // namespace

// Every case gets a vault of its own, so several can start from the same sources/a.pdf, and the
// list of reports holds that one call.
TEST(FileTools, MovesRenamesAndDeletes) {
    struct Case {
        const char* tool;
        json args;
        const char* reply;
        const char* gone;  // the file no longer at its old place
        const char* now;   // where it is now
    };
    // A backslash counts as a folder separator, yet the reply repeats the caller's spelling:
    // moving notes.md to `archive\notes.md` is answered with the backslash while the file lands at
    // archive/notes.md. Two of the moves also go to folders that do not exist beforehand, so the
    // tool has to make them.
    const Case cases[] = {
        {"rename_file",
         {{"path", "sources/a.pdf"}, {"name", "b.pdf"}},
         "Renamed sources/a.pdf to sources/b.pdf",
         "sources/a.pdf",
         "sources/b.pdf"},
        {"rename_file",
         {{"path", "sources\\a.pdf"}, {"name", "c.pdf"}},
         "Renamed sources\\a.pdf to sources/c.pdf",
         "sources/a.pdf",
         "sources/c.pdf"},
        {"rename_file", {{"path", "top.pdf"}, {"name", "t2.pdf"}}, "Renamed top.pdf to t2.pdf", "top.pdf", "t2.pdf"},
        {"move_file",
         {{"from", "sources/a.pdf"}, {"to", "attachments/new/a.pdf"}},
         "Moved sources/a.pdf to attachments/new/a.pdf",
         "sources/a.pdf",
         "attachments/new/a.pdf"},
        {"move_file",
         {{"from", "notes.md"}, {"to", "archive\\notes.md"}},
         "Moved notes.md to archive\\notes.md",
         "notes.md",
         "archive/notes.md"},
        {"delete_file", {{"path", "sources/a.pdf"}}, "Deleted sources/a.pdf", "sources/a.pdf", nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.vault.write("sources/a.pdf", "pdf");
        f.vault.write("top.pdf", "pdf");
        f.vault.write("notes.md", "# n\n");
        auto r = f.call(c.tool, c.args);
        EXPECT_FALSE(r.is_error) << c.tool << ": " << r.text;
        EXPECT_EQ(r.text, c.reply);
        EXPECT_FALSE(fs::exists(f.vault.root / c.gone)) << c.reply;
        // A deleted file has no new place, which its case marks with nullptr.
        if (c.now) {
            EXPECT_TRUE(fs::exists(f.vault.root / c.now)) << c.reply;
        }
        // This has to be an ASSERT: with an empty list the reads of reports[0] below would be out
        // of range.
        ASSERT_EQ(f.reports.size(), 1u);
        EXPECT_EQ(f.reports[0].first, std::string("mcp__vault__") + c.tool);
        // The report carries the arguments as the caller wrote them, so `sources\a.pdf` is
        // expected with its backslash and not in the form used to find the file.
        EXPECT_EQ(f.reports[0].second, c.args);
    }
    // Keys the tool does not know are ignored.
    Fixture f;
    f.vault.write("old.pdf", "pdf");
    EXPECT_EQ(f.call("delete_file", {{"path", "old.pdf"}, {"extra", 1}}), (ToolReply{"Deleted old.pdf", false}));
    // The unknown key is left out of the report as well, which therefore holds `path` alone.
    EXPECT_EQ(f.reports.at(0).second, (json{{"path", "old.pdf"}}));
}

TEST(FileTools, RefusalsChangeNothing) {
    struct Case {
        const char* tool;
        json args;
        const char* error;
    };
    // Protected places are refused as source and as destination, see exports/x.pdf. They are
    // matched after backslashes become slashes and without regard to case, so `Topics\q3.md` is
    // refused like topics/q3.md and named Topics/q3.md in the message. In a new name a backslash
    // counts as a folder, just as a slash does.
    const Case cases[] = {
        {"rename_file", {{"path", "sources/a.pdf"}, {"name", "x/b.pdf"}}, "name is a file name, without a folder"},
        {"rename_file", {{"path", "sources/a.pdf"}, {"name", "x\\b.pdf"}}, "name is a file name, without a folder"},
        {"rename_file", {{"path", "sources/a.pdf"}, {"name", ""}}, "name is a file name, without a folder"},
        {"rename_file",
         {{"path", "sources/a.pdf"}, {"name", "a.txt"}},
         "sources/a.txt needs the same extension as sources/a.pdf."},
        {"move_file", {{"from", "topics/q3.md"}, {"to", "q3.md"}}, "topics/q3.md can\u2019t be moved or deleted."},
        {"move_file",
         {{"from", "sources/a.pdf"}, {"to", "exports/x.pdf"}},
         "exports/x.pdf can\u2019t be moved or deleted."},
        {"move_file", {{"from", "Topics\\q3.md"}, {"to", "q3.md"}}, "Topics/q3.md can\u2019t be moved or deleted."},
        {"move_file", {{"from", "CLAUDE.md"}, {"to", "c.md"}}, "CLAUDE.md can\u2019t be moved or deleted."},
        {"move_file", {{"from", "brand/brand.md"}, {"to", "b.md"}}, "brand/brand.md can\u2019t be moved or deleted."},
        {"move_file", {{"from", "../x.pdf"}, {"to", "x.pdf"}}, "../x.pdf can\u2019t be moved or deleted."},
        {"move_file", {{"from", "/etc/x.pdf"}, {"to", "x.pdf"}}, "/etc/x.pdf can\u2019t be moved or deleted."},
        {"move_file",
         {{"from", ".vault/state.json"}, {"to", "s.json"}},
         ".vault/state.json can\u2019t be moved or deleted."},
        {"move_file", {{"from", "notes.md"}, {"to", "notes.txt"}}, "notes.txt needs the same extension as notes.md."},
        {"move_file", {{"from", "sources/a.pdf"}, {"to", "top.pdf"}}, "top.pdf already exists."},
        // A case-only rename onto another file that exists on a case-sensitive disk.
        {"move_file", {{"from", "notes.md"}, {"to", "Notes.md"}}, "Notes.md already exists."},
        {"move_file", {{"from", "missing.pdf"}, {"to", "m.pdf"}}, "unknown document: missing.pdf"},
        {"move_file", {{"from", "linked/a.pdf"}, {"to", "a2.pdf"}}, "linked/a.pdf is a link, or is behind one."},
        {"delete_file", {{"path", "sources"}}, "unknown document: sources"},
        {"delete_file", {{"path", "sources/folder.pdf"}}, "unknown document: sources/folder.pdf"},
        {"delete_file", {{"path", "exports/a.docx"}}, "exports/a.docx can\u2019t be moved or deleted."},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto& v = f.vault;
        v.write("sources/a.pdf", "pdf");
        v.write("top.pdf", "pdf");
        v.write("notes.md", "# n\n");
        // Needs a case-sensitive disk: elsewhere this would overwrite notes.md instead of making a
        // second file, and the case that moves notes.md to Notes.md would have no other file to
        // run into.
        v.write("Notes.md", "# N\n");
        v.write("topics/q3.md", kNotebook);
        v.write("exports/a.docx", "x");
        // A folder with a document's extension, to show that delete_file goes by what is on the
        // disk and not by the name alone.
        fs::create_directories(v.root / "sources/folder.pdf");
        // The link points to a folder inside the same vault, so linked/a.pdf does lead to a real
        // document; it is refused for being behind a link, not for leaving the vault.
        fs::create_directory_symlink(v.root / "sources", v.root / "linked");
        auto before = v.read("sources/a.pdf") + v.read("notes.md") + v.read("Notes.md") + v.read("top.pdf");
        auto r = f.call(c.tool, c.args);
        EXPECT_TRUE(r.is_error) << c.tool << " " << c.args.dump();
        EXPECT_EQ(r.text, c.error) << c.args.dump();
        EXPECT_EQ(v.read("sources/a.pdf") + v.read("notes.md") + v.read("Notes.md") + v.read("top.pdf"), before);
        EXPECT_TRUE(fs::exists(v.root / "topics/q3.md"));
        // A refused call is reported too, and once, just like one that succeeds.
        EXPECT_EQ(f.reports.size(), 1u) << c.args.dump();
    }
}

TEST(FileTools, AddNote) {
    struct Case {
        const char* topic;
        const char* text;
        const char* error;  // nullptr: filed
    };
    // Text of nothing but white space counts as empty. A heading is refused on any line of the
    // text, here the second, and the message quotes that line. A topic written as a path, `../q3`,
    // is answered like one that does not exist.
    const Case cases[] = {
        {"q3", "Revenue rose **8%**.", nullptr},
        {"q3", "  \n ", "a note can't be empty"},
        {"q3", "ok\n## Heading", "a note can't contain the line \"## Heading\": `#` and `##` headings end a note"},
        {"nope", "text", "unknown document: topic nope"},
        {"../q3", "text", "unknown document: topic ../q3"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.vault.write("topics/q3.md", kNotebook);
        auto r = f.call("add_note", {{"topic", c.topic}, {"text", c.text}});
        ASSERT_EQ(f.reports.size(), 1u);
        EXPECT_EQ(f.reports[0].second, (json{{"topic", c.topic}})) << "the text is never reported";
        if (!c.error) {
            ASSERT_FALSE(r.is_error) << r.text;
            // On success the reply is nothing but a string of 26 characters, which the test can't
            // know beforehand; it checks the length and that the same string was written into the
            // notebook.
            EXPECT_EQ(r.text.size(), 26u);
            auto book = f.vault.read("topics/q3.md");
            EXPECT_NE(book.find(r.text), std::string::npos);
            EXPECT_NE(book.find(c.text), std::string::npos);
        } else {
            EXPECT_TRUE(r.is_error) << c.text;
            EXPECT_EQ(r.text, c.error);
            // The whole notebook is compared, so a refused note may not leave even a partial
            // change behind.
            EXPECT_EQ(f.vault.read("topics/q3.md"), kNotebook);
        }
        EXPECT_FALSE(fs::exists(f.vault.root / "topics/nope.md"));
    }
}

TEST(ExportTools, FormatsAreReadBeforeAnythingElse) {
    struct Case {
        const char* tool;
        const char* path;
        const char* format;
        const char* reply;  // a reply that starts with this
        bool error;
    };
    // Spaces and leading dots around a format are dropped, so " .pdf" and "..xlsx " work. Case is
    // treated differently by the two tools: export_artifact takes " .PPTX", while export_document
    // refuses "PDF" and repeats it as written.
    const Case cases[] = {
        {"export_document", "deliverables/r.md", " .pdf", R"({"notes":[],"path":"exports/r.pdf"})", false},
        {"export_document", "deliverables/r.md", "PDF", "a document exports to docx, pdf, xlsx, not PDF", true},
        {"export_document", "deliverables/r.md", "..xlsx ", R"({"notes":[],"path":"exports/r.xlsx"})", false},
        {"export_document", "deliverables/none.md", "pdf",
         "deliverables/none.md isn't a markdown deliverable or page in the vault", true},
        {"export_artifact", "artifacts/deck.html", " .PPTX", R"({"notes":[],"path":"exports/deck.pptx"})", false},
        {"export_artifact", "artifacts/deck.html", "html", R"({"notes":[],"path":"exports/deck.html"})", false},
        // Refused before the artifact is looked at: it does not even exist.
        {"export_artifact", "artifacts/missing.html", "pdf", "an artifact exports to html or pptx, not pdf", true},
        {"export_artifact", "artifacts/missing.html", "html", "artifacts/missing.html: No such file or directory",
         true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.vault.write("deliverables/r.md", "# R\n\n| A | B |\n|---|---|\n| 1 | 2 |\n");
        f.vault.write("artifacts/deck.html", "<section class=\"slide\"><h1>One</h1><p>x</p></section>");
        auto r = f.call(c.tool, {{"path", c.path}, {"format", c.format}});
        EXPECT_EQ(r.is_error, c.error) << c.tool << " " << c.format << ": " << r.text;
        EXPECT_EQ(r.text, c.reply);
        ASSERT_EQ(f.reports.size(), 1u);
        // The format is reported as it was passed, before any trimming: " .PPTX" keeps its space,
        // dot and capitals.
        EXPECT_EQ(f.reports[0].second, (json{{"format", c.format}, {"path", c.path}}));
        // Only a successful reply is JSON; a refusal is plain text and has no path to read.
        if (!c.error) {
            auto path = common::parse(r.text)->at("path").get<std::string>();
            // A low bound that catches an empty or stub file without tying the test to the exact
            // output of each format.
            EXPECT_GT(fs::file_size(f.vault.root / path), 100u) << path;
            EXPECT_EQ(f.vault.read(".vault/exports.jsonl").find(path) != std::string::npos, true);
        }
    }
}

TEST(ExportTools, LinkedExportsFolderRefusesTheExport) {
    Fixture f;
    OutsideDir out;
    const fs::path outside = out.path;
    f.vault.write("deliverables/r.md", "# R\n");
    // The exports folder itself is the link, so a write that followed it would land outside the
    // vault.
    fs::create_directory_symlink(outside, f.vault.root / "exports");
    auto r = f.call("export_document", {{"path", "deliverables/r.md"}, {"format", "docx"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, "exports/r.docx is a link, or is behind one.");
    EXPECT_TRUE(fs::is_empty(outside));
    // The refusal must also come before the export is recorded, or the list would name a file that
    // was never made.
    EXPECT_FALSE(fs::exists(f.vault.root / ".vault/exports.jsonl"));
    fs::remove_all(outside);
}

TEST(ExportTools, AnEditedExportIsKeptAndTheNextGoesBesideIt) {
    Fixture f;
    f.vault.write("deliverables/q3.md", "# Q3\n\nText.\n");
    const json args = {{"path", "deliverables/q3.md"}, {"format", "docx"}};
    EXPECT_EQ(f.call("export_document", args).text, R"({"notes":[],"path":"exports/q3.docx"})");
    // Exporting again while the file is untouched reuses its name; a numbered copy appears only
    // after the edit below.
    EXPECT_EQ(f.call("export_document", args).text, R"({"notes":[],"path":"exports/q3.docx"})");
    // Writing past the tool stands for a user's edit: the content no longer matches what the
    // export left there.
    f.vault.write("exports/q3.docx", "changed by the user");
    EXPECT_EQ(f.call("export_document", args).text,
              R"({"notes":["exports/q3.docx was changed outside the app, so it was kept and this export is )"
              R"(exports/q3-2.docx"],"path":"exports/q3-2.docx"})");
    EXPECT_EQ(f.vault.read("exports/q3.docx"), "changed by the user");

    using Info = exports::ExportInfo;
    // The second flag marks the file changed outside the app, here q3.docx alone. The first is
    // still false for both because the source is as it was when they were exported.
    EXPECT_EQ(exports::exports_of(f.vault.root, "deliverables/q3.md"),
              (std::vector<Info>{{"exports/q3-2.docx", false, false}, {"exports/q3.docx", false, true}}));
    f.vault.write("deliverables/q3.md", "# Q3\n\nNew text.\n");
    // Changing the source sets the first flag on both exports and leaves the second as it was, so
    // the two are independent.
    EXPECT_EQ(exports::exports_of(f.vault.root, "deliverables/q3.md"),
              (std::vector<Info>{{"exports/q3-2.docx", true, false}, {"exports/q3.docx", true, true}}));
}
