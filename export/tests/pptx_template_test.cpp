/*
 * Checks how a generated deck is moved onto a template, from single steps up to a whole package.
 * The lower tests feed hand-made XML fragments to the placeholder reader, the layout choice, the
 * slide rewrite and the part merge, and mostly compare exact text, so a change in attribute order
 * or spacing fails them too. Packages pass through as entry lists: rezip packs them, the code
 * under test returns new bytes, unpack opens those and part picks one entry by name. The last
 * tests run build_pptx on the fixture template, once as it stands and twice altered, and look at
 * the links between the resulting parts.
 */
#include "pptx/template.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "fixtures/deck_template.hpp"
#include "office/package.hpp"
#include "pptx/build.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;

namespace {

// Slide width times height in EMU, 914400 to the inch: 13.33 by 7.5 inches, about 8.36e13.
// Placeholder areas are cx times cy in the same unit, so the two can be compared. The factors are
// doubles because the product is far beyond a 32-bit int.
constexpr double kWideArea = 12192000.0 * 6858000.0;

// An absent part comes back as a marker holding its name, so a failed comparison shows which one
// was wanted. A check that some text is not found passes on that marker as well, so pair it with
// one that needs the part. With duplicate names the first entry wins.
std::string part(const Entries& e, std::string_view name) {
    for (const auto& x : e)
        if (x.name == name) return x.bytes;
    return "<missing " + std::string(name) + ">";
}

// The failures are EXPECT, not ASSERT, because gtest's fatal assertions need a function returning
// void. After one the caller gets an empty list, and its own lookups then fail by name.
Entries unpack(const Result<Bytes>& bytes) {
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return {};
    auto e = unzip(*bytes);
    EXPECT_TRUE(e);
    return e ? *e : Entries{};
}

// A layout part holding the given shapes, named `name`.
std::string layout(std::string_view name, std::string_view shapes, std::string_view type = "obj") {
    // Name and shapes go in unescaped, so an ampersand in a name has to be written as XML by the
    // caller. The callers here all leave the type at obj, which means the name and the
    // placeholders alone tell these layouts apart.
    return fmt::format(R"(<p:sldLayout type="{}"><p:cSld name="{}"><p:spTree>{}</p:spTree></p:cSld></p:sldLayout>)",
                       type, name, shapes);
}

// Without a size the spPr element stays empty, as for a placeholder that inherits its place from
// the master. The default 4000000 by 4000000 is 1.6e13, about 19% of kWideArea.
std::string shape(std::string_view ph, std::optional<std::pair<long, long>> ext = std::pair{4000000L, 4000000L},
                  int id = 3) {
    std::string xfrm =
        ext ? fmt::format(R"(<a:xfrm><a:off x="1" y="2"/><a:ext cx="{}" cy="{}"/></a:xfrm>)", ext->first, ext->second)
            : "";
    return fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="S"/><p:cNvSpPr/><p:nvPr>{}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr></p:sp>)",
        id, ph, xfrm);
}

const std::string kTitle = shape(R"(<p:ph type="title"/>)", std::pair{8000000L, 1000000L}, 2);

}  // namespace

// Four shapes go in and three placeholders come out: the box in the middle has no ph element and
// is passed over.
TEST(Placeholders, ReadFromLayout) {
    const std::string text = layout("x", shape(R"(<p:ph idx="1"/>)", std::pair{3L, 5L}) +
                                             R"(<p:sp><p:nvSpPr><p:cNvPr id="9" name="Box"/></p:nvSpPr></p:sp>)" +
                                             shape(R"(<p:ph type="title"/>)", std::nullopt) +
                                             shape(R"(<p:ph type="ftr" sz="quarter" idx="11"/>)", std::pair{2L, 2L}));
    const auto phs = placeholders(text);
    ASSERT_EQ(phs.size(), 3u);
    // The ph element of this shape has no type attribute, which the format defines as obj.
    EXPECT_EQ(phs[0].ph_type, "obj");
    EXPECT_EQ(phs[0].idx, "1");
    // 3 times 5, from the ext element; the offset plays no part.
    EXPECT_EQ(phs[0].area, 15.0);
    EXPECT_EQ(phs[1].ph_type, "title");
    EXPECT_EQ(phs[1].idx, std::nullopt);
    // No size is kept distinct from a size of zero. The layout choice relies on this, since a body
    // without a size counts as large there.
    EXPECT_EQ(phs[1].area, std::nullopt);
    EXPECT_EQ(phs[2].ph_type, "ftr");
    EXPECT_EQ(phs[2].idx, "11");
    EXPECT_TRUE(phs[2].shape_xml.starts_with("<p:sp>") && phs[2].shape_xml.ends_with("</p:sp>"));

    EXPECT_EQ(sld_sz_tag(R"(<p:presentation><p:sldSz cx="9144000" cy="6858000"/><p:notesSz/>)"),
              R"(<p:sldSz cx="9144000" cy="6858000"/>)");
    // A tag cut off before its end gives no result, not a partial tag.
    EXPECT_EQ(sld_sz_tag("<p:sldSz cx=\"1\""), std::nullopt);
}

// The layout each slide is pointed at, for sets of layouts in the generated package.
TEST(RehomeSlides, ChoosesLayoutBySlideClass) {
    // The body measures 3.2e13, about 38% of the slide, and the small one 8e12, under 10%. The
    // cases below need the first to count as large and the second not to, so the limit has to lie
    // between them.
    const std::string body = shape(R"(<p:ph idx="1"/>)", std::pair{8000000L, 4000000L});
    const std::string small_body = shape(R"(<p:ph type="body" idx="1"/>)", std::pair{8000000L, 1000000L});
    const std::string sec = shape(R"(<p:ph type="secHead"/>)");
    const std::string ctr = shape(R"(<p:ph type="ctrTitle"/>)");
    // The layouts are keyed by the number in their part name. The slide's relationship names
    // writer_layout before the call and has to name expected afterwards; where the two are equal,
    // the case shows that no layout qualified and the link was left alone.
    struct Case {
        const char* what;
        std::map<int, std::string> layouts;
        const char* klass;
        int writer_layout;
        int expected;
    };
    // Sections look for a secHead placeholder or a divider name, lead slides for a ctrTitle
    // placeholder or a name that starts with title slide. Other classes, even an unknown one such
    // as x, are treated as content: a known name is enough without any body, otherwise the layout
    // needs a title and exactly one large body. Names match regardless of case. A divider name
    // rules a layout out for content even when its shapes would fit.
    const Case cases[] = {
        {"section header placeholder",
         {{2, layout("Other", kTitle)}, {5, layout("Section Header", sec)}},
         "section",
         4,
         5},
        {"divider by name", {{3, layout("Chapter Divider", kTitle)}}, "section", 4, 3},
        {"section without one keeps the writer's", {{2, layout("Title and Content", kTitle + body)}}, "section", 4, 4},
        {"title slide by name", {{6, layout("Title Slide 2", kTitle)}}, "lead", 1, 6},
        {"title slide only at the start of the name", {{6, layout("My title slide", kTitle)}}, "lead", 1, 1},
        {"centred title placeholder", {{3, layout("Opening", ctr)}}, "lead", 1, 3},
        {"first of two by name",
         {{7, layout("Title and Content", kTitle)}, {2, layout("TITLE AND CONTENT", kTitle)}},
         "",
         2,
         2},
        {"ampersand name as XML writes it", {{4, layout("Title &amp; Content", kTitle)}}, "", 2, 4},
        {"by structure", {{3, layout("Title, Content", kTitle + body)}}, "x", 2, 3},
        {"small body fails", {{3, layout("Content", kTitle + small_body)}}, "", 2, 2},
        {"two large bodies fail", {{3, layout("Two", kTitle + body + body)}}, "", 2, 2},
        {"body without a size counts as large",
         {{3, layout("Content", kTitle + shape(R"(<p:ph idx="1"/>)", std::nullopt))}},
         "",
         2,
         3},
        {"divider name never holds content", {{3, layout("Section content", kTitle + body)}}, "", 2, 2},
    };
    // The packages built in the loop have no presentation part, so this tag is the one place that
    // states a slide size.
    const Entries templ = {{"ppt/presentation.xml", R"(<p:sldSz cx="12192000" cy="6858000"/>)"}};
    for (const auto& c : cases) {
        Entries g;
        // The map yields its numbers in ascending order, so the layout parts enter the package
        // sorted however a case lists them. In the case with two matching names, layout 2 thus
        // stands before layout 7.
        for (const auto& [n, text] : c.layouts)
            g.push_back({fmt::format("ppt/slideLayouts/slideLayout{}.xml", n), text});
        // The layout named here often isn't in the package, as with 4 in the first case. The link
        // is rewritten from its text alone.
        g.push_back(
            {"ppt/slides/_rels/slide1.xml.rels",
             fmt::format(
                 R"(<Relationships><Relationship Id="rId1" Target="../slideLayouts/slideLayout{}.xml"/></Relationships>)",
                 c.writer_layout)});
        g.push_back({"ppt/slides/slide1.xml", "<p:sld/>"});
        // One slide with a title and a class, and nothing else: content plays no part in the
        // choice.
        auto out = unpack(rehome_slides(*rezip(g), {{"T", c.klass, {}, {}, {}}}, templ));
        EXPECT_NE(part(out, "ppt/slides/_rels/slide1.xml.rels").find(fmt::format("slideLayout{}.xml", c.expected)),
                  std::string::npos)
            << c.what;
    }
}

TEST(RehomeSlides, SlideNumbersSizeTagAndMissingParts) {
    const std::string content = layout("Title and Content", kTitle);
    // Relationships without their slide parts, and numbers in unusual forms. The layout called +7
    // is read as number 7, and a link to layout X, no number at all, is still replaced. Slide 2
    // has no layout link, so its notes link has to come through untouched.
    Entries g = {
        {"ppt/presentation.xml", R"(<p:sldSz cx="12192000" cy="6858000"/> <p:sldSz cx="12192000" cy="6858000"/>)"},
        {"ppt/slideLayouts/slideLayout+7.xml", content},
        {"ppt/slides/_rels/slide10.xml.rels", R"(<Relationship Target="../slideLayouts/slideLayout1.xml"/>)"},
        {"ppt/slides/_rels/slide3.xml.rels", R"(<Relationship Target="../slideLayouts/slideLayout1.xml"/>)"},
        {"ppt/slides/_rels/slide2.xml.rels", R"(<Relationship Target="../notesSlides/notesSlide2.xml"/>)"},
        {"ppt/slides/_rels/slide1.xml.rels", R"(<Relationship Target="../slideLayouts/slideLayoutX.xml"/>)"}};
    // Nine slides, so the relationships of slide 10 belong to no slide and keep layout 1.
    // Comparing the numbers as text would not do, as 10 sorts before 3.
    const std::vector<Slide> nine(9, Slide{"T", "", {}, {}, {}});
    const Entries templ = {{"ppt/presentation.xml", R"(<p:sldSz cx="9144000" cy="6858000"/>)"}};
    auto out = unpack(rehome_slides(*rezip(g), nine, templ));
    // Both size tags are replaced and the space between them stays: the change is made in the
    // text, without writing the XML anew.
    EXPECT_EQ(part(out, "ppt/presentation.xml"),
              R"(<p:sldSz cx="9144000" cy="6858000"/> <p:sldSz cx="9144000" cy="6858000"/>)");
    EXPECT_NE(part(out, "ppt/slides/_rels/slide3.xml.rels").find("slideLayout7.xml"), std::string::npos);
    EXPECT_NE(part(out, "ppt/slides/_rels/slide10.xml.rels").find("slideLayout1.xml"), std::string::npos);
    EXPECT_NE(part(out, "ppt/slides/_rels/slide2.xml.rels").find("notesSlide2.xml"), std::string::npos);
    EXPECT_NE(part(out, "ppt/slides/_rels/slide1.xml.rels").find("slideLayout7.xml"), std::string::npos);

    // Without a size tag in the template the writer's size stays.
    auto kept = unpack(rehome_slides(*rezip(g), nine, {}));
    EXPECT_EQ(part(kept, "ppt/presentation.xml"), part(g, "ppt/presentation.xml"));
    // Bytes that can't be unzipped come back as a failed result.
    EXPECT_FALSE(rehome_slides("not a zip", nine, templ));
}

// With no layout given, rehome_slide just removes formatting that would override the template.
// Whether a piece is touched depends on a placeholder being in it.
TEST(Rehome, StripsPlaceholderFormatting) {
    // Size, bold and i="0" have to go, while lang and dirty stay. The italic run below keeps its
    // i="1", so emphasis inside the text survives.
    const std::string run = R"(<a:r><a:rPr lang="en-US" sz="2000" b="1" i="0" dirty="0"/><a:t>x</a:t></a:r>)";
    const std::string italic = R"(<a:r><a:rPr lang="en-US" i="1"/><a:t>y</a:t></a:r>)";
    const std::string para = R"(<a:pPr marL="342900" indent="-342900" algn="l"><a:buChar char="•"/></a:pPr>)";
    const std::string ph_shape =
        R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x="1" y="2"/><a:ext cx="3" cy="4"/></a:xfrm></p:spPr><p:txBody><a:p>)" +
        para + run + italic + "</a:p></p:txBody></p:sp>";
    // The position is dropped with the whole xfrm, leaving spPr self-closed. The paragraph loses
    // margin, indent, alignment and bullet but keeps an empty pPr pair.
    const std::string stripped =
        R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:p><a:pPr></a:pPr><a:r><a:rPr lang="en-US" dirty="0"/><a:t>x</a:t></a:r>)" +
        italic + "</a:p></p:txBody></p:sp>";
    // The same paragraph and run in a shape without a ph element: no layout supplies its position
    // or text style, so it must come through unchanged.
    const std::string box = R"(<p:sp><p:spPr><a:xfrm/></p:spPr><a:p>)" + para + run + "</a:p></p:sp>";
    // What happens to this frame depends on where it stands. In front of a placeholder shape it is
    // handled together with that shape and loses its size and bold; after the last closed shape it
    // is left as it is.
    const std::string table = R"(<p:graphicFrame><a:rPr sz="1400" b="1"/></p:graphicFrame>)";
    const std::string table_stripped = R"(<p:graphicFrame><a:rPr/></p:graphicFrame>)";
    const std::string bg = R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="000000"/></a:solidFill></p:bgPr></p:bg>)";

    struct Case {
        const char* what;
        std::string in, out;
    };
    // The last three inputs show how far a rule goes on odd text. An unclosed shape is still
    // handled up to the end of the text. A bullet with neither a self-closing nor a closing tag
    // stays, yet the run after it still loses its size; with a closing tag, both tags go.
    const Case cases[] = {
        {"placeholder", ph_shape, stripped},
        {"text box kept", box, box},
        {"table before a placeholder goes with it", table + ph_shape, table_stripped + stripped},
        {"table after the last shape kept", ph_shape + table, stripped + table},
        {"background removed", "<p:cSld>" + bg + "<p:spTree/></p:cSld>", "<p:cSld><p:spTree/></p:cSld>"},
        // A part cut short: an attribute without its closing quote stops its rule, the rest stays.
        {"truncated", R"(<p:sp><p:ph/><a:rPr b="1" sz="20)", R"(<p:sp><p:ph/><a:rPr sz="20)"},
        {"bullet without its end", R"(<p:sp><p:ph/><a:buChar char="-"><a:rPr sz="1"/>)",
         R"(<p:sp><p:ph/><a:buChar char="-"><a:rPr/>)"},
        {"bullet with a closing tag", R"(<p:sp><p:ph/><a:buChar char="-"></a:buChar><a:t>z</a:t></p:sp>)",
         R"(<p:sp><p:ph/><a:t>z</a:t></p:sp>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rehome_slide(c.in, std::nullopt, kWideArea, 1), c.out) << c.what;
}

TEST(Rehome, FollowsTheLayout) {
    // The two placeholders carry no formatting, so every difference in the results comes from the
    // layout.
    const std::string slide =
        R"(<p:sld><p:spTree><p:sp><p:ph type="ctrTitle"/></p:sp><p:sp><p:ph type="body" idx="1"/></p:sp></p:spTree></p:sld>)";
    // Each of the three has its own id, position and text, which makes visible what a copy
    // changes: the id is replaced, spPr is emptied even when it has an attribute, and the number
    // field turns into the slide's number.
    const std::string footers =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="10" name="Date"/><p:nvPr><p:ph type="dt" idx="10"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm/></p:spPr></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="11" name="Footer"/><p:nvPr><p:ph type="ftr" idx="11"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm/></p:spPr><a:t>Acme</a:t></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="12" name="Number"/><p:nvPr><p:ph type="sldNum" idx="12"/></p:nvPr></p:nvSpPr><p:spPr bwMode="auto"><a:xfrm/></p:spPr><a:t>‹#›</a:t></p:sp>)";
    struct Case {
        const char* what;
        std::string layout;
        std::string title_ph, body_ph, tail;
    };
    // The body goes to the placeholder with the largest area: 1000 by 1000 beats 100 by 100, and
    // on a tie the later one wins. Its type is written out as obj even where the layout omits it,
    // and an absent idx is dropped from the slide too. A centred title is kept if the layout has
    // one and becomes a plain title otherwise. The footer layout has no body placeholder, so there
    // the slide's own body reference stays.
    const Case cases[] = {
        {"obj beats a smaller body",
         layout("L", kTitle + shape(R"(<p:ph type="body" sz="quarter" idx="13"/>)", std::pair{100L, 100L}) +
                         shape(R"(<p:ph idx="1"/>)", std::pair{1000L, 1000L})),
         R"(<p:ph type="title"/>)", R"(<p:ph type="obj" idx="1"/>)", ""},
        {"subtitle without idx, centred title kept",
         layout("L", shape(R"(<p:ph type="ctrTitle"/>)") + shape(R"(<p:ph type="subTitle"/>)")),
         R"(<p:ph type="ctrTitle"/>)", R"(<p:ph type="subTitle"/>)", ""},
        {"equal areas: the later one",
         layout("L", shape(R"(<p:ph idx="2"/>)") + shape(R"(<p:ph type="body" idx="3"/>)")), R"(<p:ph type="title"/>)",
         R"(<p:ph type="body" idx="3"/>)", ""},
        {"footer and number copied, date not", layout("L", kTitle + footers), R"(<p:ph type="title"/>)",
         R"(<p:ph type="body" idx="1"/>)",
         R"(<p:sp><p:nvSpPr><p:cNvPr id="900" name="Footer"/><p:nvPr><p:ph type="ftr" idx="11"/></p:nvPr></p:nvSpPr><p:spPr/><a:t>Acme</a:t></p:sp>)"
         R"(<p:sp><p:nvSpPr><p:cNvPr id="901" name="Number"/><p:nvPr><p:ph type="sldNum" idx="12"/></p:nvPr></p:nvSpPr><p:spPr/><a:t>4</a:t></p:sp>)"},
    };
    for (const auto& c : cases) {
        // Copied shapes come last in the shape tree, just before it closes.
        const std::string expected = "<p:sld><p:spTree><p:sp>" + c.title_ph + "</p:sp><p:sp>" + c.body_ph + "</p:sp>" +
                                     c.tail + "</p:spTree></p:sld>";
        // The slide number 4 reappears as the text of the copied number shape.
        EXPECT_EQ(rehome_slide(slide, c.layout, kWideArea, 4), expected) << c.what;
    }
    // A slide that already shows a footer gets only the number.
    const std::string with_footer = R"(<p:sld><p:spTree><p:sp><p:ph type="ftr"/></p:sp></p:spTree></p:sld>)";
    // The ids go with the kind of shape, not with a count of copies: the number still gets 901
    // though no footer takes 900.
    const auto out = rehome_slide(with_footer, layout("L", footers), kWideArea, 2);
    EXPECT_EQ(out.find(R"(id="900")"), std::string::npos);
    EXPECT_NE(out.find(R"(<p:cNvPr id="901" name="Number"/>)"), std::string::npos);
}

TEST(Merge, AddsReferencedTemplatePartsWithContentTypes) {
    // Each relationship stands for one rule. The image and the theme exist in the template and are
    // taken. The external link is ignored, though a part of that name is there. A target found in
    // neither package is skipped without an error, and slide 1 is already present.
    Entries g = {
        {"[Content_Types].xml",
         R"(<Types><Default Extension="xml" ContentType="application/xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="s"/></Types>)"},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Target="../media/image5.png"/><Relationship Id="rId2" Target="../theme/theme1.xml"/><Relationship Id="rId3" TargetMode="External" Target="../media/far.png"/><Relationship Id="rId4" Target="../media/nowhere.png"/><Relationship Id="rId5" Target="../slides/slide1.xml"/></Relationships>)"},
        {"ppt/slides/slide1.xml", "<p:sld/>"},
    };
    // The extension is declared in capitals while the file name has png, so the two have to be
    // matched regardless of case. Nothing refers to the unused image, so it must not come along.
    const Entries t = {
        {"[Content_Types].xml",
         "<Types>\n  <Default Extension=\"PNG\" ContentType=\"image/png\"/>\n  <Override "
         "PartName=\"/ppt/theme/theme1.xml\" "
         "ContentType=\"theme\"/>\n</Types>"},
        {"ppt/theme/theme1.xml", "<a:theme/>"},
        {"ppt/media/far.png", "far"},
        {"ppt/media/image5.png", "png"},
        {"ppt/media/unused.png", "u"},
    };
    merge_template_parts(g, t);
    // Three entries plus the theme and one image. The merge appends to the list it is given, so
    // the first three keep their places.
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[3].name, "ppt/theme/theme1.xml");  // template order
    EXPECT_EQ(g[4].name, "ppt/media/image5.png");
    EXPECT_EQ(g[4].bytes, "png");
    // The new Default goes in front of the existing ones and the new Override at the end, each
    // with the template's spelling but without the line breaks around it.
    EXPECT_EQ(
        part(g, "[Content_Types].xml"),
        R"(<Types><Default Extension="PNG" ContentType="image/png"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="s"/><Override PartName="/ppt/theme/theme1.xml" ContentType="theme"/></Types>)");

    // A package that already declares png gets no second declaration.
    Entries again = {g[0], g[1], {"ppt/slides/slide1.xml", "<p:sld/>"}};
    // The content types in this list already went through the first merge, but the two parts it
    // added are left out. They are therefore merged again and meet their own declarations.
    merge_template_parts(again, t);
    const auto types = part(again, "[Content_Types].xml");
    EXPECT_EQ(types.find("Extension=\"PNG\""), types.rfind("Extension=\"PNG\""));
}

// The whole road: a deck on the fixture template.
TEST(BuildPptxOnTemplate, SlidesUseTheTemplateLayouts) {
    test_support::TempDir tmp;
    const auto& dir = tmp.path();
    const auto potx = dir / "fixture.potx";
    test_support::write_file(potx, *rezip(deck_template::entries()));
    // One slide for each kind of layout, and a second lead slide that has a bullet. The title of
    // the first needs escaping, and the second carries bullets, a table and a note.
    const std::vector<Slide> deck = {
        {"Plans & <goals>", "lead", {}, {}, {}},
        {"Numbers", "", {"Up", "Down"}, {{"A", "B"}, {"1", "2"}}, {"say it"}},
        {"Part two", "section", {}, {}, {}},
        {"Closing", "lead", {"thanks"}, {}, {}},
    };
    Brand brand;
    brand.accent1 = "FFFFFF";  // the template's colours stay: no contrast rule, no theme edit
    auto out = unpack(build_pptx(deck, potx, brand));
    ASSERT_FALSE(out.empty());

    const int expected[] = {deck_template::kTitleLayout, deck_template::kContentLayout, deck_template::kSectionLayout,
                            deck_template::kTitleLayout};
    for (int i = 1; i <= 4; ++i) {
        const auto rels = part(out, fmt::format("ppt/slides/_rels/slide{}.xml.rels", i));
        // Slides count from 1 and the array from 0.
        EXPECT_NE(rels.find(fmt::format("../slideLayouts/slideLayout{}.xml", expected[i - 1])), std::string::npos)
            << i << ": " << rels;
        // Each slide's layout is the template's own part, byte for byte.
        EXPECT_EQ(part(out, fmt::format("ppt/slideLayouts/slideLayout{}.xml", expected[i - 1])),
                  deck_template::layout(expected[i - 1]));
    }
    const auto pres = part(out, "ppt/presentation.xml");
    // The fixture's 4:3 size replaces the writer's, with its type attribute, since the tag is
    // taken over whole.
    EXPECT_EQ(sld_sz_tag(pres), R"(<p:sldSz cx="9144000" cy="6858000" type="screen4x3"/>)");
    // The document title comes from the first slide, with the ampersand and the angle brackets
    // escaped.
    EXPECT_NE(part(out, "docProps/core.xml").find("<dc:title>Plans &amp; &lt;goals&gt;</dc:title>"), std::string::npos);
    EXPECT_EQ(part(out, "ppt/theme/theme1.xml"), deck_template::theme());
    EXPECT_EQ(part(out, "ppt/slideMasters/slideMaster1.xml"), deck_template::master());
    EXPECT_EQ(part(out, "ppt/media/image1.png"), *common::base64::decode(deck_template::kPng));
    // The content slide shows the template's footer and number, its body in the template's placeholder.
    const auto content = part(out, "ppt/slides/slide2.xml");
    EXPECT_NE(content.find("Fixture footer"), std::string::npos);
    EXPECT_NE(content.find("<a:t>2</a:t>"), std::string::npos);
    EXPECT_NE(content.find(R"(<p:ph type="obj" idx="1"/>)"), std::string::npos);
    EXPECT_EQ(content.find(R"(sz="2800")"), std::string::npos);

    // A sound package: every part well-formed, every internal relationship resolves to a part,
    // every part but the relationships has a content type.
    std::set<std::string> names;
    for (const auto& e : out) names.insert(e.name);
    const auto types = part(out, "[Content_Types].xml");
    for (const auto& e : out) {
        // Images are no XML and would fail the parser; they are covered by the extension check
        // after the loop.
        if (!e.name.ends_with(".xml") && !e.name.ends_with(".rels")) continue;
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_buffer(e.bytes.data(), e.bytes.size())) << e.name;
        if (e.name.ends_with(".rels")) {
            // Targets are relative to the folder of the part that owns the relationships:
            // ppt/slides/_rels/slide1.xml.rels gives ppt/slides. The package's own _rels/.rels has
            // no slash in front, so its base is empty.
            const auto cut = e.name.rfind("/_rels/");
            const std::string base = cut == std::string::npos ? "" : e.name.substr(0, cut);
            for (auto r : doc.child("Relationships").children("Relationship")) {
                // External targets lie outside the package, so there is no part to look up.
                if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
                EXPECT_TRUE(names.contains(rel_target_path(base, r.attribute("Target").value())))
                    << e.name << " -> " << r.attribute("Target").value();
            }
        } else if (e.name.ends_with(".xml") && e.name != "[Content_Types].xml") {
            // Each XML part needs an Override of its own; a Default for the xml extension would
            // not satisfy this.
            EXPECT_NE(types.find("PartName=\"/" + e.name + "\""), std::string::npos) << e.name;
        }
    }
    EXPECT_NE(types.find(R"(Extension="png")"), std::string::npos);
    // A potx marks its main part with a template content type. Had it been carried over, the pptx
    // would be declared a template.
    EXPECT_EQ(types.find("template.main"), std::string::npos);
    // First and last hit are the same, so the layout isn't declared twice; the package format
    // allows one Override per part.
    EXPECT_EQ(types.find("slideLayout5.xml"), types.rfind("slideLayout5.xml"));
}

// A template with many layouts and none for section dividers: the divider keeps the writer's
// layout, which the writer itself put on the template's title-only layout.
TEST(BuildPptxOnTemplate, ManyLayoutsNoSectionHeader) {
    Entries t = deck_template::entries();
    for (auto& e : t)
        if (e.name == "ppt/slideLayouts/slideLayout3.xml") {
            // Layout 3 loses both signs of a section header, its type and its name, or the divider
            // would still find it. Each pattern is 14 characters long, matching the count given to
            // replace. If the fixture no longer holds one of them, find returns npos and replace
            // throws, so the test can't go on with an unaltered layout.
            std::string text = deck_template::layout(3);
            text.replace(text.find(R"(type="secHead")"), 14, R"(type="titleOnly")");
            text.replace(text.find("Section Header"), 14, "Heading Only");
            e.bytes = text;
        }
    // 35 copies of layout 5, numbers 6 to 40, each with its own relationships to the one master.
    // No content types are added for them here, yet the last check wants one for layout 40 in the
    // result.
    for (int n = 6; n <= 40; ++n) {
        t.push_back({fmt::format("ppt/slideLayouts/slideLayout{}.xml", n), deck_template::layout(5)});
        t.push_back(
            {fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", n),
             deck_template::rels(deck_template::rel("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))});
    }
    test_support::TempDir tmp;
    const auto& dir = tmp.path();
    test_support::write_file(dir / "t.potx", *rezip(t));
    auto out = unpack(build_pptx({{"Intro", "section", {}, {}, {}}, {"Body", "", {"x"}, {}, {}}}, dir / "t.potx", {}));
    // The divider ends up on the altered layout 3, although it no longer qualifies as a section
    // header.
    EXPECT_NE(part(out, "ppt/slides/_rels/slide1.xml.rels").find("slideLayout3.xml"), std::string::npos);
    EXPECT_NE(part(out, "ppt/slides/_rels/slide2.xml.rels").find("slideLayout4.xml"), std::string::npos);
    EXPECT_EQ(part(out, "ppt/slideLayouts/slideLayout40.xml"), deck_template::layout(5));
    EXPECT_NE(part(out, "[Content_Types].xml").find("/ppt/slideLayouts/slideLayout40.xml"), std::string::npos);
}

// The template's theme carries the name the writer gives its notes theme: each master keeps
// its own theme.
TEST(BuildPptxOnTemplate, TemplateThemeNamedLikeTheNotesTheme) {
    Entries t = deck_template::entries();
    for (auto& e : t) {
        // The part and every reference to it, in relationships and content types alike, have to be
        // renamed together, or the template would point at a theme that isn't there.
        if (e.name == "ppt/theme/theme1.xml") e.name = "ppt/theme/theme2.xml";
        // The loop ends because the new text doesn't contain the old one. Both are 16 characters
        // long.
        for (auto at = e.bytes.find("theme/theme1.xml"); at != std::string::npos; at = e.bytes.find("theme/theme1.xml"))
            e.bytes.replace(at, 16, "theme/theme2.xml");
    }
    test_support::TempDir tmp;
    const auto& dir = tmp.path();
    test_support::write_file(dir / "t.potx", *rezip(t));
    // The slide has a note so that the deck needs a notes master, whose theme is compared below.
    auto out = unpack(build_pptx({{"Intro", "", {"x"}, {}, {"a note"}}}, dir / "t.potx", {}));

    // Cuts the first theme target out of a relationships part, from the quote before the hit to
    // the quote after it, and resolves it against the owner's folder: ../theme/theme2.xml from
    // ppt/slideMasters gives ppt/theme/theme2.xml. The relationship's Type also ends in theme but
    // doesn't contain the searched text.
    auto theme_of = [&](std::string_view rels_name, std::string_view base) {
        const auto rels = part(out, rels_name);
        const auto at = rels.find("theme/theme");
        if (at == std::string::npos) return std::string("<none>");
        const auto start = rels.rfind('"', at) + 1;
        return rel_target_path(base, rels.substr(start, rels.find('"', at) - start));
    };
    const auto master_theme = theme_of("ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/slideMasters");
    const auto notes_theme = theme_of("ppt/notesMasters/_rels/notesMaster1.xml.rels", "ppt/notesMasters");
    EXPECT_EQ(master_theme, "ppt/theme/theme2.xml");
    EXPECT_EQ(part(out, master_theme), deck_template::theme());
    // With one shared name, one of the two themes would take the other's place and a master would
    // show the wrong colours and fonts.
    EXPECT_NE(notes_theme, master_theme);
    // Shows that the part exists as well: the marker for an absent part doesn't contain this tag.
    EXPECT_NE(part(out, notes_theme).find("<a:theme"), std::string::npos) << notes_theme;
    EXPECT_NE(part(out, "[Content_Types].xml").find("PartName=\"/" + notes_theme + "\""), std::string::npos);
    // The presentation has to follow the slide master's theme, not the one for notes.
    EXPECT_EQ(theme_of("ppt/_rels/presentation.xml.rels", "ppt"), master_theme);
}
