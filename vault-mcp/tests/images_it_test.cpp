// Stock-photo search and download against a stand-in curl that records what it was given.
#include <gtest/gtest.h>

#include <fstream>

#include "heard_reports.hpp"
#include "temp_vault.hpp"
#include "vault_mcp/images.hpp"

using namespace vault_mcp;
using namespace vault_mcp::images;
using common::json;
namespace fs = std::filesystem;

namespace {

// The failure tests search errors and arguments for this exact text, and the stdin test expects it
// verbatim in the URL, so it must hold no character that percent-encoding would change.
constexpr const char* kKey = "k3y-12345";

// Builds just enough of a JPEG to be measured: start marker, baseline frame header, height, width,
// then filler. The total is 7 + 4 + 12 = 23 bytes, the number the replies below expect as "bytes".
std::string jpeg_bytes(unsigned w, unsigned h) {
    // The explicit length is needed because the fifth byte is zero, which would end a plain C
    // string after four bytes.
    std::string s("\xFF\xD8\xFF\xC0\x00\x11\x08", 7);
    // JPEG stores the height before the width, high byte first: 1920x1080 becomes 04 38 07 80.
    s += {static_cast<char>(h >> 8), static_cast<char>(h & 0xFF), static_cast<char>(w >> 8),
          static_cast<char>(w & 0xFF)};
    s += std::string(12, '\x01');
    return s;
}
// Routes are kept as JSON text, which cannot carry raw image bytes, so binary bodies travel as hex
// under "body_hex".
std::string hex(std::string_view b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Looping over unsigned char keeps bytes from 0x80 up from turning into negative indexes; 0xFF
    // gives "ff".
    for (unsigned char c : b) out += {digits[c >> 4], digits[c & 0xF]};
    return out;
}

// A folder holding the stand-in curl, its routes and the record of its calls.
struct StandIn {
    TempVault dir;
    StockService service;

    StandIn() {
        const fs::path script = dir.root / "curl";
        // The quoted "$@" hands on each argument unsplit, including the one that starts with a
        // newline. The stream is a temporary, so the script is written out and closed before it is
        // made executable.
        std::ofstream(script) << "#!/bin/sh\nexec '" LODEX_BINARY_DIR "/peers/fake-stock-curl' '" << dir.root.string()
                              << "' \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
        service.curl = script;
        // Gives a test that sets no routes an empty table to run against.
        routes(json::object());
    }
    // Opening the file truncates it, so each call replaces the whole table. The record of earlier
    // calls stays, which is why later counts in a test go on from the previous ones.
    void routes(const json& r) const { std::ofstream(dir.root / "routes.json") << r.dump(); }
    // Reads the record afresh each time, one JSON object per line. With no record file the loop
    // reads nothing and the result is empty, so call back() or front() only after a run is
    // certain.
    std::vector<json> calls() const {
        std::vector<json> out;
        std::ifstream in(dir.root / "calls.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    static json search_answer() {
        return json{{"status", 200}, {"body", R"({"hits":[{"id":7,"largeImageURL":"https://pixabay.com/get/seven.jpg",
                                "imageWidth":1600,"imageHeight":900,"user":"Ann","tags":"sky"}]})"}};
    }
};

// Members are built in the order declared, so the vault and the key cell must stay above the tools
// that are made from them. The observer comes from the base, which is ready before any member.
struct Tools : HeardReports {
    TempVault vault;
    // Shared with the tools, so setting a key here changes what tools already built will see.
    std::shared_ptr<PixabayKeyCell> key = std::make_shared<PixabayKeyCell>();
    VaultTools tools{
        vault.root, std::make_shared<SharedQueryLog>(), std::make_shared<TurnTopicsCell>(), std::nullopt, key,
        observer};
    // The arguments are dereferenced unchecked and must be valid JSON. A refusal by a tool is
    // still a reply, with its flag true; a call without any reply is recorded as a failure and
    // replaced by an empty one, so the comparison that follows can still run.
    ToolReply call(std::string_view name, const char* args) {
        auto r = tools.call(name, *common::parse_ordered(args));
        EXPECT_TRUE(r) << name;
        return r ? *r : ToolReply{};
    }
};

}  // namespace

// Arguments of a running process can be read by other processes, so the URL with the key goes
// through curl's config on standard input (-K -).
TEST(StockSearch, SendsCountAndOrientationWithTheKeyOnlyOnStandardInput) {
    StandIn curl;
    curl.routes({{"https://pixabay.com/api/", StandIn::search_answer()}});
    struct Case {
        const char* query;
        std::optional<std::string> orientation;
        std::optional<unsigned> count;
        const char* sent;  // q, orientation and per_page as the URL carries them
    };
    // The count is held between 3 and 10 and defaults to 6: 1 is sent as 3, 50 as 10. Orientation
    // is trimmed and compared without case, with landscape and portrait mapped to Pixabay's
    // horizontal and vertical; an unknown word such as "wide" becomes "all". The accented letter
    // shows that UTF-8 is encoded byte by byte.
    const Case cases[] = {
        {" sunlit atrium ", "Landscape ", 1,
         "q=sunlit%20atrium&image_type=photo&orientation=horizontal&safesearch=true&per_page=3"},
        {"wide one", "wide", 50, "q=wide%20one&image_type=photo&orientation=all&safesearch=true&per_page=10"},
        {"plain", std::nullopt, std::nullopt, "q=plain&image_type=photo&orientation=all&safesearch=true&per_page=6"},
        {"tall", "PORTRAIT", 4, "q=tall&image_type=photo&orientation=vertical&safesearch=true&per_page=4"},
        {"Caf\xC3\xA9 & co", "vertical", 10,
         "q=Caf%C3%A9%20%26%20co&image_type=photo&orientation=vertical&safesearch=true&per_page=10"},
        {"flat", " horizontal", 3, "q=flat&image_type=photo&orientation=horizontal&safesearch=true&per_page=3"},
    };
    for (const auto& c : cases) {
        // The key is padded with a space and a tab, while the expected config line has neither, so
        // it must be trimmed before use.
        auto photos = search_pixabay(std::string(" ") + kKey + "\t", c.query, c.orientation, c.count, curl.service);
        ASSERT_TRUE(photos) << photos.error();
        ASSERT_EQ(photos->size(), 1u);
        EXPECT_EQ((*photos)[0].download_url, "https://pixabay.com/get/seven.jpg");
        const json call = curl.calls().back();
        // The -w format puts the HTTP status on a line of its own after the body. There is no
        // --fail here, so an HTTP error still arrives with its status and can be given its own
        // sentence.
        EXPECT_EQ(call["argv"],
                  json({"-q", "-sS", "--max-time", "12", "--proto", "=https", "-w", "\n%{http_code}", "-K", "-"}));
        EXPECT_EQ(call["stdin"], std::string("url = \"https://pixabay.com/api/?key=") + kKey + "&" + c.sent + "\"\n")
            << c.query;
    }
    // One run per row holds only because all the queries differ; a repeated search would be
    // answered from memory.
    EXPECT_EQ(curl.calls().size(), std::size(cases));
}

// An answer is remembered by the trimmed, case-folded query, the orientation as it is sent, and
// the count.
TEST(StockSearch, RemembersAnswersForADay) {
    StandIn curl;
    curl.routes({{"https://pixabay.com/api/", StandIn::search_answer()}});
    auto first = search_pixabay(kKey, "Red Fox", "landscape", 5, curl.service);
    ASSERT_TRUE(first);
    // Differs from the first call in spacing, case, orientation word and key, yet is the same
    // search: "landscape" and "horizontal" both mean horizontal, and the key plays no part in the
    // match.
    auto again = search_pixabay("another-key", "  red fox ", "horizontal", 5, curl.service);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(curl.calls().size(), 1u);
    // Another count or orientation is another search, and so is one after a failure.
    ASSERT_TRUE(search_pixabay(kKey, "red fox", "landscape", 6, curl.service));
    ASSERT_TRUE(search_pixabay(kKey, "red fox", std::nullopt, 5, curl.service));
    // One run for the first pair, then one each for count 6 and for no orientation.
    EXPECT_EQ(curl.calls().size(), 3u);

    curl.routes({{"https://pixabay.com/api/", {{"status", 200}, {"body", R"({"total":0,"hits":[]})"}}}});
    ASSERT_TRUE(search_pixabay(kKey, "nothing at all", std::nullopt, std::nullopt, curl.service));
    auto none = search_pixabay(kKey, "nothing at all", std::nullopt, std::nullopt, curl.service);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(curl.calls().size(), 4u);  // an empty answer is remembered too
}

TEST(StockSearch, FailuresGiveTheirSentencesAndNeverTheKey) {
    struct Case {
        json route;
        std::string error;
    };
    // Statuses 400, 401 and 403 share one sentence, 429 has its own and other errors name the
    // number. In the "exit" row curl itself fails and repeats the URL in its message, so the key
    // has to be replaced by [redacted] before that text is passed on.
    const Case cases[] = {
        {{{"status", 400}, {"body", "[ERROR 400] Invalid or missing API key"}},
         "Pixabay rejected the request or API key (check Settings \u2192 Pixabay API key)."},
        {{{"status", 401}, {"body", ""}},
         "Pixabay rejected the request or API key (check Settings \u2192 Pixabay API key)."},
        {{{"status", 403}, {"body", ""}},
         "Pixabay rejected the request or API key (check Settings \u2192 Pixabay API key)."},
        {{{"status", 429}, {"body", "slow down"}},
         "Pixabay rate limit reached; try again shortly or use vault images / SVGs."},
        {{{"status", 500}, {"body", "oops"}}, "Pixabay returned HTTP 500"},
        {{{"exit", 3}, {"stderr", "curl: (3) URL rejected: {url}"}},
         "pixabay search failed: curl: (3) URL rejected: "
         "https://pixabay.com/api/?key=[redacted]&q=failing&image_type=photo"
         "&orientation=all&safesearch=true&per_page=6"},
        {{{"status", 200}, {"body", "<html>maintenance</html>"}}, "unexpected Pixabay response: "},
    };
    for (const auto& c : cases) {
        StandIn curl;
        curl.routes({{"https://pixabay.com/api/", c.route}});
        // The same query serves every row, which works because a failed search is not remembered.
        auto r = search_pixabay(kKey, "failing", std::nullopt, std::nullopt, curl.service);
        ASSERT_FALSE(r) << c.route.dump();
        // Only the beginning is compared, since the JSON parser's own words follow in the last
        // row.
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(r.error().find(kKey), std::string::npos) << r.error();
        for (const auto& call : curl.calls()) EXPECT_EQ(call["argv"].dump().find(kKey), std::string::npos);
    }
}

TEST(StockSearch, ChecksQueryAndKeyBeforeRunningAnything) {
    StandIn curl;
    struct Case {
        const char* key;
        const char* query;
        const char* error;
    };
    // The key is placed between double quotes in curl's config line, where a quote would end the
    // value, a backslash would start an escape and a newline would end the line. Such keys are
    // refused rather than escaped, as are an empty key and one with a space inside.
    const Case cases[] = {
        {kKey, " \t ", "query cannot be empty"},
        {"", "sky", "the configured Pixabay API key is invalid"},
        {"ab cd", "sky", "the configured Pixabay API key is invalid"},
        {"ab\"cd", "sky", "the configured Pixabay API key is invalid"},
        {"ab\\cd", "sky", "the configured Pixabay API key is invalid"},
        {"ab\ncd", "sky", "the configured Pixabay API key is invalid"},
    };
    for (const auto& c : cases) {
        auto r = search_pixabay(c.key, c.query, std::nullopt, std::nullopt, curl.service);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error(), c.error);
    }
    // Every refusal above came before curl was started. This must be checked before the path is
    // changed below.
    EXPECT_TRUE(curl.calls().empty());

    curl.service.curl = curl.dir.root / "no-such-curl";
    // Key and query are valid here, so the search gets as far as starting the program, and the
    // failure to start has its own sentence.
    auto r = search_pixabay(kKey, "sky", std::nullopt, std::nullopt, curl.service);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("could not run curl: ")) << r.error();
}

// The saved name comes from the wanted filename, and its extension from the bytes: URL and
// filename both say .png, but the content is JPEG, so the file ends in .jpg.
TEST(StockFetch, SavesUnderFreeNamesWithSizeAndAttribution) {
    StandIn curl;
    TempVault vault;
    // Routes match by the beginning of the URL, so this one answers for every address below
    // /photo/.
    curl.routes({{"https://cdn.pixabay.com/photo/", {{"body_hex", hex(jpeg_bytes(1920, 1080))}}}});
    const std::string url = "https://cdn.pixabay.com/photo/2024/atrium.png";
    auto first = fetch_pixabay_image(vault.root, url, "Cover Atrium.png", " Ann Lee ", curl.service);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(
        common::dump_compact(to_json(*first)),
        R"({"path":"attachments/stock/cover-atrium.jpg","artifact_src":"../attachments/stock/cover-atrium.jpg",)"
        R"("width":1920,"height":1080,"orientation":"landscape","bytes":23,"attribution":"Image by Ann Lee on Pixabay"})");
    EXPECT_EQ(vault.read("attachments/stock/cover-atrium.jpg"), jpeg_bytes(1920, 1080));

    // The name is taken now, so "-2" is added and the first file stays. A blank photographer
    // counts as none and gives the general attribution.
    auto second = fetch_pixabay_image(vault.root, url, "Cover Atrium.png", "  ", curl.service);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, "attachments/stock/cover-atrium-2.jpg");
    EXPECT_EQ(second->attribution, "Image via Pixabay");
    // Without a filename the name is "photo"; the "atrium" in the URL is not used.
    auto unnamed = fetch_pixabay_image(vault.root, url, std::nullopt, std::nullopt, curl.service);
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ(unnamed->path, "attachments/stock/photo.jpg");

    // A download URL carries no key, so unlike a search it may be passed as an argument, here the
    // last one.
    const json argv = curl.calls().front()["argv"];
    EXPECT_EQ(argv.back(), url);
    EXPECT_EQ(argv.front(), "-q");  // ~/.curlrc is never read
    // 10485760 is 10 * 1024 * 1024, the same limit the next test meets from both sides.
    for (const char* a : {"--fail", "--max-filesize", "10485760", "=https", "--max-time"})
        EXPECT_NE(std::find(argv.begin(), argv.end(), a), argv.end()) << a;
}

TEST(StockFetch, TenMegabytesAndNotOneByteMore) {
    StandIn curl;
    TempVault vault;
    curl.routes({{"https://cdn.pixabay.com/exact", {{"body_hex", hex(jpeg_bytes(10, 10))}, {"size", 10485760}}},
                 {"https://cdn.pixabay.com/over", {{"body_hex", hex(jpeg_bytes(10, 10))}, {"size", 10485761}}},
                 {"https://cdn.pixabay.com/far-over", {{"body_hex", hex(jpeg_bytes(10, 10))}, {"size", 30000000}}}});
    auto exact =
        fetch_pixabay_image(vault.root, "https://cdn.pixabay.com/exact.jpg", "big", std::nullopt, curl.service);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->bytes, 10485760u);
    EXPECT_EQ(fs::file_size(vault.root / exact->path), 10485760u);
    // Being just over and far over must give the same sentence, whichever check notices it.
    for (const char* u : {"https://cdn.pixabay.com/over.jpg", "https://cdn.pixabay.com/far-over.jpg"}) {
        auto over = fetch_pixabay_image(vault.root, u, "bigger", std::nullopt, curl.service);
        ASSERT_FALSE(over) << u;
        EXPECT_EQ(over.error(), "downloaded image exceeds the 10 MB limit");
    }
    EXPECT_FALSE(fs::exists(vault.root / "attachments/stock/bigger.jpg"));
}

TEST(StockFetch, RedirectsStayOnTheImageHost) {
    StandIn curl;
    TempVault vault;
    const json jpeg{{"body_hex", hex(jpeg_bytes(4, 3))}};
    auto hop = [](const char* to) { return json{{"status", 302}, {"body", "moved"}, {"location", to}}; };
    // "back" leads to an address that would be accepted as a starting URL but not as a redirect
    // target, and "userinfo" has the right beginning but an @ further on. "loop" enters the image
    // host and then points at itself.
    curl.routes({{"https://pixabay.com/get/ok", hop("https://cdn.pixabay.com/one")},
                 {"https://cdn.pixabay.com/one", jpeg},
                 {"https://pixabay.com/get/away", hop("https://example.com/x.jpg")},
                 {"https://pixabay.com/get/userinfo", hop("https://cdn.pixabay.com/x@example.com/x.jpg")},
                 {"https://pixabay.com/get/back", hop("https://pixabay.com/get/ok")},
                 {"https://pixabay.com/get/loop", hop("https://cdn.pixabay.com/loop")},
                 {"https://cdn.pixabay.com/loop", hop("https://cdn.pixabay.com/loop")}});

    auto ok = fetch_pixabay_image(vault.root, "https://pixabay.com/get/ok.jpg", "ok", std::nullopt, curl.service);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(vault.read(ok->path), jpeg_bytes(4, 3));
    // One run for the starting address and one for its target.
    EXPECT_EQ(curl.calls().size(), 2u);
    EXPECT_EQ(curl.calls().back()["argv"].back(), "https://cdn.pixabay.com/one");

    struct Case {
        const char* url;
        const char* error;
        std::size_t calls;
    };
    // The first three stop after one run, because the target is refused before it is asked for.
    // The loop takes four: the first request and three redirects, after which the fourth answer is
    // yet another redirect.
    const Case cases[] = {
        {"https://pixabay.com/get/away.jpg",
         "could not download image: it redirects away from https://cdn.pixabay.com/", 1},
        {"https://pixabay.com/get/userinfo.jpg",
         "could not download image: it redirects away from https://cdn.pixabay.com/", 1},
        {"https://pixabay.com/get/back.jpg",
         "could not download image: it redirects away from https://cdn.pixabay.com/", 1},
        {"https://pixabay.com/get/loop.jpg", "could not download image: more than 3 redirects", 4},
    };
    for (const auto& c : cases) {
        // The record keeps growing over the rows, so each row counts only the runs it added.
        const std::size_t before = curl.calls().size();
        auto r = fetch_pixabay_image(vault.root, c.url, "refused", std::nullopt, curl.service);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(curl.calls().size() - before, c.calls) << c.url;
    }
    EXPECT_FALSE(fs::exists(vault.root / "attachments/stock/refused.jpg"));
}

TEST(StockFetch, RefusedUrlsAndUnfitDownloads) {
    StandIn curl;
    TempVault vault;
    // The GIF and WebP literals contain zero bytes, hence their explicit lengths of 10 and 16. The
    // PNG hex stops right after the height and describes an image of 2x3.
    curl.routes({{"https://cdn.pixabay.com/missing", {{"status", 404}}},
                 {"https://cdn.pixabay.com/empty", {{"body", ""}}},
                 {"https://cdn.pixabay.com/gif", {{"body_hex", hex(std::string("GIF89a\x01\0\x01\0", 10))}}},
                 {"https://cdn.pixabay.com/png", {{"body_hex", "89504e470d0a1a0a0000000d494844520000000200000003"}}},
                 {"https://cdn.pixabay.com/webp", {{"body_hex", hex(std::string("RIFF\x10\0\0\0WEBPVP8X", 16))}}}});
    struct Case {
        const char* url;
        std::string want;  // the saved path, or the error
    };
    // A GIF is refused although its header is well formed. The 16-byte WebP is too short to hold a
    // size and is saved all the same, so the kind is recognised from the signature alone. The 404
    // becomes curl's error 22 because downloads run with --fail.
    const Case cases[] = {
        {"https://cdn.pixabay.com/x@example.com/a.jpg", "invalid image URL"},
        {"https://example.com/a.jpg",
         "only https://pixabay.com/get/ and https://cdn.pixabay.com/ image URLs can be fetched"},
        {"https://cdn.pixabay.com/missing.jpg",
         "could not download image: curl: (22) The requested URL returned error: 404"},
        {"https://cdn.pixabay.com/empty.jpg", "downloaded image was empty"},
        {"https://cdn.pixabay.com/gif.jpg", "downloaded file is not a valid JPEG, PNG or WebP image"},
        {"https://cdn.pixabay.com/png", "attachments/stock/photo.png"},
        {"https://cdn.pixabay.com/webp", "attachments/stock/photo.webp"},
    };
    for (const auto& c : cases) {
        auto r = fetch_pixabay_image(vault.root, c.url, std::nullopt, std::nullopt, curl.service);
        EXPECT_EQ(r ? r->path : r.error(), c.want) << c.url;
    }
    EXPECT_EQ(curl.calls().size(), 5u);  // the refused addresses never reach curl
    auto png = fetch_pixabay_image(vault.root, "https://cdn.pixabay.com/png", std::nullopt, std::nullopt, curl.service);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->orientation, "portrait");
}

// Runs the tools in sequence on one vault. The steps build on each other: the final listing shows
// the file fetched before it, and the reports are compared in call order.
TEST(ImageTools, ReplyAndReport) {
    StandIn curl;
    set_stock_service(curl.service);
    curl.routes({{"https://pixabay.com/api/", StandIn::search_answer()},
                 {"https://cdn.pixabay.com/", {{"body_hex", hex(jpeg_bytes(900, 1000))}}}});
    Tools t;
    const std::string no_key =
        R"({"configured":false,"message":"No Pixabay API key is configured in Settings. Use vault images )"
        R"((list_vault_images) and bespoke inline SVGs instead.","photos":[]})";
    // A missing key is a normal reply with the flag false and a hint at other image sources, not
    // an error.
    EXPECT_EQ(t.call("search_stock_images", R"({"query":"sky"})"), (ToolReply{no_key, false}));
    // A key of only blanks counts as no key at all.
    t.key->set(" \t");
    EXPECT_EQ(t.call("search_stock_images", R"({"query":"sky"})"), (ToolReply{no_key, false}));
    EXPECT_TRUE(curl.calls().empty());

    t.key->set(kKey);
    EXPECT_EQ(
        t.call("search_stock_images", R"({"query":"sky tools","count":2,"orientation":null})"),
        (ToolReply{R"({"configured":true,"photos":[{"attribution":"Image by Ann on Pixabay",)"
                   R"("download_url":"https://pixabay.com/get/seven.jpg","height":900,"id":7,"image_type":"photo",)"
                   R"("orientation":"landscape","page_url":null,"photographer":"Ann","tags":"sky","width":1600}],)"
                   R"("provider":"pixabay"})",
                   false}));
    // The requested count of 2 is raised to the minimum of 3.
    EXPECT_NE(curl.calls().back()["stdin"].get<std::string>().find("&per_page=3\""), std::string::npos);
    EXPECT_EQ(t.call("search_stock_images", R"({"query":"  "})"), (ToolReply{"query cannot be empty", true}));

    EXPECT_EQ(
        t.call("fetch_stock_image",
               R"({"url":"https://cdn.pixabay.com/p.jpg","filename":"Cover","photographer":"Bo"})"),
        (ToolReply{
            R"({"path":"attachments/stock/cover.jpg","artifact_src":"../attachments/stock/cover.jpg",)"
            R"("width":900,"height":1000,"orientation":"portrait","bytes":23,"attribution":"Image by Bo on Pixabay"})",
            false}));
    EXPECT_EQ(
        t.call("fetch_stock_image", R"({"url":"https://example.com/p.jpg"})"),
        (ToolReply{"only https://pixabay.com/get/ and https://cdn.pixabay.com/ image URLs can be fetched", true}));

    // An argument the tool does not know is ignored, and it does not show up in the report either.
    EXPECT_EQ(t.call("list_vault_images", R"({"ignored":true})"),
              (ToolReply{R"([{"path":"attachments/stock/cover.jpg","artifact_src":"../attachments/stock/cover.jpg",)"
                         R"("width":900,"height":1000,"orientation":"portrait","bytes":23}])",
                         false}));

    std::string reports;
    for (const auto& [name, report] : t.reports) reports += name + " " + report.dump() + "\n";
    // Seven calls give seven reports, refused ones included. They hold just the query as typed or
    // the filename, null when omitted; URL, count, orientation and photographer are left out.
    EXPECT_EQ(reports,
              "mcp__vault__search_stock_images {\"query\":\"sky\"}\n"
              "mcp__vault__search_stock_images {\"query\":\"sky\"}\n"
              "mcp__vault__search_stock_images {\"query\":\"sky tools\"}\n"
              "mcp__vault__search_stock_images {\"query\":\"  \"}\n"
              "mcp__vault__fetch_stock_image {\"filename\":\"Cover\"}\n"
              "mcp__vault__fetch_stock_image {\"filename\":null}\n"
              "mcp__vault__list_vault_images {}\n");
}
