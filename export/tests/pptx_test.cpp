/*
 * Tests the PowerPoint writer from the outside: colours and slide XML go straight into two helper
 * functions, while whole decks are built, unzipped again and searched for exact XML fragments. The
 * package tests share one small deck and vary the brand or the template. Lengths are in EMU on a
 * slide of 12192000 by 6858000, so a changed margin or limit in the writer shows up as a fragment
 * that is no longer found.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "pptx/build.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;

namespace {

// An absent part gives a marker text instead of an empty string. The XML searches then fail on it,
// and comparing with the marker proves that a part was not written.
std::string part(const Entries& e, std::string_view name) {
    for (const auto& x : e)
        if (x.name == name) return x.bytes;
    return "<missing " + std::string(name) + ">";
}

// A PNG header is all the brand pass reads of a logo.
std::string png(std::uint32_t w, std::uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    // The length must be given: the literal starts with zero bytes, so without it the string would
    // be empty. 0x0d is 13, the length of the IHDR data.
    b += std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores its sizes with the high byte first, so a width of 400 becomes 00 00 01 90.
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    return b + std::string(13, '\0');
}

// EXPECT is used because the ASSERT macros return without a value and so don't compile in a
// function that returns one.
Entries unpack(const Result<Bytes>& bytes) {
    EXPECT_TRUE(bytes) << bytes.error();
    auto e = unzip(*bytes);
    EXPECT_TRUE(e);
    return *e;
}

// The first title has an ampersand and quotes to exercise escaping. The second slide has bullets,
// a two-row table and notes, so the table pushes the body down.
std::vector<Slide> deck() {
    return {{"Q&A \"live\"", "lead", {}, {}, {}},
            {"Results", "", {"one", "two"}, {{"A", "B"}, {"1", "2"}}, {"say it"}}};
}

}  // namespace

TEST(Contrast, AccentIsDarkenedForWhiteText) {
    // Colours that are dark enough come back unchanged, 777777 being the lightest grey here that
    // does. The others keep their hue because the channels shrink by about the same factor: FFC000
    // becomes 967100, 255 to 150 and 192 to 113, both near 0.59.
    const std::pair<const char*, const char*> cases[] = {
        {"1F4E79", "1F4E79"}, {"0070C0", "0070C0"}, {"4F81BD", "4A79B1"}, {"FFC000", "967100"},
        {"00B050", "00893E"}, {"FF0000", "EF0000"}, {"FFFFFF", "777777"}, {"777777", "777777"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(contrast_accent(in), out) << in;
}

TEST(FitWidescreen, Shapes) {
    const auto shape = [](std::string_view name, std::string_view ph, std::int64_t y, std::int64_t cy,
                          std::string_view body) {
        return fmt::format(
            R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="{}"/><p:nvPr>{}</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x="5" y="{}"/><a:ext cx="7" cy="{}"/></a:xfrm></p:spPr><p:txBody>{}<a:p><a:r><a:rPr sz="2800"/><a:rPr sz="2400"/><a:rPr sz="3200"/></a:r></a:p></p:txBody></p:sp>)",
            name, ph, y, cy, body);
    };
    // The fitted box has equal side margins: 762000 + 10668000 + 762000 = 12192000. The x and
    // width of the input, 5 and 7, are dropped.
    const auto fitted = [](std::int64_t y, std::int64_t cy) {
        return fmt::format(R"(<a:xfrm><a:off x="762000" y="{}"/><a:ext cx="10668000" cy="{}"/></a:xfrm>)", y, cy);
    };
    struct Case {
        std::string in;
        std::vector<std::string> has;
    };
    // In a body the sizes 2800 and 2400 fall to 1800 while 3200 stays. The title case below keeps
    // its sizes.
    const std::string lowered = R"(<a:rPr sz="1800"/><a:rPr sz="1800"/><a:rPr sz="3200"/>)";
    // The first body is cut to 5958000 - 1600200 = 4357800. The second has only 458000 left above
    // the limit, so it gets the smallest height, 600000, and crosses it. A box that already fits
    // keeps its height, even 20, and an autofit that is already set is not replaced. An unreadable
    // y leaves the box as it was, yet the body still gets its autofit.
    const Case cases[] = {
        // The bottom limit is 6858000 - 900000 = 5958000.
        {shape("Content Placeholder 2", "", 1600200, 4525963, "<a:bodyPr/>"),
         {fitted(1600200, 4357800), lowered, "<a:bodyPr><a:normAutofit/></a:bodyPr>"}},
        {shape("Text 3", R"(<p:ph type="body" idx="1"/>)", 5500000, 900000, R"(<a:bodyPr wrap="square" rtlCol="0"/>)"),
         {fitted(5500000, 600000), R"(<a:bodyPr wrap="square" rtlCol="0"><a:normAutofit/></a:bodyPr>)"}},
        {shape("Content 4", "", 10, 20, R"(<a:bodyPr><a:normAutofit fontScale="90000"/></a:bodyPr>)"),
         {fitted(10, 20), R"(<a:bodyPr><a:normAutofit fontScale="90000"/></a:bodyPr>)"}},
        {shape("Title 1", R"(<p:ph type="title"/>)", 274638, 1143000, "<a:bodyPr/>"),
         {fitted(274638, 1143000), R"(<a:rPr sz="2800"/><a:rPr sz="2400"/>)", "<a:bodyPr/>"}},
        {R"(<p:sp><a:xfrm><a:off x="1" y="abc"/><a:ext cx="2" cy="3"/></a:xfrm><p:nvPr><p:ph type="body"/></p:nvPr><a:bodyPr/></p:sp>)",
         {R"(<a:off x="1" y="abc"/>)", "<a:bodyPr><a:normAutofit/></a:bodyPr>"}},
    };
    for (const auto& c : cases) {
        // The picture after the shape shows that XML around the shape comes through unchanged.
        const std::string out = fit_widescreen_slide("<p:spTree>" + c.in + "<p:pic/></p:spTree>", 12192000, 6858000);
        for (const auto& h : c.has) EXPECT_NE(out.find(h), std::string::npos) << out << "\n  lacks " << h;
        EXPECT_TRUE(out.starts_with("<p:spTree>") && out.ends_with("<p:pic/></p:spTree>")) << out;
    }
    // A shape that is never closed is returned as it came.
    EXPECT_EQ(fit_widescreen_slide("<p:sp><a:xfrm>", 12192000, 6858000), "<p:sp><a:xfrm>");
}

TEST(BrandMarks, LogoBoxes) {
    struct Case {
        std::uint32_t w, h;
        std::int64_t cx, cy;
    };
    // The logo keeps its proportions inside 2160000 by 432000. At 4:1 the height decides, giving 4
    // * 432000 = 1728000 in width; at 10:1 that would be 4320000, so the width is capped and the
    // height falls to 216000.
    const Case cases[] = {{1000, 100, 2160000, 216000},
                          {400, 100, 1728000, 432000},
                          {100, 100, 432000, 432000},
                          {100, 200, 216000, 432000}};
    for (const auto& c : cases) {
        Brand b;
        b.logo = png(c.w, c.h);
        auto e = unpack(build_pptx(deck(), std::nullopt, b));
        const auto master = part(e, "ppt/slideMasters/slideMaster1.xml");
        // The box is anchored to the bottom right corner, 144000 from both edges.
        const auto box = fmt::format(R"(<a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/>)", 12192000 - 144000 - c.cx,
                                     6858000 - 144000 - c.cy, c.cx, c.cy);
        EXPECT_NE(master.find(box), std::string::npos) << c.w << "x" << c.h;
        EXPECT_EQ(part(e, "ppt/media/logo.png"), *b.logo);
    }
}

TEST(BrandMarks, BrandModePackage) {
    Brand b;
    b.accent1 = "4F81BD";
    b.footer = "Smith & Sons";
    b.logo = png(40, 10);
    auto e = unpack(build_pptx(deck(), std::nullopt, b));
    EXPECT_NE(part(e, "ppt/presentation.xml").find(R"(<p:sldSz cx="12192000" cy="6858000"/>)"), std::string::npos);
    EXPECT_NE(part(e, "docProps/core.xml").find("<dc:title>Q&amp;A &quot;live&quot;</dc:title>"), std::string::npos);
    // The accent is the darkened one from the contrast cases, not the 4F81BD that was set.
    EXPECT_NE(part(e, "ppt/theme/theme1.xml").find(R"(<a:accent1><a:srgbClr val="4A79B1"/></a:accent1>)"),
              std::string::npos);
    const auto master = part(e, "ppt/slideMasters/slideMaster1.xml");
    EXPECT_NE(master.find(R"(<p:titleStyle><a:lvl1pPr)"), std::string::npos);
    EXPECT_NE(master.find(R"(<a:schemeClr val="accent1"/>)"), std::string::npos);
    EXPECT_NE(master.find(R"(<a:blip r:embed="rIdLogo"/>)"), std::string::npos);
    // The closing tags pin the footer as the last shape of the tree, so it is drawn on top.
    EXPECT_NE(master.find("<a:t>Smith &amp; Sons</a:t></a:r></a:p></p:txBody></p:sp></p:spTree>"), std::string::npos);
    // The footer shares the logo's bottom margin: 6858000 - 144000 - 432000 = 6282000. It ends at
    // x 6240000, left of the widest logo, which starts at 9888000.
    EXPECT_NE(master.find(R"(<a:off x="144000" y="6282000"/><a:ext cx="6096000" cy="432000"/>)"), std::string::npos);
    EXPECT_NE(
        part(e, "ppt/slideMasters/_rels/slideMaster1.xml.rels")
            .find(
                R"(<Relationship Id="rIdLogo" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/logo.png"/></Relationships>)"),
        std::string::npos);
    EXPECT_NE(part(e, "[Content_Types].xml")
                  .find(R"(<Default Extension="png" ContentType="image/png"/><Default Extension="rels")"),
              std::string::npos);
    const auto slide2 = part(e, "ppt/slides/slide2.xml");
    EXPECT_NE(slide2.find(R"(<a:srgbClr val="4A79B1"/>)"), std::string::npos);
    // The body sits below the two-row table and is cut at the bottom limit (6858000 - 900000).
    EXPECT_NE(slide2.find(R"(<a:off x="762000" y="2639060"/><a:ext cx="10668000" cy="3318940"/>)"), std::string::npos);
    EXPECT_NE(part(e, "ppt/notesSlides/notesSlide2.xml").find("<a:t>say it</a:t>"), std::string::npos);

    // A JPEG logo and no accent: footer only, nothing else of the logo, the title keeps tx1.
    Brand jpeg;
    jpeg.logo = "\xFF\xD8\xFF\xE0 not a png";
    jpeg.footer = "F";
    auto j = unpack(build_pptx(deck(), std::nullopt, jpeg));
    const auto jm = part(j, "ppt/slideMasters/slideMaster1.xml");
    EXPECT_EQ(jm.find("rIdLogo"), std::string::npos);
    // Finding the footer also shows that the master exists, which the search for an absent logo
    // above can't show.
    EXPECT_NE(jm.find("<a:t>F</a:t>"), std::string::npos);
    EXPECT_NE(jm.find(R"(<a:schemeClr val="tx1"/>)"), std::string::npos);
    EXPECT_EQ(part(j, "[Content_Types].xml").find("png"), std::string::npos);
    EXPECT_EQ(part(j, "ppt/media/logo.png"), "<missing ppt/media/logo.png>");
}

TEST(BuildPptx, TemplateErrors) {
    test_support::TempDir tmp;
    const auto& dir = tmp.path();
    auto write = [&](const char* name, const Entries& entries) {
        auto path = dir / name;
        test_support::write_file(path, *rezip(entries));
        return path;
    };
    // This template carries both signs of macros, the .potm extension and a VBA part, whose name
    // is in capitals.
    const auto macros =
        write("m.potm", {{"ppt/presentation.xml", "<p:sldSz cx=\"1\" cy=\"2\"/>"}, {"ppt/VBAPROJECT.BIN", "x"}});
    const auto plain = write("p.potx", {{"ppt/presentation.xml", "<p:presentation/>"}});
    test_support::write_file(dir / "text.potx", "not a zip");

    EXPECT_EQ(build_pptx(deck(), dir / "missing.potx", {}).error(),
              "the PowerPoint template can't be read: No such file or directory");
    EXPECT_EQ(build_pptx(deck(), macros, {}).error(),
              "the template has macros; save it as .dotx or .potx without them");
    // Only the start of the message is fixed; the detail after it may vary.
    EXPECT_TRUE(build_pptx(deck(), dir / "text.potx", {}).error().starts_with("not an Office file: "));
    // A template without layouts of its own still gives a deck: the writer's layouts stay.
    EXPECT_TRUE(build_pptx(deck(), plain, {}));
}
