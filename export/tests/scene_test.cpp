/*
 * Tests the path from a JSON scene to a PowerPoint package: read_scene turns JSON into structs or
 * an error text, the XML functions turn single items into fragments, and pptx_from_scene packs
 * slides, pictures, notes and sources. The early tests check reading and XML on their own, so the
 * package tests can concentrate on ids, relationships, file names and limits. Scene lengths are
 * pixels; on a 1280 by 720 scene one pixel is 9525 EMU. Font sizes are pixels too and are written
 * in hundredths of a point, 75 to the pixel.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "doc_export/scene.hpp"
#include "pptx/scene_xml.hpp"

using namespace doc_export;
using nlohmann::json;

namespace {

// A missing part gives a marker text, which makes a search for expected XML fail.
std::string part(const Entries& e, std::string_view name) {
    for (const auto& x : e)
        if (x.name == name) return x.bytes;
    return "<missing " + std::string(name) + ">";
}

// Looks at names alone, so a part with no bytes still counts as present.
bool has_part(const Entries& e, std::string_view name) {
    for (const auto& x : e)
        if (x.name == name) return true;
    return false;
}

// Takes a scene through all three steps, reading, export and unzipping, and expects each to
// succeed. Tests of refused input call the steps themselves, because they need the error text.
Entries export_scene(const json& scene, const std::vector<std::string>& sources = {}) {
    auto s = read_scene(scene);
    EXPECT_TRUE(s) << s.error();
    auto bytes = pptx_from_scene(*s, sources);
    EXPECT_TRUE(bytes) << bytes.error();
    auto entries = unzip(*bytes);
    EXPECT_TRUE(entries);
    return *entries;
}

// Leaves out the colour's alpha and the other optional fields, so the reader has to fill in its
// defaults.
json run(const char* text, double size = 16) {
    return {{"text", text}, {"size", size}, {"color", {{"hex", "111827"}}}};
}

// The struct counterpart of run, with the same size and colour, for tests that skip the JSON
// reader.
TextRun text_run(std::string text) {
    TextRun r;
    r.text = std::move(text);
    r.size = 16;
    r.color = {"111827", 1};
    return r;
}

// The widths and heights are passed through unchecked, so a test can give zero and see what the
// writer makes of it.
SceneTable one_cell_table(double col_width, double row_height, SceneTableCell cell) {
    SceneTable t{{0, 0, 10, 10}, {col_width}, {}};
    SceneTableRow row;
    row.cells.push_back(std::move(cell));
    row.height = row_height;
    t.rows.push_back(std::move(row));
    return t;
}

// The data goes in exactly as given and is not encoded here, so a caller can also pass text that
// is not valid Base64.
json image(const std::string& ext, std::string data) {
    return {{"kind", "image"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"ext", ext}, {"data", std::move(data)}};
}

}  // namespace

TEST(SceneRead, Errors) {
    struct Case {
        json value;
        const char* error;
    };
    // Puts the item on the only slide of an otherwise valid scene, so the error can come from
    // nothing but the item.
    auto scene_with_item = [](json item) {
        return json{{"width", 1280}, {"height", 720}, {"slides", {{{"items", {std::move(item)}}}}}};
    };
    // Objects may also be written as arrays in field order, which is why lengths are checked. For
    // an item the kind in first place is not counted: "shape" with three numbers has length 3.
    // Kinds are case-sensitive. A span must be a JSON integer, so 2.0 has the wrong type, while -1
    // has the right type but a value out of range. A null is refused for background and alpha,
    // although a null fill is accepted in the next test.
    const Case cases[] = {
        {json{{"width", 1280}, {"height", 720}}, "missing field `slides`"},
        {json::array({1280, 720}), "invalid length 2, expected struct SlideScene with 4 elements"},
        {json::array({1280, 720, "", json::array(), 1}), "invalid length 5, expected fewer elements in array"},
        {json{{"width", "1280"}, {"height", 720}, {"slides", json::array()}},
         R"(invalid type: string "1280", expected f64)"},
        {json{{"width", 1280}, {"height", 720}, {"slides", {{{"background", nullptr}}}}},
         "invalid type: null, expected a string"},
        {json{{"width", 1280}, {"height", 720}, {"slides", {42}}},
         "invalid type: integer `42`, expected struct SceneSlide"},
        {scene_with_item({{"kind", "Text"}, {"x", 0}}),
         "unknown variant `Text`, expected one of `shape`, `image`, `text`, `table`"},
        {scene_with_item({{"x", 0}, {"y", 0}}), "missing field `kind`"},
        {scene_with_item(json::array({"shape", 0, 0, 1})),
         "invalid length 3, expected struct variant SceneItem::Shape with 7 elements"},
        {scene_with_item({{"kind", "shape"},
                          {"x", 0},
                          {"y", 0},
                          {"w", 1},
                          {"h", 1},
                          {"fill", {{"hex", "fff"}, {"alpha", nullptr}}}}),
         "invalid type: null, expected f64"},
        {scene_with_item({{"kind", "text"},
                          {"x", 0},
                          {"y", 0},
                          {"w", 1},
                          {"h", 1},
                          {"paragraphs", {{{"runs", {{{"text", "a"}, {"color", {{"hex", "000"}}}}}}}}}}),
         "missing field `size`"},
        {scene_with_item({{"kind", "table"},
                          {"x", 0},
                          {"y", 0},
                          {"w", 1},
                          {"h", 1},
                          {"col_widths", {1}},
                          {"rows", {{{"height", 1}, {"cells", {{{"runs", json::array()}, {"col_span", 2.0}}}}}}}}),
         "invalid type: floating point `2.0`, expected u32"},
        {scene_with_item({{"kind", "table"},
                          {"x", 0},
                          {"y", 0},
                          {"w", 1},
                          {"h", 1},
                          {"col_widths", {1}},
                          {"rows", {{{"height", 1}, {"cells", {{{"runs", json::array()}, {"row_span", -1}}}}}}}}),
         "invalid value: integer `-1`, expected u32"},
        {json{{"width", 1280}, {"height", 720}, {"slides", {{{"items", {json::array({"image", 0, 0, 1, 1, "png"})}}}}}},
         "invalid length 5, expected struct variant SceneItem::Image with 6 elements"},
    };
    for (const auto& c : cases) {
        auto r = read_scene(c.value);
        // Must stop the test here, since there is no error text to compare when the reading
        // succeeds.
        ASSERT_FALSE(r) << c.value.dump();
        EXPECT_EQ(r.error(), c.error) << c.value.dump();
    }
}

TEST(SceneRead, DefaultsAndForms) {
    // An empty slide object is a white slide; extra keys are ignored; nulls in optional fields
    // mean none; spans of 0 and 2 read; array forms read in field order.
    json item = {{"kind", "shape"}, {"x", 10}, {"y", 10.0}, {"w", 5}, {"h", 5}, {"fill", nullptr}, {"id", "x"}};
    json cell = {{"runs", json::array()}, {"col_span", 2}, {"row_span", 0}};
    // The order for a table is kind, x, y, w, h, column widths, rows. A row puts its cells before
    // its height, so the 3 is the height.
    json table =
        json::array({"table", 0, 0, 1, 1, json::array({1}), json::array({json::array({json::array({cell}), 3})})});
    // The order for a scene is width, height, title, slides. Arrays and objects can be mixed: the
    // slides inside this array are objects.
    json scene =
        json::array({1280, 720, "Deck", json::array({json::object(), {{"items", {item, table}}, {"notes", {"a"}}}})});
    auto r = read_scene(scene);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->title, "Deck");
    ASSERT_EQ(r->slides.size(), 2u);
    EXPECT_EQ(r->slides[0].background, "FFFFFF");
    EXPECT_TRUE(r->slides[0].items.empty());
    // std::get throws if the item was read as another kind, which fails the test.
    const auto& shape = std::get<SceneShape>(r->slides[1].items[0]);
    EXPECT_EQ(shape.box.x, 10);
    EXPECT_EQ(shape.box.y, 10);
    EXPECT_FALSE(shape.fill);
    const auto& t = std::get<SceneTable>(r->slides[1].items[1]);
    EXPECT_EQ(t.rows[0].height, 3);
    EXPECT_EQ(t.rows[0].cells[0].col_span, 2u);
    EXPECT_EQ(t.rows[0].cells[0].row_span, 0u);
    EXPECT_EQ(t.rows[0].cells[0].align, "left");

    // An empty slide list reads without error and is refused only at export. The source line
    // doesn't help, because a Sources slide alone is not a deck.
    auto empty = read_scene(json{{"width", 1280}, {"height", 720}, {"slides", json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(pptx_from_scene(*empty, {"a source"}).error(), "the deck has no slides");
}

TEST(SceneXml, Items) {
    // 12192000 / 1280 and 6858000 / 720 are both 9525, so the two directions share one scale.
    const double s = 9525;
    // The fixed corner at 64, 56 comes out as 609600, 533400 in EMU.
    auto shape = [](double w, double h, double radius, std::optional<SceneColor> fill,
                    std::optional<SceneStroke> stroke) {
        return SceneShape{{64, 56, w, h}, std::move(fill), std::move(stroke), radius};
    };
    // Geometry and the plain rectangle.
    EXPECT_EQ(
        *shape_xml(shape(1152, 64, 0.5, SceneColor{"#1f2937", 1}, std::nullopt), s, s, 2),
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Shape 2"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="609600" y="533400"/><a:ext cx="10972800" cy="609600"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="1F2937"/></a:solidFill><a:ln><a:noFill/></a:ln></p:spPr></p:sp>)");
    struct Fragment {
        std::optional<std::string> xml;
        const char* expect;  // nullptr: skipped
    };
    // The corner value is the radius over the shorter side, in 1/100000: 0.6 / 40 gives 1500, and
    // it stops at 50000, half the side. A radius of 0.5 above still gave a plain rectangle. A
    // nearly invisible fill becomes noFill but keeps the shape; having neither fill nor stroke, or
    // no width, drops it. A stroke of 0.01 would be 95 EMU and is raised to 1270. Unknown
    // alignments such as "Center" fall back to left and top. Space after of 0.6 gives 45, while
    // 0.5 is left out. Zero table sizes get minimums, and a column span of 0 writes no attribute.
    const Fragment cases[] = {
        {shape_xml(shape(100, 40, 0.6, SceneColor{"fff", 1}, std::nullopt), s, s, 3), R"(fmla="val 1500")"},
        {shape_xml(shape(100, 40, 100, SceneColor{"ffffff", 1}, std::nullopt), s, s, 3), R"(fmla="val 50000")"},
        {shape_xml(shape(100, 40, 0, SceneColor{"ffffff", 0.004}, std::nullopt), s, s, 3),
         "<a:noFill/><a:ln><a:noFill/></a:ln>"},
        {shape_xml(shape(100, 40, 0, std::nullopt, SceneStroke{{"00ff00", 0.5}, 0.01}), s, s, 3),
         R"(<a:ln w="1270"><a:solidFill><a:srgbClr val="00FF00"><a:alpha val="50000"/></a:srgbClr></a:solidFill></a:ln>)"},
        {shape_xml(shape(100, 40, 0, std::nullopt, std::nullopt), s, s, 3), nullptr},
        {shape_xml(shape(0, 40, 0, SceneColor{"fff", 1}, std::nullopt), s, s, 3), nullptr},
        {text_xml(SceneText{{0, 0, 10, 10}, {{"left", std::nullopt, 0, {text_run("")}}}, "top"}, s, s, 2), nullptr},
        {text_xml(SceneText{{0, 0, 10, 10}, {{"Center", 0.5, 0.5, {text_run("a")}}}, "Middle"}, s, s, 2),
         R"(anchor="t"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p><a:pPr algn="l"><a:buNone/></a:pPr>)"},
        {text_xml(SceneText{{0, 0, 10, 10}, {{"end", 3.99, 0.6, {text_run("a")}}}, "bottom"}, s, s, 2),
         R"(anchor="b"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p><a:pPr algn="r"><a:lnSpc><a:spcPct val="399000"/></a:lnSpc><a:spcAft><a:spcPts val="45"/></a:spcAft><a:buNone/></a:pPr>)"},
        {table_xml(SceneTable{{0, 0, 10, 10}, {0}, {}}, s, s, 2), nullptr},
        {table_xml(one_cell_table(0, 0, SceneTableCell{{}, std::nullopt, std::nullopt, "ctr", 0, 3}), s, s, 2),
         R"(<a:tblGrid><a:gridCol w="10000"/></a:tblGrid><a:tr h="120000"><a:tc rowSpan="3"><a:txBody><a:bodyPr wrap="square" anchor="ctr"/><a:lstStyle/><a:p><a:pPr algn="ctr"><a:buNone/></a:pPr></a:p></a:txBody><a:tcPr marL="76200" marR="76200" marT="45720" marB="45720" anchor="ctr"><a:lnL><a:noFill/></a:lnL><a:lnR><a:noFill/></a:lnR><a:lnT><a:noFill/></a:lnT><a:lnB><a:noFill/></a:lnB><a:noFill/></a:tcPr></a:tc></a:tr>)"},
    };
    for (const auto& c : cases) {
        // No expected text means that the item must give no XML at all, not an empty string.
        if (!c.expect) {
            EXPECT_FALSE(c.xml) << *c.xml;
            continue;
        }
        // Stops before the value is read, because an item skipped by mistake has none.
        ASSERT_TRUE(c.xml) << c.expect;
        EXPECT_NE(c.xml->find(c.expect), std::string::npos) << *c.xml << "\n  lacks " << c.expect;
    }
}

TEST(SceneXml, RunsAndColours) {
    // Each case changes one thing in a fresh copy of the standard run, so cases can't affect each
    // other.
    auto r = [](auto edit) {
        TextRun t = text_run("x");
        edit(t);
        return run_xml(t);
    };
    // The full run is compared once, which fixes the order of attributes and the size 16 * 75 =
    // 1200. The cases below look only at the piece that changes.
    EXPECT_EQ(
        r([](TextRun&) {}),
        R"(<a:r><a:rPr lang="en-US" sz="1200" b="0" i="0" dirty="0"><a:solidFill><a:srgbClr val="111827"/></a:solidFill></a:rPr><a:t>x</a:t></a:r>)");
    struct Case {
        std::string xml;
        const char* expect;
    };
    // Sizes are held between 300 and 18000: 2 would give 150 and 300 would give 22500. Letter
    // spacing is rounded, -0.5 * 75 = -37.5 to -38. A font name is trimmed, escaped and written
    // for all three script groups. Control characters that XML 1.0 forbids are removed, while tab,
    // line break and 0x7F stay. A colour that is not valid hex becomes black but keeps its own
    // alpha.
    const Case cases[] = {
        {r([](TextRun& t) { t.size = 2; }), R"(sz="300")"},
        {r([](TextRun& t) { t.size = 300; }), R"(sz="18000")"},
        {r([](TextRun& t) { t.letter_spacing = -0.5; }), R"( spc="-38" dirty)"},
        {r([](TextRun& t) { t.bold = t.italic = t.underline = true; }), R"(b="1" i="1" u="sng" dirty)"},
        {r([](TextRun& t) { t.font = " A&B "; }),
         R"(<a:latin typeface="A&amp;B"/><a:ea typeface="A&amp;B"/><a:cs typeface="A&amp;B"/>)"},
        {r([](TextRun& t) { t.text = "\x01\x02"; }), "<a:t></a:t>"},
        {r([](TextRun& t) { t.text = "a\tb\nc<\x7f"; }), "<a:t>a\tb\nc&lt;\x7f</a:t>"},
        {r([](TextRun& t) {
             t.color = {"nope", 0};
         }),
         R"(<a:srgbClr val="000000"><a:alpha val="0"/></a:srgbClr>)"},
    };
    for (const auto& c : cases) EXPECT_NE(c.xml.find(c.expect), std::string::npos) << c.xml << "\n  lacks " << c.expect;
    // Spacing this small writes no attribute, and a font name of spaces alone counts as no font.
    EXPECT_EQ(r([](TextRun& t) { t.letter_spacing = 0.1; }).find("spc="), std::string::npos);
    EXPECT_EQ(r([](TextRun& t) { t.font = "   "; }).find("typeface"), std::string::npos);
    // Empty text gives no run. Compare the control-character case above, where the text becomes
    // empty only after filtering and the run is still written.
    EXPECT_EQ(run_xml(text_run("")), "");

    // Alpha is written in 1/100000, so 0.9959 gives 99590. From 0.996 the colour counts as opaque
    // and the element is left out; a negative alpha is raised to 0.
    EXPECT_EQ(color_xml({"abc123", 0.9959}), R"(<a:srgbClr val="ABC123"><a:alpha val="99590"/></a:srgbClr>)");
    EXPECT_EQ(color_xml({"abc123", 0.996}), R"(<a:srgbClr val="ABC123"/>)");
    EXPECT_EQ(color_xml({"abc123", -0.2}), R"(<a:srgbClr val="ABC123"><a:alpha val="0"/></a:srgbClr>)");
}

TEST(ScenePptx, SlidesCarryTheItemXml) {
    // The bytes after the signature are not a real picture. That is enough, since the exporter
    // goes by the extension in the scene and doesn't decode the image.
    const std::string png = common::base64::encode("\x89PNG\r\n\x1a\nfake");
    json shape = {{"kind", "shape"}, {"x", 64}, {"y", 56}, {"w", 1152}, {"h", 64}, {"fill", {{"hex", "1f2937"}}}};
    json text = {{"kind", "text"}, {"x", 0},  {"y", 0},
                 {"w", 100},       {"h", 20}, {"paragraphs", {{{"runs", {run("Hello & bye")}}}}}};
    json table = {{"kind", "table"},
                  {"x", 0},
                  {"y", 300},
                  {"w", 400},
                  {"h", 40},
                  {"col_widths", {200, 200}},
                  {"rows", {{{"height", 20}, {"cells", {{{"runs", {run("A")}}}, {{"runs", {run("B")}}}}}}}}};
    // The second picture has a line break after its Base64 and must vanish without a gap in the
    // numbering. The spaces around the title are there to be trimmed, and the slide without notes
    // or background relies on the defaults.
    json scene = {{"width", 1280},
                  {"height", 720},
                  {"title", "  Q&A  "},
                  {"slides",
                   {{{"background", "#0b1020"},
                     {"items", {shape, image("png", png), image("png", png + "\n"), text, image("JPEG", png), table}},
                     {"notes", {"a", "b\x01"}}},
                    {{"items", {image("webp", png)}}}}}};
    auto e = export_scene(scene, {"Revenue table", "Q3 <draft>"});

    // The expected shape comes from shape_xml itself, so this checks that the item lands in the
    // slide with id 2 and the right scale. The XML as such is covered by the SceneXml tests.
    const std::string items =
        *shape_xml(SceneShape{{64, 56, 1152, 64}, SceneColor{"1f2937", 1}, std::nullopt, 0}, 9525, 9525, 2);
    const std::string slide1 = part(e, "ppt/slides/slide1.xml");
    EXPECT_NE(slide1.find(items), std::string::npos);
    EXPECT_NE(slide1.find(R"(<a:srgbClr val="0B1020"/></a:solidFill><a:effectLst/>)"), std::string::npos);
    // Undecodable data (a line break) takes no id: ids run 2 (shape), 3 (png), 4 (text), 5 (jpeg), 6 (table).
    EXPECT_NE(slide1.find(R"(<p:cNvPr id="3" name="Image 3"/>)"), std::string::npos);
    EXPECT_NE(slide1.find(R"(<a:blip r:embed="rIdSceneImg1"/>)"), std::string::npos);
    EXPECT_NE(slide1.find(R"(<p:cNvPr id="4" name="Text 4"/>)"), std::string::npos);
    EXPECT_NE(slide1.find("Hello &amp; bye"), std::string::npos);
    EXPECT_NE(slide1.find(R"(<p:cNvPr id="5" name="Image 5"/>)"), std::string::npos);
    // Relationship ids count only the pictures that were placed, so the JPEG is number 2 although
    // it is the third image in the list. Shape ids count every placed item, hence 5 for the same
    // picture.
    EXPECT_NE(slide1.find(R"(<a:blip r:embed="rIdSceneImg2"/>)"), std::string::npos);
    EXPECT_NE(slide1.find(R"(<p:cNvPr id="6" name="Table 6"/>)"), std::string::npos);

    const auto rels1 = part(e, "ppt/slides/_rels/slide1.xml.rels");
    EXPECT_NE(
        rels1.find(
            R"(Id="rIdSceneImg1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/scene_1.png")"),
        std::string::npos);
    // The file extension follows the scene's "JPEG", in lower case and shortened to jpg, even
    // though the bytes start like a PNG.
    EXPECT_NE(
        rels1.find(
            R"(Id="rIdSceneImg2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/scene_2.jpg")"),
        std::string::npos);
    // Relationship ids restart on each slide, but media files are numbered through the whole deck:
    // the first picture of slide 2 is scene_3. An extension of webp is stored as png.
    EXPECT_NE(
        part(e, "ppt/slides/_rels/slide2.xml.rels")
            .find(
                R"(Id="rIdSceneImg1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/scene_3.png")"),
        std::string::npos);
    // Shape ids start again at 2 on each slide.
    EXPECT_NE(part(e, "ppt/slides/slide2.xml").find(R"(<p:cNvPr id="2" name="Image 2"/>)"), std::string::npos);
    EXPECT_EQ(part(e, "ppt/media/scene_1.png"), "\x89PNG\r\n\x1a\nfake");
    // The media files come last in the package, in the order of their numbers.
    EXPECT_EQ(e.back().name, "ppt/media/scene_3.png");

    const auto types = part(e, "[Content_Types].xml");
    // Each image extension is declared once, although two pictures use png, and the entries stand
    // in alphabetical order before rels.
    EXPECT_NE(
        types.find(
            R"(<Default Extension="jpg" ContentType="image/jpeg"/><Default Extension="png" ContentType="image/png"/><Default Extension="rels")"),
        std::string::npos);
    EXPECT_NE(part(e, "docProps/core.xml").find("<dc:title>Q&amp;A</dc:title>"), std::string::npos);
    EXPECT_NE(part(e, "ppt/presentation.xml").find(R"(<p:sldSz cx="12192000" cy="6858000"/>)"), std::string::npos);
    // Control characters XML can't hold are left out of the notes.
    EXPECT_NE(part(e, "ppt/notesSlides/notesSlide1.xml")
                  .find("<a:t>a</a:t></a:r></a:p><a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>b</a:t>"),
              std::string::npos);

    // The Sources slide lists every source line under its title.
    const auto sources = part(e, "ppt/slides/slide3.xml");
    // 2700 is a size of 36 pixels, and the 750 after each source line is 10 pixels, both at 75 per
    // pixel.
    EXPECT_NE(sources.find(R"(sz="2700" b="1" i="0")"), std::string::npos);
    EXPECT_NE(sources.find(R"(<a:spcPct val="115000"/>)"), std::string::npos);
    EXPECT_NE(sources.find(R"(<a:lnSpc><a:spcPct val="135000"/></a:lnSpc><a:spcAft><a:spcPts val="750"/></a:spcAft>)"),
              std::string::npos);
    EXPECT_NE(sources.find("<a:t>Sources</a:t>"), std::string::npos);
    EXPECT_NE(sources.find("<a:t>• Revenue table</a:t>"), std::string::npos);
    EXPECT_NE(sources.find("<a:t>• Q3 &lt;draft&gt;</a:t>"), std::string::npos);
    // Two source lines share one slide, so the deck ends at the two scene slides plus Sources.
    EXPECT_FALSE(has_part(e, "ppt/slides/slide4.xml"));
}

TEST(ScenePptx, Limits) {
    json slides = json::array();
    // Exactly the largest number of slides allowed. The Sources slide is not counted, so the
    // package may hold 201.
    for (int i = 0; i < 200; ++i) slides.push_back(json::object());
    auto e = export_scene({{"width", 1280}, {"height", 720}, {"slides", slides}}, {"one source"});
    EXPECT_TRUE(has_part(e, "ppt/slides/slide201.xml"));
    EXPECT_EQ(part(e, "[Content_Types].xml").find("image/png"), std::string::npos);
    // A scene without a title gets this default in the document properties.
    EXPECT_NE(part(e, "docProps/core.xml").find("<dc:title>Presentation</dc:title>"), std::string::npos);

    slides.push_back(json::object());
    // Reading accepts 201 slides; the limit is applied by the export.
    auto too_many = read_scene({{"width", 1280}, {"height", 720}, {"slides", slides}});
    EXPECT_EQ(pptx_from_scene(*too_many, {}).error(), "too many slides (max 200)");

    // 64 MiB of decoded image bytes pass; one byte more fails.
    const std::size_t limit = 64u * 1024 * 1024;
    // Each half is 32 MiB once decoded but 44739244 characters as Base64. Two of them are about 89
    // million characters, so the scene passes only because the limit counts decoded bytes, not
    // text.
    const std::string half = common::base64::encode(std::string(limit / 2, 'a'));
    const std::string one = common::base64::encode("a");
    // Builds the structs directly instead of going through JSON. The total is taken over all
    // pictures, so the extra one fails the export although it holds a single byte.
    auto scene = [&](bool extra) {
        SlideScene s{1280, 720, "", {SceneSlide{}}};
        s.slides[0].items = {SceneImage{{0, 0, 1, 1}, "png", half}, SceneImage{{0, 0, 1, 1}, "png", half}};
        if (extra) s.slides[0].items.push_back(SceneImage{{0, 0, 1, 1}, "png", one});
        return s;
    };
    EXPECT_TRUE(pptx_from_scene(scene(false), {}));
    EXPECT_EQ(pptx_from_scene(scene(true), {}).error(), "exported images exceed the 64 MB size limit");
}

TEST(ScenePptx, Base64IsStrict) {
    // Only canonical Base64 gives a picture: a data-URL prefix, a missing pad or stray bits don't.
    struct Case {
        std::string data;
        bool picture;
    };
    // YWI= is "ab": its three letters carry 18 bits for 16 bits of data, and the two left over are
    // zero. In YWJ= the last of them is one, so it is refused, and YR== fails in the same way
    // against YQ==. Y=I= has its padding in the middle. YWJj is "abc" and needs no padding.
    const Case cases[] = {{"YWI=", true},  {"YWI", false}, {"data:image/png;base64,YWI=", false},
                          {"YWJ=", false}, {"YQ==", true}, {"YR==", false},
                          {"Y=I=", false}, {"YWJj", true}};
    for (const auto& c : cases) {
        SlideScene s{1280, 720, "", {SceneSlide{}}};
        s.slides[0].items = {SceneImage{{0, 0, 1, 1}, "png", c.data}};
        // The export itself still succeeds with bad data; only the picture is left out of the
        // package.
        auto e = unzip(*pptx_from_scene(s, {}));
        EXPECT_EQ(has_part(*e, "ppt/media/scene_1.png"), c.picture) << c.data;
    }
}

TEST(ScenePptx, WidescreenSize) {
    // The whole tag is replaced, which also drops the 4:3 type that would contradict the new size.
    // Only the first size tag changes.
    EXPECT_EQ(set_widescreen_size(R"(<a><p:sldSz cx="9144000" cy="6858000" type="screen4x3"/><p:sldSz/></a>)"),
              R"(<a><p:sldSz cx="12192000" cy="6858000"/><p:sldSz/></a>)");
    // A tag that doesn't close itself is not matched, and the text comes back as it was.
    EXPECT_EQ(set_widescreen_size("<p:sldSz cx=\"1\">"), "<p:sldSz cx=\"1\">");
}
