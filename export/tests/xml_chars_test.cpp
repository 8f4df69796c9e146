// Text with characters XML 1.0 forbids must never make an Office part ill-formed.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "doc_export/deck.hpp"
#include "doc_export/office.hpp"
#include "doc_export/scene.hpp"
#include "doc_export/sheet.hpp"
#include "doc_export/word.hpp"
#include "office/package.hpp"

using namespace doc_export;
using nlohmann::json;

namespace {

// U+FFFE, U+FFFF, a vertical tab, an escape character and a stray continuation byte.
const std::string kBad =
    "A\xEF\xBF\xBE"
    "B\xEF\xBF\xBF"
    "C\x0B"
    "D\x1B"
    "E\x80"
    "F";

void expect_well_formed(const Result<Bytes>& package, const char* what) {
    ASSERT_TRUE(package) << what << ": " << package.error();
    auto entries = unzip(*package);
    ASSERT_TRUE(entries) << what;
    std::size_t parts = 0;
    for (const auto& e : *entries) {
        if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
        ++parts;
        pugi::xml_document doc;
        auto r = doc.load_buffer(e.bytes.data(), e.bytes.size(), pugi::parse_default, pugi::encoding_utf8);
        EXPECT_TRUE(r) << what << " " << e.name << ": " << r.description();
        EXPECT_EQ(e.bytes.find("\xEF\xBF\xBE"), std::string::npos) << what << " " << e.name;
        EXPECT_EQ(e.bytes.find("\xEF\xBF\xBF"), std::string::npos) << what << " " << e.name;
    }
    EXPECT_GT(parts, 0u) << what;
}

}  // namespace

TEST(XmlChars, EveryWriterDropsWhatXmlForbids) {
    EXPECT_EQ(xml_clean(kBad),
              "ABCDE\xEF\xBF\xBD"
              "F");
    EXPECT_EQ(xml_escape("<" + kBad + "&\">"),
              "&lt;ABCDE\xEF\xBF\xBD"
              "F&amp;&quot;&gt;");

    const std::string doc =
        "# Title " + kBad + "\n\nText " + kBad + "\n\n| H " + kBad + " |\n|---|\n| " + kBad + " |\n";
    auto word = docx(doc, std::nullopt, Brand{}, {});
    ASSERT_TRUE(word);
    expect_well_formed(word->bytes, "docx");
    expect_well_formed(xlsx(doc, Brand{}), "xlsx");
    expect_well_formed(pptx("---\nmarp: true\n---\n# Slide " + kBad + "\n\n- " + kBad + "\n", std::nullopt, Brand{}),
                       "pptx");

    json run = {{"text", "Run " + kBad}, {"size", 18}, {"color", {{"hex", "111827"}}}};
    json text = {{"kind", "text"}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 20}, {"paragraphs", {{{"runs", {run}}}}}};
    json scene = {{"width", 1280},
                  {"height", 720},
                  {"title", "Deck " + kBad},
                  {"slides", {{{"items", {text}}, {"notes", {"Note " + kBad}}}}}};
    auto read = read_scene(scene);
    ASSERT_TRUE(read) << read.error();
    expect_well_formed(pptx_from_scene(*read, {"Source " + kBad}), "scene pptx");
}
