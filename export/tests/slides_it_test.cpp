// Generated PowerPoint packages checked by outside readers: every XML part through xmllint,
// and the whole deck through LibreOffice's PDF conversion (skipped when it isn't installed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/process.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/scene.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves both as the brand's logo, after decoding, and as the scene's image item, which takes the
// base64 text as it is.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The number of titles is also the number of pages expected in the PDF, so a slide without an
// entry here fails the LibreOffice test.
struct Deck {
    std::string name;
    Bytes bytes;
    std::vector<std::string> titles;  // in slide order
};

// Builds one deck through each way in: markdown, HTML and a measured scene. The names become
// directory and file names in the tests, so they must differ.
std::vector<Deck> decks() {
    std::vector<Deck> out;
    Brand brand;
    brand.accent1 = "4F81BD";
    brand.heading_font = "Liberation Sans";
    // The ampersand and angle brackets must be escaped in the slide XML, or xmllint rejects the
    // part.
    brand.footer = "Smith & Sons <confidential>";
    brand.logo = *common::base64::decode(kPngBase64);

    // The first pair of rules encloses the front matter; the later ones separate slides, which
    // gives three.
    const char* md = R"(---
marp: true
---
<!-- _class: lead -->
# Annual review & outlook

---

## Revenue grew

- Sales up 12 %
- Costs flat

| Region | Q1 | Q2 |
|--------|---:|---:|
| North | 10 | 12 |

<!-- Mention the north -->

---
<!-- _class: section -->
# Next steps
)";
    out.push_back(
        {"markdown", *pptx(md, std::nullopt, brand), {"Annual review & outlook", "Revenue grew", "Next steps"}});

    const char* html = R"(<html><body>
<section class="slide"><h1>Launch plan</h1><p>Spring</p></section>
<section class="slide"><h2>Timeline</h2><svg><circle r="4"/></svg><ul><li>March</li><li>April</li></ul>
<table><tr><th>Step</th><th>Owner</th></tr><tr><td>Build</td><td>Ada</td></tr></table>
<aside class="notes">Keep it short</aside></section>
</body></html>)";
    // The page has two slide sections, but the list of sources adds a closing slide, hence three
    // titles below.
    auto h = pptx_from_html(html, {"Query Q1 over sales.csv"}, std::nullopt, brand);
    out.push_back({"html", h->bytes, {"Launch plan", "Timeline", "Sources"}});

    nlohmann::json run = {{"text", "Measured title"}, {"size", 36}, {"bold", true}, {"color", {{"hex", "111827"}}}};
    // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an
    // object, and other lists become arrays. The extra braces around a single slide, paragraph or
    // row therefore matter: without them an array of one would turn into an object. The notes stay
    // an array because their two elements are plain strings, not pairs.
    nlohmann::json scene = {
        {"width", 1280},
        {"height", 720},
        {"title", "Scene & deck"},
        {"slides",
         {{{"background", "F8FAFC"},
           {"items",
            {{{"kind", "shape"},
              {"x", 40},
              {"y", 40},
              {"w", 1200},
              {"h", 640},
              {"radius", 16},
              {"fill", {{"hex", "FFFFFF"}}},
              {"stroke", {{"color", {{"hex", "E5E7EB"}}}, {"width", 1}}}},
             {{"kind", "text"}, {"x", 64}, {"y", 56}, {"w", 1152}, {"h", 64}, {"paragraphs", {{{"runs", {run}}}}}},
             {{"kind", "image"}, {"x", 900}, {"y", 200}, {"w", 200}, {"h", 200}, {"ext", "png"}, {"data", kPngBase64}},
             {{"kind", "table"},
              {"x", 64},
              {"y", 200},
              {"w", 600},
              {"h", 80},
              {"col_widths", {300, 300}},
              {"rows",
               {{{"height", 40},
                 {"cells",
                  {{{"runs", {{{"text", "A"}, {"size", 16}, {"color", {{"hex", "000"}}}}}},
                    {"fill", {{"hex", "DBEAFE"}}}},
                   {{"runs", {{{"text", "B"}, {"size", 16}, {"color", {{"hex", "000000"}}}}}}}}}}}}}}},
           {"notes", {"first", "second"}}}}}};
    auto read = read_scene(scene);
    // One slide comes from the scene and one from the source list.
    out.push_back({"scene", *pptx_from_scene(*read, {"Sales by region"}), {"Measured title", "Sources"}});
    return out;
}

using test_support::TempDir;
using test_support::write_file;

// A command that can't be run fails the test and gives empty output, so the caller carries on. The
// exit status isn't judged here: the xmllint test checks it, the LibreOffice test looks for the
// PDF instead.
common::Output run(const std::string& program, std::vector<std::string> args, std::chrono::milliseconds deadline) {
    // The fields are filled by position and must follow the order in which common::Command
    // declares them.
    common::Command c{program, std::move(args), std::nullopt, {}, true, {}};
    auto out = common::run(c, deadline);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : common::Output{};
}

// "command -v" is built into the shell, so it has to go through sh. The name is pasted into the
// shell text and must be a plain program name.
bool on_path(const char* program) {
    auto out = common::run(
        common::Command{"sh", {"-c", std::string("command -v ") + program}, std::nullopt, {}, true, {}}, 10s);
    return out && out->status.success();
}

}  // namespace

TEST(SlidesPackages, EveryXmlPartIsWellFormed) {
    TempDir tmp;
    for (const auto& deck : decks()) {
        auto entries = unzip(deck.bytes);
        ASSERT_TRUE(entries) << deck.name;
        std::vector<std::string> files;
        for (const auto& e : *entries) {
            if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
            // Decks share part names such as [Content_Types].xml, so each deck gets a directory of
            // its own.
            auto p = tmp.path() / deck.name / e.name;
            write_file(p, e.bytes);
            files.push_back(p.string());
        }
        ASSERT_FALSE(files.empty());
        // The option goes in after the emptiness check, which could not fail once the list held
        // it.
        files.insert(files.begin(), "--noout");
        auto lint = run("xmllint", files, 60s);
        EXPECT_TRUE(lint.status.success()) << deck.name << ": " << lint.err;
    }
}

TEST(SlidesPackages, OpenInLibreOffice) {
    // Only soffice is looked for; where it exists, pdfinfo and pdftotext are needed as well.
    if (!on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    TempDir tmp;
    for (const auto& deck : decks()) {
        const auto file = tmp.path() / (deck.name + ".pptx");
        write_file(file, deck.bytes);
        // A profile inside the temporary directory keeps the run apart from the user's settings
        // and from a LibreOffice already open.
        auto conv = run("soffice",
                        {"-env:UserInstallation=file://" + (tmp.path() / "profile").string(), "--headless",
                         "--norestore", "--convert-to", "pdf", "--outdir", tmp.path().string(), file.string()},
                        180s);
        // The converter names its result after the input file, with the extension changed.
        const auto pdf = tmp.path() / (deck.name + ".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << deck.name << ": " << conv.out << conv.err;

        auto info = run("pdfinfo", {pdf.string()}, 30s);
        // The spaces match pdfinfo's column layout, and the line end keeps 3 pages from matching
        // 30.
        EXPECT_NE(info.out.find("Pages:           " + std::to_string(deck.titles.size()) + "\n"), std::string::npos)
            << deck.name << ": " << info.out;
        auto text = run("pdftotext", {pdf.string(), "-"}, 30s).out;
        // The search resumes after the last title found, which is what tests the order. A missing
        // title leaves the position alone, so the later ones are still looked for.
        std::size_t at = 0;
        for (const auto& title : deck.titles) {
            auto found = text.find(title, at);
            EXPECT_NE(found, std::string::npos) << deck.name << ": " << title << " not in order in\n" << text;
            if (found != std::string::npos) at = found + title.size();
        }
    }
}
