/*
 * Checks the helpers that read and write Office packages: brand colours, XML escaping, inline
 * Markdown, path resolution, PNG sizes, theme edits and the zip layer. Archives are built in
 * memory with rezip or zip_entries and read back with unzip, so the two directions check each
 * other. Where unzip can't show a property, such as dates, attributes or the compressed bytes, the
 * tests open the archive with libzip directly. The last test runs the pieces together, taking a
 * brand out of small packages.
 */
#include "doc_export/office.hpp"
#include "office/markdown.hpp"
#include "office/package.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

using namespace doc_export;

namespace {

// A minimal PNG header: signature, IHDR length and type, width, height.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
    // The length is explicit because the literal holds NUL bytes: 8 for the signature, 4 for the
    // chunk length and 4 for the type make 16.
    Bytes b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the high byte first, so 640 goes out as 00 00 02 80.
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    // The rest of the IHDR data brings the total to 29 bytes. There is no checksum after it, so
    // this serves a reader of the header and not an image decoder.
    b += Bytes("\x08\x06\0\0\0", 5);
    return b;
}

// Zips the entries for a test. A failure is recorded but the test goes on with empty bytes. The
// streamed error() is evaluated just when the expectation fails, here as in the other tests, so it
// isn't called on a success.
Bytes pack(const Entries& e) {
    auto z = rezip(e);
    EXPECT_TRUE(z.has_value()) << z.error();
    return z.value_or(Bytes{});
}

}  // namespace

TEST(Office, BrandColor) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // Spaces, tabs and no-break spaces are trimmed at the ends, leading # signs are dropped, and
    // exactly six hex digits must remain, returned in upper case. A space between digits is
    // refused. The no-break space is a literal of its own because a hex escape would otherwise
    // swallow the digits that follow it.
    const Case cases[] = {
        {" #4f81bd ", "4F81BD"},
        {"##abc123", "ABC123"},
        {"\xC2\xA0"
         "0a0B0c\t",
         "0A0B0C"},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"12345G", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"12 345", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Brand::color(c.in), c.out) << c.in;
}

TEST(Office, XmlEscapeAndPlain) {
    EXPECT_EQ(xml_escape("a<b & \"c\" 'd'"), "a&lt;b &amp; &quot;c&quot; 'd'");
    // Text that is already escaped gets escaped again, so callers must pass plain text and do it
    // once.
    EXPECT_EQ(xml_escape("&amp;>"), "&amp;amp;&gt;");
    // Escaping is the cleaning followed by the entities, wherever the characters stand.
    const auto entities = [](std::string_view clean) {
        std::string out;
        for (char c : clean) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else
                out += c;
        }
        return out;
    };
    // The inputs mix markup with control bytes, the noncharacters U+FFFE and U+FFFF, a cut-off
    // UTF-8 sequence and a stray 0xFF. The comparison is with xml_clean's own result, so it pins
    // how the two functions agree and not what cleaning yields.
    for (std::string in : {std::string("<&>\""), std::string("\x01a\x1F\tb\r\n"), std::string("x\xEF\xBF\xBE"),
                           std::string("\xEF\xBF\xBFy\xEF\xBF"), std::string("\xFF<\xC3\xA9>"), std::string()})
        EXPECT_EQ(xml_escape(in), entities(xml_clean(in))) << in;

    struct Case {
        const char* md;
        const char* text;
    };
    // Links and images keep their label or alt text, tags are removed, and a line break of either
    // kind becomes one space. Strikethrough marks and pipes are kept as ordinary characters, and
    // the ends are trimmed.
    const Case cases[] = {
        {"**Revenue** in `EUR`\\\nper year", "Revenue in EUR per year"},
        {"see [the label](http://x.example/y \"t\")", "see the label"},
        {"a  \nb\nc", "a b c"},
        {"![alt](i.png) <b>x</b>", "alt x"},
        {"  ~~kept~~ | a |  ", "~~kept~~ | a |"},
        // Text that looks like the start of a block keeps its characters.
        {"-", "-"},
        {"5.", "5."},
        {"12) x", "12) x"},
        {"# x", "# x"},
        {"> q", "> q"},
        {"- a", "- a"},
        {"***", "***"},
        {"```", "```"},
        {"    indented", "indented"},
        {"*em* -5 1.5", "em -5 1.5"},
        {"a\n- b", "a - b"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_markdown_text(c.md), c.text) << c.md;
}

TEST(Office, Resolve) {
    struct Case {
        const char* base;
        const char* target;
        const char* out;
    };
    // The base is a folder, not a file. A .. removes the last segment, so ppt/slideMasters with
    // ../media/image1.png gives ppt/media/image1.png, and at the root it is ignored. Segments that
    // are empty or a single dot disappear, which also removes a leading slash.
    const Case cases[] = {
        {"ppt/slideMasters", "../media/image1.png", "ppt/media/image1.png"},
        {"word", "media/./x.png", "word/media/x.png"},
        {"", "../../a.png", "a.png"},
        {"/a//b/", "c//d", "a/b/c/d"},
    };
    for (const auto& c : cases) EXPECT_EQ(rel_target_path(c.base, c.target), c.out) << c.base << " + " << c.target;
}

TEST(Office, PngSize) {
    auto ok = png_size(png_header(640, 480));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->width, 640.0);
    EXPECT_EQ(ok->height, 480.0);
    // The height ends at byte 24 (16 + 4 + 4), so 23 bytes are one short. The JPEG bytes below are
    // longer than that, so length alone doesn't refuse them.
    EXPECT_FALSE(png_size(png_header(640, 480).substr(0, 23)));
    EXPECT_FALSE(png_size(png_header(0, 480)));
    EXPECT_FALSE(png_size(png_header(640, 0)));
    EXPECT_FALSE(png_size(Bytes("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\0\0\0\0\0", 26)));
}

TEST(Office, ReplaceAfterAndRebrandTheme) {
    const std::string theme =
        R"(<a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:accent1><a:srgbClr val="4F81BD"/></a:accent1>)"
        R"(<a:accent2><a:srgbClr val="C0504D"/></a:accent2><a:majorFont><a:latin typeface="Calibri"/></a:majorFont>)"
        R"(<a:minorFont><a:latin typeface="Cambria"/></a:minorFont>)";
    // The colour is looked for after the accent1 tag, so the dk2 colour before it, which has the
    // same opening text, stays as it was.
    auto a1 = replace_after(theme, "<a:accent1>", "<a:srgbClr val=\"", "112233");
    auto expect = theme;
    expect.replace(expect.find("4F81BD"), 6, "112233");
    EXPECT_EQ(a1, expect);
    // With no closing quote there is no old value to delimit, so the new one is inserted and the
    // rest is kept.
    EXPECT_EQ(replace_after("<x><p v=\"abc", "<x>", "<p v=\"", "Z"), "<x><p v=\"Zabc");
    // A missing anchor leaves the text unchanged. So does the next call, where colours exist but
    // stand before the anchor: the search doesn't wrap round.
    EXPECT_EQ(replace_after(theme, "<a:accent9>", "<a:srgbClr val=\"", "Z"), theme);
    EXPECT_EQ(replace_after(theme, "<a:minorFont>", "<a:srgbClr val=\"", "Z"), theme);

    Brand b;
    // Unset brand fields leave their part of the theme alone. Below, accent1 is still unset and
    // keeps 4F81BD while accent2 changes.
    EXPECT_EQ(rebrand_theme(theme, b), theme);
    b.accent2 = "ABCDEF";
    b.heading_font = "A&B \"Sans\"";
    b.body_font = "Body";
    auto out = rebrand_theme(theme, b);
    EXPECT_NE(out.find("<a:srgbClr val=\"4F81BD\""), std::string::npos);
    EXPECT_NE(out.find("<a:accent2><a:srgbClr val=\"ABCDEF\""), std::string::npos);
    // The font name goes into an attribute, so its ampersand and quotes must be escaped or the
    // theme would no longer parse.
    EXPECT_NE(out.find("typeface=\"A&amp;B &quot;Sans&quot;\""), std::string::npos);
    EXPECT_NE(out.find("<a:minorFont><a:latin typeface=\"Body\""), std::string::npos);
}

TEST(Office, ZipRoundTripKeepsNamesOrderAndDate) {
    // Includes a folder entry and an empty file, and the names aren't in sorted order, so sorting
    // or dropping entries would show.
    const Entries in = {{"[Content_Types].xml", "<Types/>"},
                        {"word/", ""},
                        {"word/document.xml", std::string(5000, 'x')},
                        {"A/empty.bin", ""},
                        {"docProps/core.xml", "<c/>"}};
    auto bytes = pack(in);
    auto back = unzip(bytes);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ((*back)[i].name, in[i].name);
        EXPECT_EQ((*back)[i].bytes, in[i].bytes);
    }

    // Every entry is deflated (directories aside) and dated 1980-01-01 00:00:00 in DOS form.
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership of the buffer with bytes, which must outlive the archive handle.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    for (zip_uint64_t i = 0; i < in.size(); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        std::tm tm{};
        // DOS times carry no zone and libzip reads them as local time, so converting back with
        // localtime_r gives the stored fields in whatever zone the test runs. tm_year counts from
        // 1900, hence 80, and tm_mon from 0.
        localtime_r(&st.mtime, &tm);
        EXPECT_EQ(tm.tm_year, 80) << st.name;
        EXPECT_EQ(tm.tm_mon, 0);
        EXPECT_EQ(tm.tm_mday, 1);
        EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0);
        // Empty files are left out as well, since the check covers entries with content.
        if (in[i].name.back() != '/' && !in[i].bytes.empty()) {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        }
        zip_uint8_t os;
        zip_uint32_t attr;
        ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &os, &attr), 0);
        EXPECT_EQ(attr, 0u);
    }
    zip_discard(za);
    zip_error_fini(&err);
}

// The raw (still compressed) bytes of each entry, in order.
std::vector<Bytes> raw_entries(const Bytes& archive) {
    std::vector<Bytes> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    EXPECT_NE(za, nullptr);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        // ZIP_FL_COMPRESSED returns the stored bytes without inflating them, which is what lets a
        // test see whether a block was reused.
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
        Bytes b;
        char buf[4096];
        // A failed open gives an empty element, so positions still match the archive's entries.
        for (zip_int64_t n; f && (n = zip_fread(f, buf, sizeof buf)) > 0;) b.append(buf, static_cast<std::size_t>(n));
        if (f) zip_fclose(f);
        out.push_back(std::move(b));
    }
    zip_discard(za);
    zip_error_fini(&err);
    return out;
}

TEST(Office, ReadyPartIsReusedAndOnlyTheRestDeflated) {
    // Text that doesn't compress to nothing, so that reused blocks are recognisable.
    std::string head = "<r>";
    // A fixed seed makes the text the same in each run. The unsigned arithmetic wraps: with 32
    // bits, 7 * 1103515245 + 12345 becomes 3429651764, and shifting by 16 gives 52332 as the first
    // value.
    unsigned state = 7;
    while (head.size() < 40000)
        head += "<i v=\"" + std::to_string((state = state * 1103515245u + 12345u) >> 16) + "\"/>";
    // These bytes must leave the stream open, because the first case expects them at the front of
    // an entry that inflates to the head and more.
    const auto deflated = detail::deflate_raw(head, 9, false);
    ASSERT_TRUE(deflated) << deflated.error();
    // The checksum is taken over the uncompressed head, as zip records it, and must belong to
    // exactly this text.
    const detail::ReadyPart ready[] = {{"p.xml", head, *deflated,
                                        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data()),
                                                                         static_cast<uInt>(head.size())))}};
    std::string changed = head;
    // The head has no X, so this does change one byte. Length and opening stay the same, so a
    // comparison of just those would wrongly reuse the block.
    changed[head.size() / 2] = 'X';
    struct Case {
        const char* what;
        Entry entry;
        bool reused;
    };
    // Reuse needs the same name and a text that begins with the whole head; what follows the head
    // may be empty.
    const Case cases[] = {
        {"the head and more", {"p.xml", head + "<i v=\"added\"/></r>"}, true},
        {"the head alone", {"p.xml", head}, true},
        {"the head and a closing tag", {"p.xml", head + "</r>"}, true},
        {"a changed head", {"p.xml", changed + "</r>"}, false},
        {"a shorter text", {"p.xml", head.substr(0, head.size() - 1)}, false},
        {"another name", {"q.xml", head + "</r>"}, false},
    };
    for (const auto& c : cases) {
        // The entry stands between two others, so a wrong size or offset for it would also spoil
        // its neighbours.
        const Entries in = {{"a.xml", "<a/>"}, c.entry, {"b.xml", "<b/>"}};
        auto zip = detail::zip_entries(in, 3, ready);
        ASSERT_TRUE(zip) << c.what << ": " << zip.error();
        // libzip checks each entry's CRC as it reads it to the end.
        auto back = unzip(*zip);
        ASSERT_TRUE(back) << c.what << ": " << back.error();
        ASSERT_EQ(back->size(), 3u) << c.what;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*back)[i].bytes, in[i].bytes) << c.what << " " << in[i].name;
        const auto raw = raw_entries(*zip);
        ASSERT_EQ(raw.size(), 3u);
        // The content must be right in each case; this tells whether the prepared bytes were used
        // or the text was deflated afresh.
        EXPECT_EQ(raw[1].starts_with(*deflated), c.reused) << c.what;
    }
}

TEST(Office, UnzipRefusesNonZipAndMacros) {
    auto bad = unzip("this is not a zip archive at all");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("not an Office file: ")) << bad.error();
    // The part after the colon is libzip's own message, so this line depends on its wording.
    EXPECT_EQ(unzip("").error(), "not an Office file: Not a zip archive");

    const std::string refused = "the template has macros; save it as .dotx or .potx without them";
    // The file name is matched without regard to case and in more than one folder. Another .bin
    // name, as in word/vba.bin, passes.
    for (const char* name : {"word/vbaProject.bin", "ppt/VBAPROJECT.BIN"}) {
        auto r = refuse_macros({{"a.xml", "x"}, {name, "x"}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), refused);
    }
    EXPECT_TRUE(refuse_macros({{"word/document.xml", "x"}, {"word/vba.bin", ""}}));
}

TEST(Office, BrandOf) {
    const std::string theme =
        R"(<a:theme><a:accent1><a:srgbClr val="4f81bd"/></a:accent1><a:accent2><a:srgbClr val=""/></a:accent2>)"
        R"(<a:majorFont><a:latin typeface="A&amp;B"/></a:majorFont><a:minorFont><a:latin typeface="Body"/></a:minorFont></a:theme>)";
    const Bytes logo = png_header(10, 10);
    // The search for a logo must pass over a layout target and an image that isn't in the package
    // before it reaches image2.PNG, whose extension is in upper case.
    const Entries pres = {
        {"ppt/theme/theme1.xml", theme},
        {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
         R"(<Relationships><Relationship Target="../slideLayouts/slideLayout1.xml"/><Relationship Target="../media/missing.png"/>)"
         R"(<Relationship Target="../media/image2.PNG"/></Relationships>)"},
        {"ppt/media/image2.PNG", logo},
    };
    auto b = brand_of(pack(pres));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->accent1, "4F81BD");
    // An empty colour value counts as absent, not as an empty string.
    EXPECT_EQ(b->accent2, std::nullopt);
    EXPECT_EQ(b->heading_font, "A&amp;B");
    EXPECT_EQ(b->body_font, "Body");
    EXPECT_EQ(b->logo, logo);
    EXPECT_EQ(b->footer, std::nullopt);

    // No theme: colours and fonts absent, the header's logo still found.
    const Entries word = {{"word/_rels/header1.xml.rels", R"(<Relationship Target="media/logo.png"/>)"},
                          {"word/media/logo.png", logo}};
    auto w = brand_of(pack(word));
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->accent1 || w->accent2 || w->heading_font || w->body_font);
    EXPECT_EQ(w->logo, logo);

    auto none = brand_of("garbage");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("not an Office file: "));
}
