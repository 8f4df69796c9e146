/*
 * Exercises the image helpers directly, without running curl: measuring images from their first
 * bytes, listing and naming files, checking URLs, reading search answers and saving downloads.
 * Small builders put headers together byte by byte, and tables of cases run them through the
 * function under test. Tests that touch the disk work in a temporary vault, often with a second
 * one as the target of links, so that anything written or read through a link shows up there.
 * Others use random bytes, a small stack, a folder that changes during the call and parallel
 * threads.
 */
#include "vault_mcp/images.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

#include "common/small_stack.hpp"
#include "hostile_fs.hpp"
#include "temp_vault.hpp"

using namespace vault_mcp;
using namespace vault_mcp::images;
namespace fs = std::filesystem;

namespace {

// Takes ints so that values above 127 can be written plainly, and appends one by one so that zero
// bytes are kept.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}
// PNG and JPEG store numbers high byte first, GIF and WebP low byte first: 900 is 0x0384, so 03 84
// here and 84 03 from le16.
std::string be16(unsigned v) { return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)}); }
std::string le16(unsigned v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string le24(unsigned v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)}); }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// Ends right after the height, at 8 + 4 + 4 + 8 = 24 bytes, the least a PNG needs to be measured.
// The 13 is the length of an IHDR chunk.
std::string png(unsigned w, unsigned h) {
    return bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}) + "IHDR" + be32(w) + be32(h);
}
std::string gif(const char* version, unsigned w, unsigned h) { return std::string(version) + le16(w) + le16(h); }
// The two sizes are fixed and need not match the content, as the reader does not go by them. Short
// chunks are padded to 30 bytes, so a refused case fails for its own reason and not for its
// length.
std::string riff(const char* tag, const std::string& chunk) {
    std::string s = std::string("RIFF") + le32(100) + "WEBP" + tag + le32(10) + chunk;
    s.resize(std::max<std::size_t>(s.size(), 30), '\0');
    return s;
}
// After four bytes of flags, VP8X holds each side minus one in 24 bits: 3000 is stored as 2999,
// and the largest side is 1 << 24.
std::string vp8x(unsigned w, unsigned h) { return riff("VP8X", bytes({0, 0, 0, 0}) + le24(w - 1) + le24(h - 1)); }
// Both sides minus one are packed into 14 bits each, width lowest: 16384x7 becomes 16383 | 6 <<
// 14, which is 0x1BFFF.
std::string vp8l(unsigned w, unsigned h) { return riff("VP8L", bytes({0x2F}) + le32((w - 1) | (h - 1) << 14)); }
// The size follows a three-byte tag and the start code 9D 01 2A. `start` lets a case spoil the
// first byte of that code.
std::string vp8(unsigned w, unsigned h, int start = 0x9D) {
    return riff("VP8 ", bytes({0, 0, 0, start, 0x01, 0x2A}) + le16(w) + le16(h));
}
// SOI, an APP0 segment, a fill byte and a restart marker, then the frame header `sof`.
std::string jpeg(int sof, unsigned w, unsigned h) {
    // Each length counts its own two bytes: 2 + 4 + 10 = 16 for APP0 and 2 + 1 + 4 + 10 = 17 for
    // the frame. The restart marker FF D0 has no length, so a reader that expected one would jump
    // to the wrong place.
    return bytes({0xFF, 0xD8, 0xFF, 0xE0}) + be16(16) + "JFIF" + std::string(10, '\0') +
           bytes({0xFF, 0xFF, 0xD0, 0xFF, sof}) + be16(17) + bytes({8}) + be16(h) + be16(w) + std::string(10, '\x01') +
           bytes({0xFF, 0xDA}) + be16(8) + std::string(6, '\0');
}

// Runs `f` on a thread with a 512 KB stack, as small as the smallest the application uses.
void on_small_stack(const std::function<void()>& f) { ASSERT_TRUE(common::run_on_stack(common::kSmallStack, f)); }

// The target need not exist, which lets tests make dangling links.
void symlink(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

}  // namespace

TEST(Images, DimensionsFromHeaders) {
    struct Case {
        const char* name;
        std::string b;
        std::optional<Dimensions> want;
    };
    // The cut cases stop just short of what is needed: 23 of 24 bytes for PNG, 29 of 30 for WebP,
    // and for JPEG 30 bytes, which hold the height but not the width. Zero sides, lossless JPEG
    // (C3) and a scan that comes before any frame give no size. The top two bits of a VP8 side are
    // a scale and must be masked off.
    const Case cases[] = {
        {"png", png(1600, 900), Dimensions{1600, 900}},
        {"png zero width", png(0, 900), std::nullopt},
        {"png cut short", png(1600, 900).substr(0, 23), std::nullopt},
        {"gif87a", gif("GIF87a", 640, 480), Dimensions{640, 480}},
        {"gif89a", gif("GIF89a", 1, 65535), Dimensions{1, 65535}},
        {"gif other version", gif("GIF88a", 640, 480), std::nullopt},
        {"vp8x", vp8x(3000, 2000), Dimensions{3000, 2000}},
        {"vp8x largest", vp8x(1u << 24, 1), Dimensions{1u << 24, 1}},
        {"vp8l", vp8l(16384, 7), Dimensions{16384, 7}},
        {"vp8l bad signature", riff("VP8L", bytes({0x2E}) + le32(0)), std::nullopt},
        {"vp8", vp8(1024, 768), Dimensions{1024, 768}},
        {"vp8 scale bits ignored", vp8(0xC000 | 1024, 0x4000 | 768), Dimensions{1024, 768}},
        {"vp8 bad start code", vp8(1024, 768, 0x9C), std::nullopt},
        {"webp cut short", vp8x(30, 20).substr(0, 29), std::nullopt},
        {"jpeg baseline", jpeg(0xC0, 1920, 1080), Dimensions{1920, 1080}},
        {"jpeg extended", jpeg(0xC1, 800, 600), Dimensions{800, 600}},
        {"jpeg progressive", jpeg(0xC2, 900, 1000), Dimensions{900, 1000}},
        {"jpeg lossless", jpeg(0xC3, 900, 1000), std::nullopt},
        {"jpeg zero height", jpeg(0xC0, 900, 0), std::nullopt},
        {"jpeg scan before frame", bytes({0xFF, 0xD8, 0xFF, 0xDA}) + std::string(20, '\0'), std::nullopt},
        {"jpeg segment past the end", jpeg(0xC0, 1920, 1080).substr(0, 30), std::nullopt},
        {"jpeg only fill bytes", bytes({0xFF, 0xD8}) + std::string(20, '\xFF'), std::nullopt},
        {"three bytes", "GIF", std::nullopt},
        {"text", "hello, this is not an image at all", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dimensions_from_bytes(c.b), c.want) << c.name;
}

TEST(Images, OrientationBoundaries) {
    struct Case {
        std::uint32_t w, h;
        const char* want;
    };
    // A side must be more than 1.1 times the other to count as longer: 1100x1000 is still square,
    // 1101x1000 is landscape. The last row sits at the top of the 32-bit range, where scaling in
    // 32-bit arithmetic would wrap.
    const Case cases[] = {
        {1600, 900, "landscape"}, {900, 1000, "portrait"},   {950, 1000, "square"},
        {1100, 1000, "square"},   {1101, 1000, "landscape"}, {1000, 1100, "square"},
        {1000, 1101, "portrait"}, {0, 10, "unknown"},        {4294967295u, 4294967294u, "square"},
    };
    for (const auto& c : cases) EXPECT_EQ(orientation(Dimensions{c.w, c.h}), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(orientation(std::nullopt), "unknown");
}

TEST(Images, HostileHeadersNeverReadPastTheBytes) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Beginnings that get past the signature check, so the random bytes reach the code that reads
    // sizes and segments. The RIFF literals need their length of 16 because of the zeros inside.
    const std::string starts[] = {png(1, 1).substr(0, 8),
                                  "GIF89a",
                                  std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
                                  std::string("RIFF\0\0\0\0WEBPVP8L", 16),
                                  bytes({0xFF, 0xD8}),
                                  bytes({0xFF, 0xD8, 0xFF})};
    for (int i = 0; i < 20000; ++i) {
        std::string b = starts[i % std::size(starts)];
        const std::size_t extra = rng() % 64;
        // At least a quarter of the bytes are 0xFF, so that JPEG markers and runs of fill bytes
        // come up often.
        for (std::size_t k = 0; k < extra; ++k) b.push_back(static_cast<char>(rng() % 4 == 0 ? 0xFF : rng()));
        // An exact-size copy, so that a read past its end is caught by the sanitizer.
        std::vector<char> exact(b.begin(), b.end());
        auto d = dimensions_from_bytes(std::string_view(exact.data(), exact.size()));
        // Outside RIFF, a size that is returned must have two non-zero sides; for RIFF starts only
        // the reading itself is tested.
        if (d && !b.starts_with("RIFF")) {
            EXPECT_TRUE(d->width && d->height);
        }
    }
}

TEST(Images, ListsVaultImagesThreeFoldersDeepWithoutLinks) {
    TempVault v;
    TempVault outside;
    // Of the files below, four are listed. deep3.gif lies three folders down and is still found,
    // deep4.png lies one deeper and is not. Hidden names, other file types, folders such as
    // sources/ and anything behind a link are left out.
    v.write("attachments/hero.png", png(1600, 900));
    v.write("attachments/a/b/c/deep3.gif", gif("GIF89a", 900, 1000));
    v.write("attachments/a/b/c/d/deep4.png", png(10, 10));
    // Chosen by its extension whatever the case, and kept with null sides because its content
    // cannot be measured.
    v.write("attachments/Photo.JPEG", "not really a jpeg");
    v.write("attachments/notes.txt", "x");
    v.write("attachments/.hidden.png", png(1, 1));
    v.write("attachments/.cache/inside.png", png(1, 1));
    v.write("brand/logo.svg", "<svg/>");
    v.write("sources/elsewhere.png", png(1, 1));
    outside.write("secret.png", png(5, 5));
    symlink(outside.root / "secret.png", v.root / "attachments/linked.png");
    symlink(outside.root, v.root / "attachments/linked-folder");

    std::string got;
    for (const auto& image : list_vault_images(v.root)) got += common::dump_compact(to_json(image)) + "\n";
    // The order is by byte value, so "Photo.JPEG" comes before "a/" because capitals sort first.
    // An SVG has no sides and is called "vector".
    EXPECT_EQ(
        got,
        R"({"path":"attachments/Photo.JPEG","artifact_src":"../attachments/Photo.JPEG","width":null,"height":null,"orientation":"unknown","bytes":17}
{"path":"attachments/a/b/c/deep3.gif","artifact_src":"../attachments/a/b/c/deep3.gif","width":900,"height":1000,"orientation":"portrait","bytes":10}
{"path":"attachments/hero.png","artifact_src":"../attachments/hero.png","width":1600,"height":900,"orientation":"landscape","bytes":24}
{"path":"brand/logo.svg","artifact_src":"../brand/logo.svg","width":null,"height":null,"orientation":"vector","bytes":6}
)");
}

// A link in place of attachments/ itself is not followed either, and brand/ is still listed.
TEST(Images, LinkedAttachmentsFolderIsNotListed) {
    TempVault v;
    TempVault outside;
    outside.write("inside.png", png(5, 5));
    symlink(outside.root, v.root / "attachments");
    v.write("brand/logo.png", png(2, 2));
    auto list = list_vault_images(v.root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "brand/logo.png");
    // A vault folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_vault_images(v.root / "missing").empty());
}

TEST(Images, SlugifiedNames) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Only the part after the last slash or backslash counts, and it ends at the first dot, so
    // "Paris.tar.gz" gives "paris". Every run of other characters, accented letters included,
    // becomes one dash, and dashes at the ends go. If nothing is left, the name is "photo". The
    // cut at 48 can leave a dash at the end: 47 letters and "-b" lose the b, then the dash.
    const Case cases[] = {
        {"Cover Atrium.png", "cover-atrium"},
        {"a/b\\\xC3\x89t\xC3\xA9 \xC3\xA0 Paris.tar.gz", "t-paris"},
        {"UPPER_case--2", "upper-case-2"},
        {"  --x--  ", "x"},
        {"", "photo"},
        {"---", "photo"},
        {".png", "photo"},
        {"dir/", "photo"},
        {std::string(60, 'a'), std::string(48, 'a')},
        {std::string(47, 'a') + " b", std::string(47, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify_name(c.in), c.want) << c.in;
}

TEST(Images, NextFreeNameAndPercentEncoding) {
    TempVault v;
    const fs::path dir = v.root / "stock";
    // The folder does not exist yet, and that simply means the first name is free.
    EXPECT_EQ(next_free_name(dir, "p", "jpg"), "p.jpg");
    v.write("stock/p.jpg", "1");
    v.write("stock/p-2.jpg", "2");
    // Numbering starts at 2, so with p.jpg and p-2.jpg taken the next is p-3.jpg. Each extension
    // is counted on its own.
    EXPECT_EQ(next_free_name(dir, "p", "jpg"), "p-3.jpg");
    EXPECT_EQ(next_free_name(dir, "p", "png"), "p.png");
    // Saving relies on this: the name is picked as free and the save then refuses the link, as the
    // test on links below expects.
    fs::create_symlink(v.root / "nowhere", dir / "q.jpg");
    EXPECT_EQ(next_free_name(dir, "q", "jpg"), "q.jpg");  // a dangling link counts as free

    // Letters, digits and ~ - . _ stay as they are. All else is encoded per byte with capital hex
    // digits, the slash too, so the result fits in a single query value.
    EXPECT_EQ(percent_encode("a b/\xC3\xA9~-._&=+%\""), "a%20b%2F%C3%A9~-._%26%3D%2B%25%22");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(Images, PixabayUrlValidation) {
    const std::string prefixes = "only https://pixabay.com/get/ and https://cdn.pixabay.com/ image URLs can be fetched";
    struct Case {
        const char* url;
        std::string want;  // the URL returned, or the error
        bool ok;
    };
    const Case cases[] = {
        {"  https://cdn.pixabay.com/photo/x.jpg\n", "https://cdn.pixabay.com/photo/x.jpg", true},
        {"HTTPS://PIXABAY.COM/get/abc.jpg", "HTTPS://PIXABAY.COM/get/abc.jpg", true},
        {"https://cdn.pixabay.com/", prefixes, false},
        {"http://cdn.pixabay.com/x.jpg", prefixes, false},
        {"https://example.com/x.jpg", prefixes, false},
        {"https://cdn.pixabay.com.example.com/x.jpg", prefixes, false},
        {"https://cdn.pixabay.com@example.com/x.jpg", prefixes, false},
        {"https://cdn.pixabay.com/x@example.com/y.jpg", "invalid image URL", false},
        {"https://cdn.pixabay.com/a b.jpg", "invalid image URL", false},
        {"https://cdn.pixabay.com/a\x7f.jpg", "invalid image URL", false},
        {"   ", "invalid image URL", false},
    };
    for (const auto& c : cases) {
        auto r = validate_pixabay_url(c.url);
        ASSERT_EQ(r.has_value(), c.ok) << c.url;
        EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.url;
    }
}

TEST(Images, ParsesSearchHitsSkippingTheUnfit) {
    // Hits 1, 2, 8 and 9 survive. Hit 2 has no largeImageURL and falls back to the webformat URL
    // and sides; in hit 3 the field is present but null, and there is no fallback. Another host or
    // an id that is not a non-negative integer drops the hit. In hit 8 the badly typed sides
    // become 0, and the wrong user and page URL become "Unknown" and null. The width of hit 9 is
    // 2^32 + 1 and comes out as 1.
    const char* body = R"({"total": 9, "hits": [
      {"id": 1, "largeImageURL": "https://pixabay.com/get/one.jpg", "webformatURL": "https://cdn.pixabay.com/w1.jpg",
       "imageWidth": 1600, "imageHeight": 900, "user": "  Ann ", "tags": " sky, sun ", "type": "photo",
       "pageURL": "https://pixabay.com/photos/one-1/"},
      {"id": 2, "webformatURL": "https://cdn.pixabay.com/w2.jpg", "webformatWidth": 640, "webformatHeight": 960},
      {"id": 3, "largeImageURL": null, "webformatURL": "https://cdn.pixabay.com/w3.jpg"},
      {"id": 4, "largeImageURL": "https://example.com/four.jpg"},
      {"id": -5, "largeImageURL": "https://pixabay.com/get/five.jpg"},
      {"id": "6", "largeImageURL": "https://pixabay.com/get/six.jpg"},
      {"id": 7.5, "largeImageURL": "https://pixabay.com/get/seven.jpg"},
      "not a hit",
      {"id": 8, "largeImageURL": "https://pixabay.com/get/eight.jpg", "imageWidth": "wide", "imageHeight": -1,
       "webformatWidth": 10, "user": 3, "type": "illustration", "pageURL": 1},
      {"id": 9, "largeImageURL": "https://pixabay.com/get/nine.jpg", "imageWidth": 4294967297, "imageHeight": 1}
    ]})";
    auto photos = parse_pixabay_response(body);
    ASSERT_TRUE(photos) << photos.error();
    std::string got;
    for (const auto& p : *photos) got += common::dump_compact(to_json(p)) + "\n";
    EXPECT_EQ(
        got,
        R"({"attribution":"Image by Ann on Pixabay","download_url":"https://pixabay.com/get/one.jpg","height":900,"id":1,"image_type":"photo","orientation":"landscape","page_url":"https://pixabay.com/photos/one-1/","photographer":"Ann","tags":"sky, sun","width":1600}
{"attribution":"Image by Unknown on Pixabay","download_url":"https://cdn.pixabay.com/w2.jpg","height":960,"id":2,"image_type":"photo","orientation":"portrait","page_url":null,"photographer":"Unknown","tags":"","width":640}
{"attribution":"Image by Unknown on Pixabay","download_url":"https://pixabay.com/get/eight.jpg","height":0,"id":8,"image_type":"illustration","orientation":"unknown","page_url":null,"photographer":"Unknown","tags":"","width":0}
{"attribution":"Image by Unknown on Pixabay","download_url":"https://pixabay.com/get/nine.jpg","height":1,"id":9,"image_type":"photo","orientation":"square","page_url":null,"photographer":"Unknown","tags":"","width":1}
)");

    // Valid JSON without a list of hits is an empty answer; only text that is not JSON is an
    // error.
    for (const char* empty : {"{}", R"({"hits": {}})", "[]", "null"}) {
        auto r = parse_pixabay_response(empty);
        ASSERT_TRUE(r) << empty;
        EXPECT_TRUE(r->empty()) << empty;
    }
    auto bad = parse_pixabay_response("<html>busy</html>");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("unexpected Pixabay response: ")) << bad.error();
}

TEST(Images, DeeplyNestedSearchAnswerOnASmallStack) {
    // Code that recursed once per level, in parsing or in freeing the result, would need 200000
    // frames and overflow the small stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string deep_hits = R"({"hits":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    on_small_stack([&] {
        auto r = parse_pixabay_response(deep);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
        r = parse_pixabay_response(deep_hits);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
        // Never closed and without keys, so this must end as an ordinary error.
        EXPECT_FALSE(parse_pixabay_response(std::string(200000, '{')));
    });
}

TEST(Images, SavingRefusesLinksOnTheWay) {
    struct Case {
        const char* link;    // made a link into another folder
        const char* target;  // what the link points at, below the other folder
        const char* error;
    };
    // One row for each step of the path attachments/stock/photo.jpg. The last link dangles, and
    // writing through it would create missing.jpg in the other folder.
    const Case cases[] = {
        {"attachments", "", "attachments/ is a symlink"},
        {"attachments/stock", "", "attachments/stock/ is a symlink"},
        {"attachments/stock/photo.jpg", "missing.jpg", "attachments/stock/photo.jpg is a symlink"},
    };
    for (const auto& c : cases) {
        TempVault v, outside;
        symlink(outside.root / c.target, v.root / c.link);
        auto r = save_fetched_image(v.root, "bytes", "photo", "jpg");
        ASSERT_FALSE(r) << c.link;
        EXPECT_EQ(r.error(), c.error);
        // Each row could leave a different trace outside: the file behind the dangling link, a
        // photo in the linked stock folder, or a new stock folder below linked attachments.
        EXPECT_FALSE(fs::exists(outside.root / "missing.jpg"));
        EXPECT_FALSE(fs::exists(outside.root / "photo.jpg"));
        EXPECT_FALSE(fs::exists(outside.root / "stock"));
    }
}

TEST(Images, SavingNeverMakesAFolderOutsideWhenAttachmentsIsSwappedForALink) {
    TempVault v, outside;
    fs::create_directories(v.root / "attachments");
    {
        hostile::Flipper flip(v.root / "attachments", v.root / "swap", outside.root);
        // Whether a single save succeeds depends on timing, so its result is ignored. The many
        // rounds give the swap a chance to fall between a check and the step that relies on it.
        for (int i = 0; i < 500; ++i) (void)save_fetched_image(v.root, "bytes", "photo", "jpg");
    }
    EXPECT_FALSE(fs::exists(outside.root / "stock"));
}

TEST(Images, ConcurrentSavesNeverShareAName) {
    TempVault v;
    // One list per thread, so the threads need no lock among themselves.
    std::vector<std::string> names[4];
    {
        // The jthreads join at the end of this block, so the lists are complete when they are read
        // below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    auto r = save_fetched_image(v.root, "from " + std::to_string(t) + "/" + std::to_string(i), "same",
                                                "png");
                    ASSERT_TRUE(r) << r.error();
                    names[t].push_back(*r);
                }
            });
    }
    std::set<std::string> all;
    // A failed assertion inside a thread ends only that thread's work, so the lengths are checked
    // before the lists are indexed.
    for (int t = 0; t < 4; ++t) ASSERT_EQ(names[t].size(), 25u);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            all.insert(names[t][i]);
            // Had two saves shared a name, one content would have replaced the other and this
            // comparison would fail.
            EXPECT_EQ(v.read("attachments/stock/" + names[t][i]),
                      "from " + std::to_string(t) + "/" + std::to_string(i));
        }
    EXPECT_EQ(all.size(), 100u);
    EXPECT_TRUE(all.contains("same.png"));
    // With 4 * 25 = 100 saves, the names run from same.png over same-2.png to same-100.png,
    // without a gap.
    EXPECT_TRUE(all.contains("same-100.png"));
}
