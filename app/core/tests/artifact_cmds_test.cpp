/*
 * Calls the artifact and export commands by name with JSON arguments and compares the whole answer
 * or error text, then looks at the files left in the vault. The tests open folder `a` first and
 * put their input below its root. Calls within a test build on each other, because exports and
 * their records in .vault/exports.jsonl stay in the vault from one call to the next. The last test
 * uses the render hook to change the open vault while an export is under way.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "command_calls.hpp"
#include "commands/export_hook.hpp"
#include "doc_export/artifact.hpp"

using namespace app_core_test;

namespace {

// The leading HTML comment holds the metadata that `artifact_meta` reads. Its sources list mixes a
// path with the number 7, and the expected answer further down keeps only "sources/sales.csv".
const std::string kDeck =
    "<!doctype html>\n<!--\ntitle: Q3\ntopics: [budget]\nsources: [sources/sales.csv, 7] -->\n<html><body>"
    "<section class=\"slide\"><h1>One</h1></section><section class=\"slide\"><p>Two</p></section>"
    "<script>console.log('own')</script></body></html>\n";

// A valid scene with one slide and empty lists, so a refusal in the path checks can't come from
// the scene. The invalid scene is made from a copy of it.
const ojson kScene = {{"width", 1280},
                      {"height", 720},
                      {"title", "Q3"},
                      {"slides", {{{"background", "FFFFFF"}, {"items", ojson::array()}, {"notes", ojson::array()}}}}};

struct ArtifactCommands : CommandCalls {
    void TearDown() override {
        // The hook is set through a free function and so outlives a test. The hooks set below
        // capture the fixture by reference, so one left in place would run on a destroyed object.
        app_core::commands::set_export_render_hook({});
        CommandCalls::TearDown();
    }
};

}  // namespace

// Sends each bad path through five commands and expects the same message from all of them, so a
// command that checks something else before the path fails here.
TEST_F(ArtifactCommands, ArtifactPathsAreCheckedFirstByEveryArtifactCommand) {
    open();
    // Both files exist with valid content, so their refusal comes from the spelling of the folder
    // or the extension, not from a missing file.
    put("artifacts/deck.HTML", kDeck);
    put("Artifacts/deck.html", kDeck);
    // The byte E9 opens a three-byte sequence in UTF-8, but "<" follows it, so the text can't be
    // decoded.
    put("artifacts/latin1.html", "<p>caf\xe9</p>");
    put("artifacts/away.md", "x");
    fs::create_directories(root() / "artifacts/folder.html");
    std::ofstream(tmp.path() / "outside.html") << kDeck;
    fs::create_symlink(tmp.path() / "outside.html", root() / "artifacts/link.html");
    // The link is named .html and stays in the vault, but its target is a .md file. The expected
    // refusal shows that the target's name counts as well as the link's.
    fs::create_symlink(root() / "artifacts/away.md", root() / "artifacts/md.html");

    const std::string away = " can't be opened from here. Open it from the vault folder instead.";
    struct Case {
        const char* path;
        std::string error;
    };
    const Case paths[] = {
        {"Artifacts/deck.html", "not an artifact: Artifacts/deck.html"},
        {"artifacts/deck.HTML", "not an artifact: artifacts/deck.HTML"},
        {"notes/x.md", "not an artifact: notes/x.md"},
        {"artifacts/../x.html", "not a vault path: artifacts/../x.html"},
        {"/etc/x.html", "not a vault path: /etc/x.html"},
        {"artifacts/missing.html", "artifacts/missing.html: No such file or directory"},
        {"artifacts/link.html", "artifacts/link.html" + away},
        {"artifacts/md.html", "artifacts/md.html" + away},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(err("read_artifact", {{"path", c.path}}), c.error) << c.path;
        EXPECT_EQ(err("artifact_meta", {{"path", c.path}}), c.error) << c.path;
        EXPECT_EQ(err("prepare_artifact_capture", {{"path", c.path}}), c.error) << c.path;
        // The path is refused before the format is looked at.
        EXPECT_EQ(err("export_artifact", {{"path", c.path}, {"format", "docx"}}), c.error) << c.path;
        EXPECT_EQ(err("export_artifact_scene", {{"path", c.path}, {"scene", kScene}}), c.error) << c.path;
    }
    // The eight paths went through two export commands each, and none of these sixteen calls may
    // leave even an empty exports folder behind.
    EXPECT_FALSE(exists("exports"));

    // Files that resolve but can't be shown as text.
    EXPECT_EQ(err("read_artifact", {{"path", "artifacts/latin1.html"}}),
              "artifacts/latin1.html: the file isn’t UTF-8 text");
    EXPECT_EQ(err("artifact_meta", {{"path", "artifacts/folder.html"}}), "artifacts/folder.html: Is a directory");
}

TEST_F(ArtifactCommands, ReadingAndPreparingLeaveTheFileAsItIs) {
    open();
    put("artifacts/deck.html", kDeck);
    put("artifacts/plain.html", "<html><body><p>No comment</p></body></html>");
    fs::create_symlink(root() / "artifacts/deck.html", root() / "artifacts/alias.html");

    EXPECT_EQ(ok("read_artifact", {{"path", "artifacts/deck.html"}}), kDeck);
    EXPECT_EQ(ok("read_artifact", {{"path", "artifacts/alias.html"}}), kDeck);  // a link within the vault
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(ok("artifact_meta", {{"path", "artifacts/deck.html"}}).dump(),
              R"({"title":"Q3","topics":["budget"],"sources":["sources/sales.csv"]})");
    // A page without a metadata comment answers null, which is not an error.
    EXPECT_EQ(ok("artifact_meta", {{"path", "artifacts/plain.html"}}), nullptr);

    put("artifacts/stamped.html",
        *doc_export::stamp_deck_shell(
            "<html><body><section class=\"slide\">A</section><script>x()</script></body></html>"));
    const std::string before = read("artifacts/stamped.html");
    // Without this check the search for the shell in the prepared text would also pass if stamping
    // had added nothing.
    ASSERT_NE(before.find(doc_export::deck_shell_start), std::string::npos);
    const std::string prepared = ok("prepare_artifact_capture", {{"path", "artifacts/stamped.html"}});
    EXPECT_EQ(prepared.find(doc_export::deck_shell_start), std::string::npos);
    // The page's own x() script must go along with the shell, while the slide markup stays.
    EXPECT_EQ(prepared.find("<script"), std::string::npos);
    EXPECT_NE(prepared.find("class=\"slide\""), std::string::npos);
    EXPECT_EQ(read("artifacts/stamped.html"), before);
}

TEST_F(ArtifactCommands, ExportArtifactTakesHtmlOrPptxInAnySpelling) {
    open();
    put("artifacts/deck.html", kDeck);
    struct Case {
        const char* format;
        std::string answer;
    };
    // The format is trimmed, loses its leading dots and is lowercased: " .HTML " becomes "html"
    // and "..pptx" becomes "pptx".
    const Case cases[] = {
        {" .HTML ", R"({"notes":[],"path":"exports/deck.html"})"},
        {"html", R"({"notes":[],"path":"exports/deck.html"})"},  // the unchanged earlier export is replaced
        {"..pptx", R"({"notes":[],"path":"exports/deck.pptx"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("export_artifact", {{"path", "artifacts/deck.html"}, {"format", c.format}}), c.answer)
            << c.format;
    EXPECT_NE(read("exports/deck.html").find("One"), std::string::npos);
    // A .pptx file is a zip archive, and those begin with the letters PK.
    EXPECT_TRUE(read("exports/deck.pptx").starts_with("PK"));

    // The error names the format after the same tidying, so "PPT" is reported as "ppt" and " . "
    // as nothing. The first pair is spelled out to give the list its element type; the braces
    // after it convert to that type.
    for (auto [format, error] : {std::pair{"docx", "docx"}, {"PPT", "ppt"}, {"", ""}, {" . ", ""}})
        EXPECT_EQ(err("export_artifact", {{"path", "artifacts/deck.html"}, {"format", format}}),
                  std::string("an artifact exports to html or pptx, not ") + error)
            << format;

    // This writes over the deck.pptx that `export_artifact` made above. That file is unchanged
    // since then, so the name is reused and there is no note.
    EXPECT_EQ(call("export_artifact_scene", {{"path", "artifacts/deck.html"}, {"scene", kScene}}),
              R"({"notes":[],"path":"exports/deck.pptx"})");
    ojson bad = kScene;
    bad["slides"][0]["items"] = "none";
    EXPECT_TRUE(err("export_artifact_scene", {{"path", "artifacts/deck.html"}, {"scene", bad}})
                    .starts_with("invalid args `scene` for command `export_artifact_scene`: "));

    // Both kinds of export name the artifact as their source, newest first.
    EXPECT_EQ(ok("exports_of", {{"path", "artifacts/deck.html"}}).dump(),
              R"([{"path":"exports/deck.pptx","out_of_date":false,"edited":false},)"
              R"({"path":"exports/deck.html","out_of_date":false,"edited":false}])");
}

TEST_F(ArtifactCommands, ExportDocKeepsWhatTheUserChangedAndTracksItsSource) {
    open();
    put("deliverables/plan.md", "---\ntitle: Plan\n---\n# Plan\n\nFirst draft.\n");
    const ojson plan = {{"path", "deliverables/plan.md"}, {"format", "docx"}};

    EXPECT_EQ(ok("exports_of", {{"path", "deliverables/plan.md"}}), ojson::array());
    EXPECT_EQ(call("export_doc", plan), R"({"notes":[],"path":"exports/plan.docx"})");
    // A repeated export takes the same name again as long as the file is still as the app wrote
    // it.
    EXPECT_EQ(call("export_doc", plan), R"({"notes":[],"path":"exports/plan.docx"})");
    EXPECT_TRUE(read("exports/plan.docx").starts_with("PK"));

    put("exports/plan.docx", "changed by the user");
    // The edited file keeps its name and the new export takes the next one, plan-2, with a note
    // that tells the user why.
    EXPECT_EQ(ok("export_doc", plan).dump(),
              R"({"notes":["exports/plan.docx was changed outside the app, so it was kept and this export is )"
              R"(exports/plan-2.docx"],"path":"exports/plan-2.docx"})");
    EXPECT_EQ(read("exports/plan.docx"), "changed by the user");
    EXPECT_EQ(ok("exports_of", {{"path", "deliverables/plan.md"}}).dump(),
              R"([{"path":"exports/plan-2.docx","out_of_date":false,"edited":false},)"
              R"({"path":"exports/plan.docx","out_of_date":false,"edited":true}])");

    // Changing the source makes plan-2.docx out of date, and plan.docx drops out of the list once
    // its file is gone.
    put("deliverables/plan.md", "---\ntitle: Plan\n---\n# Plan\n\nSecond draft.\n");
    fs::remove(root() / "exports/plan.docx");
    EXPECT_EQ(ok("exports_of", {{"path", "deliverables/plan.md"}}).dump(),
              R"([{"path":"exports/plan-2.docx","out_of_date":true,"edited":false}])");

    struct Refused {
        const char* path;
        const char* format;
        std::string error;
    };
    // Unlike `export_artifact`, this command takes the format exactly as spelled: "DOCX" is
    // refused and repeated unchanged in the error.
    const Refused refused[] = {
        {"deliverables/plan.md", "pptx", "a document exports to docx, pdf, xlsx, not pptx"},
        {"deliverables/plan.md", "DOCX", "a document exports to docx, pdf, xlsx, not DOCX"},
        {"notes/plan.md", "docx", "notes/plan.md isn't a markdown deliverable or page in the vault"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(err("export_doc", {{"path", r.path}, {"format", r.format}}), r.error) << r.format;

    // Rendered, then refused by the vault's write path: nothing written, nothing recorded.
    put("deliverables/.plan.md", "# Hidden\n");
    EXPECT_EQ(err("export_doc", {{"path", "deliverables/.plan.md"}, {"format", "docx"}}),
              "unknown document: exports/.plan.docx");
    EXPECT_FALSE(exists("exports/.plan.docx"));
    // The earlier exports in this test have already created the log, so the search runs over real
    // records.
    EXPECT_EQ(read(".vault/exports.jsonl").find(".plan.docx"), std::string::npos);
}

TEST_F(ArtifactCommands, ExportDocWritesOnlyIntoTheVaultItRenderedFrom) {
    open();
    put("deliverables/plan.md", "# Plan\n\nText.\n");
    const ojson plan = {{"path", "deliverables/plan.md"}, {"format", "docx"}};

    // Opens folder `b` in the middle of the command, so the vault open at the time of writing is
    // not the one the document was read from.
    app_core::commands::set_export_render_hook([&] { ASSERT_TRUE(app_core::session::open(app, state, b)); });
    EXPECT_EQ(err("export_doc", plan),
              "Another vault was opened while this export was being made, so it wasn’t saved. Open the vault again and "
              "export once more.");
    // Neither folder may receive the export: not the new vault, nor the one that is no longer
    // open.
    EXPECT_FALSE(fs::exists(b / "exports"));
    EXPECT_FALSE(fs::exists(a / "exports"));
    EXPECT_FALSE(fs::exists(b / ".vault/exports.jsonl"));

    // The same folder opened again is the same vault: the export lands there.
    app_core::commands::set_export_render_hook([&] { ASSERT_TRUE(app_core::session::open(app, state, a)); });
    // The refused export left `b` open, so the session has to return to `a` before the next one.
    ok("open_vault", {{"path", a.string()}});
    EXPECT_EQ(call("export_doc", plan), R"({"notes":[],"path":"exports/plan.docx"})");
    EXPECT_TRUE(fs::exists(a / "exports/plan.docx"));
}
