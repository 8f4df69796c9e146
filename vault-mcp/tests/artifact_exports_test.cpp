/*
 * Checks how HTML under artifacts/ is turned into exports, on a temporary vault filled by each
 * test. A path is first resolved to a real file inside artifacts/, then its HTML is made
 * standalone or its .slide sections become a PowerPoint package. The export functions hand back a
 * proposed path, the bytes and any notes; nothing reaches exports/ until exports::write is called
 * with that result. Which name a later export gets therefore depends on what was written before
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "doc_export/artifact.hpp"
#include "doc_export/office.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/exports.hpp"

using namespace vault_mcp;
namespace fs = std::filesystem;

namespace {

// The length is spelled out because the bytes contain NULs: built from the bare literal, the
// string would end after 8 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x04\x08\x02\0\0\0\0\0\0\0", 33);

// A deck of two slides with one reference of each kind the tests look for. Q1 is used twice, by
// data-cite and by data-query, and Q9 is linked although log_query never records it. The image
// path starts with ../ because it is relative to artifacts/, where the deck is saved.
const char* kDeck =
    "<!doctype html><html><body>\n"
    "<section class=\"slide\"><h1>Q3</h1><p data-cite=\"q:Q1#r1c1\">1.2M</p><img "
    "src=\"../attachments/a.png\"></section>\n"
    "<section class=\"slide\"><h2>More</h2><ul><li data-query=\"Q1\">again</li><li>[x](q:Q9#r1c1)</li></ul></section>\n"
    "<script>var own = 1;</script></body></html>\n";

// Records one query over sources/t.csv and returns its id, or an empty string when recording
// fails, which the caller's comparison with "Q1" turns into a test failure. The SQL has a line
// break and doubled spaces so that a test can see them collapsed.
std::string log_query(const TempVault& v) {
    auto log = QueryLog::open(v.root);
    auto r = log.record("select\n  sum(x)  from t",
                        QueryResult{{"x"}, {{1}}, 1, false, {{"t", "sources/t.csv", "h", std::nullopt, false}}});
    return r ? r->id : "";
}

}  // namespace

TEST(Artifacts, PathChecks) {
    TempVault v;
    v.write("artifacts/deck.html", "<p>x</p>");
    v.write("notes.html", "<p>x</p>");
    // The link points at a valid artifact beside it, so being a link is the sole reason for
    // refusing it.
    fs::create_symlink("deck.html", v.root / "artifacts/alias.html");
    struct Case {
        const char* path;
        const char* error;  // nullptr: accepted
    };
    // The five "not an artifact" rows are decided by spelling: the extension must be lower-case
    // .html, and "..", a leading slash or another folder is refused, even where ../notes.html
    // exists. The last two rows pass that test and fail on what the file system holds.
    const Case cases[] = {
        {"artifacts/deck.html", nullptr},
        {"artifacts/deck.htm", "not an artifact: artifacts/deck.htm"},
        {"artifacts/deck.HTML", "not an artifact: artifacts/deck.HTML"},
        {"artifacts/../notes.html", "not an artifact: artifacts/../notes.html"},
        {"/artifacts/deck.html", "not an artifact: /artifacts/deck.html"},
        {"deliverables/deck.html", "not an artifact: deliverables/deck.html"},
        {"artifacts/alias.html", "artifacts/alias.html is a symlink"},
        {"artifacts/x.html", "artifacts/x.html: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto p = exports::artifact_path(v.root, c.path);
        if (!c.error) {
            ASSERT_TRUE(p) << c.path << ": " << p.error();
            // An accepted path comes back resolved, so it is compared with the canonical form; the
            // temporary root may itself lie behind a link.
            EXPECT_EQ(*p, fs::canonical(v.root / c.path));
        } else {
            ASSERT_FALSE(p) << c.path;
            EXPECT_EQ(p.error(), c.error);
        }
    }
}

// Here x.html is an ordinary file and the folder above it is the link, so a check of the last path
// component alone would let it through. The outside file has a slide, so a PowerPoint export would
// have content to leak.
TEST(Artifacts, LinkedArtifactsFolderEscapes) {
    TempVault v;
    OutsideDir out;
    std::ofstream(out.path / "x.html") << "<section class=\"slide\"><h1>Secret</h1></section>";
    fs::create_directory_symlink(out.path, v.root / "artifacts");
    // Both functions must have the same signature for this braced list to compile.
    for (auto fn : {exports::artifact_html, exports::artifact_pptx}) {
        auto r = fn(v.root, "artifacts/x.html");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "artifacts/x.html escapes artifacts/");
    }
    EXPECT_FALSE(fs::exists(v.root / "exports"));
}

TEST(Artifacts, StandaloneHtmlInlinesOnlyVaultImagesAndKeepsScripts) {
    TempVault v;
    OutsideDir out;
    std::ofstream(out.path / "o.png", std::ios::binary) << kPng;
    v.write("attachments/a.png", kPng);
    v.write("sources/s.png", kPng);
    // One outside image is reached in two ways, by a linked file and through a linked folder,
    // which image_path answers with two different errors below.
    fs::create_symlink(out.path / "o.png", v.root / "attachments/link.png");
    fs::create_directory_symlink(out.path, v.root / "attachments/outside");
    v.write("artifacts/page.html",
            "<html><body><img src=\"../attachments/a.png\"><img src=\"../sources/s.png\">"
            "<img src=\"../attachments/link.png\"><img src=\"../attachments/outside/o.png\">"
            "<style>.c{background:url('../attachments/a.png')}</style><script>var own=1;</script></body></html>");
    auto r = exports::artifact_html(v.root, "artifacts/page.html");
    ASSERT_TRUE(r) << r.error();
    // The path is derived from the artifact's file name: artifacts/page.html becomes
    // exports/page.html.
    EXPECT_EQ(r->path, "exports/page.html");
    EXPECT_EQ(r->source, "artifacts/page.html");
    const std::string& html = r->bytes;
    EXPECT_NE(html.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(html.find("url('data:image/png;base64,"), std::string::npos);
    // An image that may not be inlined keeps its original reference; it neither fails the export
    // nor disappears from the page.
    for (const char* kept : {"../sources/s.png", "../attachments/link.png", "../attachments/outside/o.png"})
        EXPECT_NE(html.find(kept), std::string::npos) << kept;
    EXPECT_NE(html.find("var own=1;"), std::string::npos);
    // The page has no .slide section, so it must not receive the deck viewer.
    EXPECT_EQ(html.find(std::string(doc_export::deck_shell_start)), std::string::npos);

    struct Img {
        const char* src;
        const char* error;
    };
    const Img imgs[] = {
        {"sources/s.png", "not a vault image: sources/s.png"},
        {"attachments/../sources/s.png", "not a vault image: attachments/../sources/s.png"},
        {"attachments/link.png", "attachments/link.png is a symlink"},
        {"attachments/outside/o.png", "attachments/outside/o.png escapes the vault"},
    };
    // image_path takes paths relative to the vault root, unlike the src attributes above, which
    // are relative to artifacts/.
    for (const auto& i : imgs) {
        auto p = exports::image_path(v.root, i.src);
        ASSERT_FALSE(p) << i.src;
        EXPECT_EQ(p.error(), i.error);
    }
    EXPECT_TRUE(exports::image_path(v.root, "attachments/a.png"));
}

// Contrasts the two HTML forms of one deck. The export gains the viewer and keeps the author's
// script, while the capture form drops scripts altogether, the deck's own included, yet still
// inlines images.
TEST(Artifacts, DeckGetsTheViewerAndCaptureHasNoScript) {
    TempVault v;
    v.write("attachments/a.png", kPng);
    v.write("artifacts/deck.html", kDeck);
    auto r = exports::artifact_html(v.root, "artifacts/deck.html");
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->bytes.find(std::string(doc_export::deck_shell_start)), std::string::npos);
    EXPECT_NE(r->bytes.find("var own = 1;"), std::string::npos);

    auto capture = exports::artifact_capture_html(v.root, "artifacts/deck.html");
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->find(std::string(doc_export::deck_shell_start)), std::string::npos);
    EXPECT_EQ(capture->find("<script"), std::string::npos);
    EXPECT_NE(capture->find("data:image/png;base64,"), std::string::npos);
    // Neither call may write anything; both only return their result.
    EXPECT_FALSE(fs::exists(v.root / "exports"));
}

TEST(Artifacts, PowerPointCarriesOneSourcesLinePerLoggedQuery) {
    TempVault v;
    ASSERT_EQ(log_query(v), "Q1");
    v.write("artifacts/deck.html", kDeck);
    // Q1 is listed once although the deck uses it twice, and Q9 is left out because the log has no
    // such query.
    EXPECT_EQ(exports::artifact_sources(v.root, kDeck),
              std::vector<std::string>{"Q1: sources/t.csv (select sum(x) from t)"});

    auto r = exports::artifact_pptx(v.root, "artifacts/deck.html");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, "exports/deck.pptx");
    auto parts = doc_export::unzip(r->bytes);
    ASSERT_TRUE(parts);
    // The slides' XML is joined so that the check doesn't depend on which slide carries the
    // sources line.
    std::string slides;
    for (const auto& e : *parts)
        if (e.name.starts_with("ppt/slides/slide")) slides += e.bytes;
    EXPECT_NE(slides.find("Q1: sources/t.csv (select sum(x) from t)"), std::string::npos);
    EXPECT_EQ(slides.find("Q9:"), std::string::npos);

    // The scene's slide has no items or notes, so the sources line found below can only come from
    // the artifact's own HTML and the query log.
    auto scene = doc_export::read_scene(common::json::parse(
        R"({"width":960,"height":540,"title":"Q3","slides":[{"background":"FFFFFF","items":[],"notes":[]}]})"));
    ASSERT_TRUE(scene) << scene.error();
    auto s = exports::artifact_pptx_scene(v.root, "artifacts/deck.html", *scene);
    ASSERT_TRUE(s) << s.error();
    auto scene_parts = doc_export::unzip(s->bytes);
    ASSERT_TRUE(scene_parts);
    std::string scene_slides;
    for (const auto& e : *scene_parts)
        if (e.name.starts_with("ppt/slides/slide")) scene_slides += e.bytes;
    EXPECT_NE(scene_slides.find("Q1: sources/t.csv (select sum(x) from t)"), std::string::npos);

    v.write("artifacts/plain.html", "<p>no slides</p>");
    auto none = exports::artifact_pptx(v.root, "artifacts/plain.html");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "this artifact has no .slide sections to export to PowerPoint");
}

// Follows one base name through collisions. The artifact takes q3.pptx, so the deliverable gets
// q3-2.pptx. Once q3.pptx has been edited by hand it may not be overwritten, and q3-2.pptx belongs
// to the deliverable, so the next artifact export moves on to q3-3.pptx.
TEST(Artifacts, ArtifactAndDeckOfTheSameNameGetTwoFiles) {
    TempVault v;
    v.write("artifacts/q3.html", kDeck);
    v.write("deliverables/q3.md", "---\nformat: deck\n---\n# Q3\n\n- a\n");
    auto a = exports::artifact_pptx(v.root, "artifacts/q3.html");
    ASSERT_TRUE(a) << a.error();
    // Written before the deliverable is rendered, since the second name has to avoid a file that
    // is already there.
    ASSERT_TRUE(exports::write(v.root, *a));
    auto d = exports::render(v.root, "deliverables/q3.md", "pptx");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->path, "exports/q3-2.pptx");
    ASSERT_TRUE(exports::write(v.root, *d));
    // The edited artifact export is kept, with a note.
    v.write("exports/q3.pptx", "edited");
    // The HTML export still gets the plain name: only q3.pptx and q3-2.pptx are taken, and the
    // extension differs.
    auto again = exports::artifact_html(v.root, "artifacts/q3.html");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, "exports/q3.html");
    auto pptx = exports::artifact_pptx(v.root, "artifacts/q3.html");
    ASSERT_TRUE(pptx);
    EXPECT_EQ(pptx->path, "exports/q3-3.pptx");
    ASSERT_FALSE(pptx->notes.empty());
    EXPECT_EQ(pptx->notes.back(),
              "exports/q3.pptx was changed outside the app, so it was kept and this export is exports/q3-3.pptx");
}
