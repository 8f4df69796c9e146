// The file, note and export tools run through `lodex-dev call` on a fixture vault, as a
// developer would try them. Skipped when the harness or its call command is not built.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/json.hpp"
#include "common/process.hpp"
#include "temp_vault.hpp"

namespace fs = std::filesystem;
using common::json;

namespace {

const fs::path kDev = fs::path(LODEX_BINARY_DIR) / "tools/dev/lodex-dev";

// The two outputs of one harness call: standard output parsed as a whole, and the first line of
// standard error.
struct Called {
    json out;
    json report;
};

// Runs one tool in a process of its own, so successive calls share nothing but the files under
// root. Failures are recorded with EXPECT rather than ending the test, and the caller then gets
// null JSON.
Called dev_call(const fs::path& root, const std::string& tool, const json& args) {
    common::Command c;
    c.program = kDev;
    c.args = {"call", root.string(), tool, args.dump()};
    auto r = common::run(c, std::chrono::seconds(120));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    auto out = common::parse(r->out);
    EXPECT_TRUE(out) << tool << ": " << r->out << r->err;
    // Only the first line is parsed, as other text may follow it. Without a line break find
    // returns npos and substr takes everything. A line that doesn't parse becomes null, which the
    // callers' comparisons show.
    auto report = common::parse(r->err.substr(0, r->err.find('\n')));
    return {out.value_or(json()), report.value_or(json())};
}

// Whether the harness is built and has the `call` command.
bool have_call() {
    if (!fs::exists(kDev)) return false;
    common::Command c;
    c.program = kDev;
    // Run without arguments, the harness is expected to print its usage. Both streams are searched
    // and the exit code is not looked at.
    auto r = common::run(c, std::chrono::seconds(30));
    return r && (r->out + r->err).find("call ROOT TOOL JSON") != std::string::npos;
}

}  // namespace

TEST(DevCall, FileNoteAndExportTools) {
    if (!have_call()) GTEST_SKIP() << "lodex-dev with its call command is not built";
    TempVault v;
    v.write("topics/q3.md", "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: topic\nname: Q3\n---\n# Q3\n\n## Notes\n");
    v.write("sources/a.pdf", "pdf");
    v.write("attachments/old.png", "png");
    v.write("deliverables/r.md", "# R\n\n| A | B |\n|---|---|\n| 1 | 2 |\n");
    v.write("artifacts/deck.html", "<section class=\"slide\"><h1>One</h1><p>x</p></section>");

    auto note = dev_call(v.root, "add_note", {{"topic", "q3"}, {"text", "Filed from the harness."}});
    EXPECT_EQ(note.out["isError"], false);
    EXPECT_EQ(note.out["text"].get<std::string>().size(), 26u);
    // The report names the topic but leaves out the note's text, unlike the tools below, whose
    // reports repeat their arguments.
    EXPECT_EQ(note.report, (json{{"name", "mcp__vault__add_note"}, {"report", {{"topic", "q3"}}}}));
    EXPECT_NE(v.read("topics/q3.md").find("Filed from the harness."), std::string::npos);

    struct Case {
        const char* tool;
        json args;
        json out;
    };
    // The order matters, because the rows work on one vault: the rename needs the
    // sources/2026/a.pdf that the move before it creates. Refused calls are mixed in and must
    // leave the vault usable for the next row.
    const Case cases[] = {
        {"move_file",
         {{"from", "sources/a.pdf"}, {"to", "sources/2026/a.pdf"}},
         {{"isError", false}, {"text", "Moved sources/a.pdf to sources/2026/a.pdf"}}},
        {"rename_file",
         {{"path", "sources/2026/a.pdf"}, {"name", "b.pdf"}},
         {{"isError", false}, {"text", "Renamed sources/2026/a.pdf to sources/2026/b.pdf"}}},
        {"delete_file",
         {{"path", "attachments/old.png"}},
         {{"isError", false}, {"text", "Deleted attachments/old.png"}}},
        {"delete_file",
         {{"path", "topics/q3.md"}},
         {{"isError", true}, {"text", "topics/q3.md can\u2019t be moved or deleted."}}},
        {"export_document",
         {{"path", "deliverables/r.md"}, {"format", "xlsx"}},
         {{"isError", false}, {"text", R"({"notes":[],"path":"exports/r.xlsx"})"}}},
        {"export_document",
         {{"path", "deliverables/r.md"}, {"format", "pptx"}},
         {{"isError", true}, {"text", "a document exports to docx, pdf, xlsx, not pptx"}}},
        {"export_artifact",
         {{"path", "artifacts/deck.html"}, {"format", "html"}},
         {{"isError", false}, {"text", R"({"notes":[],"path":"exports/deck.html"})"}}},
        {"export_artifact",
         {{"path", "artifacts/deck.html"}, {"format", "pdf"}},
         {{"isError", true}, {"text", "an artifact exports to html or pptx, not pdf"}}},
    };
    for (const auto& c : cases) {
        auto r = dev_call(v.root, c.tool, c.args);
        EXPECT_EQ(r.out, c.out) << c.tool << " " << c.args.dump();
        // The report equals the arguments for refused calls too.
        EXPECT_EQ(r.report, (json{{"name", std::string("mcp__vault__") + c.tool}, {"report", c.args}})) << c.tool;
    }
    EXPECT_TRUE(fs::exists(v.root / "sources/2026/b.pdf"));
    EXPECT_FALSE(fs::exists(v.root / "attachments/old.png"));
    EXPECT_GT(fs::file_size(v.root / "exports/r.xlsx"), 1000u);
    // Of the four export rows two succeed, the xlsx and the html, and only those add a line to the
    // log.
    const auto log = v.read(".vault/exports.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}
