/*
 * Checks how HTML artifacts are prepared: stamping and stripping the deck shell, turning image
 * references into data URIs, and removing what could run as script. Most tests walk a table of
 * inputs and print the input when a case fails. They compare whole output strings, so a stray
 * space or line break counts as a change. The deck tests build their expectations from the shared
 * `block`, and the tests that need files make them in a temporary folder of their own.
 */
#include "doc_export/artifact.hpp"
#include "doc_export/deck.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "html/deck_shell.hpp"
#include "html/image_refs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/image_path.hpp"

namespace fs = std::filesystem;
using namespace doc_export;

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Moves on by one character after a hit, so overlapping matches count as well: `aa` occurs twice
// in `aaa`.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::string block(deck_shell_block());

}  // namespace

// ---- deck shell -------------------------------------------------------------------------

TEST(DeckShell, BlockIsOneWellFormedUnit) {
    EXPECT_TRUE(block.starts_with(std::string(deck_shell_start) + "\n<style id=\"lodex-deck-shell-css\">"));
    EXPECT_TRUE(block.ends_with("</script>\n" + std::string(deck_shell_end)));
    // The style sheet and script must not end their own element early or hold a marker.
    EXPECT_EQ(count(block, "</style"), 1u);
    // An HTML parser ends a script at the first `</script`, even inside a string literal, and
    // would show the rest of the code as page text.
    EXPECT_EQ(count(block, "</script"), 1u);
    // The marker is cut off after the `v`, so a start marker of another version inside the block
    // would be counted too.
    EXPECT_EQ(count(block, "<!-- lodex:deck-shell v"), 1u);
    EXPECT_EQ(count(block, deck_shell_end), 1u);
    EXPECT_NE(block.find("</style>\n<script id=\"lodex-deck-shell-js\">"), std::string::npos);
}

TEST(DeckShell, DecidesWhichPagesAreDecks) {
    // A page with key handling of its own; the shell must not be added on top of it.
    const std::string nav = "<script>addEventListener('keydown', e => e.key === 'ArrowRight')</script>";
    struct Case {
        std::string html;
        bool stamped;
    };
    // `slide` must be a whole word of a quoted class value, in any case, so `slides`, `data-class`
    // and unquoted values don't count. A script that names ArrowRight or calls window.print rules
    // the page out, but the same word in plain text doesn't. A closed comment at the top saying
    // `format: deck` makes a page a deck even without slides and with its own key handling. After
    // other content, or left unclosed, that comment has no effect.
    const Case cases[] = {
        {"<section class=\"slide\">a</section>", true},
        {"<section class=\"title slide dark\">a</section>", true},
        {"<section\nclass='SLIDE'>a</section>", true},
        {"<section class= \"x slide\">a</section>", true},
        {"<section data-class=\"slide\">a</section>", false},
        {"<section class=slide>a</section>", false},
        {"<section class=\"slides\">a</section>", false},
        {"<p class=\"slide>a</p>", false},
        {"<p class=slide>a</p><p class=\"slide\">b</p>", true},
        {"<p>no slides here</p>", false},
        {"<section class=\"slide\">a</section>" + nav, false},
        {"<section class=\"slide\">a</section><script>window.print()</script>", false},
        {"<section class=\"slide\">ArrowRight is a key</section>", true},
        {"<!doctype html>\n<!--\ntitle: Q3\nFormat: \"Deck\"\n-->\n<div>a</div>" + nav, true},
        {"  <!-- format : 'deck' -->", true},
        {"<!-- format: decks -->", false},
        {"<p>x</p><!-- format: deck -->", false},
        {"<!-- format: deck", false},
    };
    for (const auto& c : cases) {
        const auto got = stamp_deck_shell(c.html);
        // An empty result means that the page needs no change, not that stamping failed.
        EXPECT_EQ(got.has_value(), c.stamped) << c.html;
        if (got) {
            EXPECT_EQ(count(*got, deck_shell_start), 1u) << c.html;
        }
    }
}

TEST(DeckShell, InsertsBeforeTheLastBodyOrHtmlEnd) {
    const std::string s = "<section class=\"slide\">a</section>";
    struct Case {
        std::string html;
        std::string expected;
    };
    // The end of the body is preferred to the end of the page, and the last one is taken, so a
    // `</body>` inside an earlier comment doesn't attract the block. Without either tag the block
    // goes at the end. A line break is put in front only if the text doesn't already end in one,
    // and there is one after the block in every case.
    const Case cases[] = {
        {"<body>" + s + "</BODY></html>", "<body>" + s + "\n" + block + "\n</BODY></html>"},
        {"<body>" + s + "\n</body><!-- </body> --></body>",
         "<body>" + s + "\n</body><!-- </body> -->\n" + block + "\n</body>"},
        {s + "\n</html>", s + "\n" + block + "\n</html>"},
        {s, s + "\n" + block + "\n"},
        {s + "\n", s + "\n" + block + "\n"},
    };
    // The fallback text makes a missing result show up as an ordinary mismatch, and the remaining
    // cases still run.
    for (const auto& c : cases) EXPECT_EQ(stamp_deck_shell(c.html).value_or("(none)"), c.expected) << c.html;
}

TEST(DeckShell, StampIsIdempotentAndRefreshesOtherBlocksInPlace) {
    const std::string page = "<html><body><div class=\"slide\">a</div></body></html>";
    const auto once = stamp_deck_shell(page);
    ASSERT_TRUE(once);
    // The block is already the current one, so a second stamp reports nothing to do.
    EXPECT_FALSE(stamp_deck_shell(*once));
    EXPECT_EQ(count(*once, deck_shell_start), 1u);

    // An older or edited block is replaced and nothing else moves, deck or not.
    for (const std::string& old :
         std::vector<std::string>{"<!-- lodex:deck-shell v0 -->\n<style>old</style>\n<!-- /lodex:deck-shell -->",
                                  block.substr(0, block.size() - 40) + "edited" + block.substr(block.size() - 40)}) {
        // Has no slide class: an existing block is refreshed even on a page that wouldn't get a
        // new one. The second old block is the current one with a word inserted 40 characters
        // before its end. The end marker, a line break and `</script>` take up 36 of these, so the
        // edit falls inside the script.
        const std::string before = "<p>not a deck</p>\n";
        // Holds a second end marker, which must survive: a block ends at the first end marker
        // after its start.
        const std::string after = "\n<!-- /lodex:deck-shell --></body>";
        EXPECT_EQ(stamp_deck_shell(before + old + after).value_or("(none)"), before + block + after);
    }

    // A start marker without an end marker is no block: a deck gets a whole one as well.
    const std::string broken = "<div class=\"slide\">a</div><!-- lodex:deck-shell v1 -->\n</body>";
    // The stray start marker stays where it is, and the whole block is added before `</body>`.
    const auto fixed = stamp_deck_shell(broken);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(*fixed, "<div class=\"slide\">a</div><!-- lodex:deck-shell v1 -->\n" + block + "\n</body>");
    // ...and the page between the stray marker and the block is never taken for block text.
    const std::string stray = "<!-- lodex:deck-shell v1 -->\n<div class=\"slide\">b</div>\n";
    // Two start markers come before one end marker here. The block begins at the nearer one, so it
    // counts as current; starting from the first would replace or strip slide `b` along with it.
    const auto again = stamp_deck_shell(stray + block + "\n</body>");
    EXPECT_FALSE(again);
    EXPECT_EQ(strip_deck_shell(stray + block + "\n</body>"), stray + "\n</body>");
}

TEST(DeckShell, StripRemovesTheBlockOnly) {
    const std::string page = "<html><body><div class=\"slide\">a</div></body></html>";
    const auto stamped = stamp_deck_shell(page);
    ASSERT_TRUE(stamped);
    // The line breaks that stamping put around the block stay, so stripping a stamped page doesn't
    // give back the exact text from before.
    EXPECT_EQ(strip_deck_shell(*stamped), "<html><body><div class=\"slide\">a</div>\n\n</body></html>");
    EXPECT_EQ(strip_deck_shell(page), page);
    // With no end marker nothing is cut, rather than everything up to the end of the page.
    const std::string open_only = "a<!-- lodex:deck-shell v1 -->b";
    EXPECT_EQ(strip_deck_shell(open_only), open_only);
}

TEST(DeckShell, StampsFilesInPlace) {
    TempDir tmp;
    const fs::path deck = tmp.path() / "deck.html";
    const std::string page = "<div class=\"slide\">a</div>\n</body>";
    write_file(deck, page);
    // True means that the file was rewritten, false that it was left alone; problems come back as
    // an error that starts with the path.
    EXPECT_EQ(stamp_deck_file(deck), true);
    EXPECT_EQ(read_file(deck), "<div class=\"slide\">a</div>\n" + block + "\n</body>");
    EXPECT_EQ(stamp_deck_file(deck), false);

    // A link is left alone, and so is the file it points at.
    const fs::path target = tmp.path() / "target.html";
    // The target is a deck and would be stamped if the link were followed, so an unchanged file
    // proves that it wasn't.
    write_file(target, page);
    fs::create_symlink(target, tmp.path() / "link.html");
    EXPECT_EQ(stamp_deck_file(tmp.path() / "link.html"), false);
    EXPECT_EQ(read_file(target), page);
    // Writing a new file over the path would have turned the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "link.html"));

    const fs::path missing = tmp.path() / "missing.html";
    EXPECT_EQ(stamp_deck_file(missing).error(), missing.string() + ": No such file or directory");

    const fs::path pipe = tmp.path() / "pipe.html";
    // Opening a pipe for reading normally waits for a writer, and none comes here. The file type
    // must be checked first, or the test would hang.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(stamp_deck_file(pipe).error(), pipe.string() + ": not a regular file");

    const fs::path latin1 = tmp.path() / "latin1.html";
    // The byte `\xe9` is an e with an acute accent in Latin-1 but isn't valid UTF-8 before `<`.
    // Such a file is refused and must keep its bytes.
    const std::string bad = "<div class=\"slide\">caf\xe9</div>";
    write_file(latin1, bad);
    const auto refused = stamp_deck_file(latin1);
    ASSERT_FALSE(refused);
    // Only the path in front is fixed; the wording of the reason may change.
    EXPECT_TRUE(refused.error().starts_with(latin1.string() + ": ")) << refused.error();
    EXPECT_EQ(read_file(latin1), bad);
}

// ---- images -----------------------------------------------------------------------------

TEST(ArtifactImages, FindsAttributesAndCalls) {
    struct Case {
        const char* text;
        std::optional<std::size_t> src;
        std::optional<std::size_t> url;
    };
    // The results are offsets of the name itself: `background:` is 11 characters long, so `URL` is
    // found at 11. Case doesn't matter, but something must follow the `=` or the bracket. A hyphen
    // in front makes `data-src` a different attribute, yet `-url(b)` still counts as a call. A
    // space before the bracket, as in `url (a)`, means no call.
    const Case cases[] = {
        {"src=a", 0, std::nullopt},
        {"<img SRC=\"a\">", 5, std::nullopt},
        {"<img data-src=\"a\" srcset=\"b\">", std::nullopt, std::nullopt},
        {"<img\tsrc=", std::nullopt, std::nullopt},
        {"url(a)", std::nullopt, 0},
        {"background:URL(a)", std::nullopt, 11},
        {"myurl(a) url(", std::nullopt, std::nullopt},
        {"x: url (a); -url(b)", std::nullopt, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_src_attr(c.text), c.src) << c.text;
        EXPECT_EQ(find_css_url(c.text), c.url) << c.text;
    }
}

TEST(ArtifactImages, ResolvesReferencesAgainstTheBaseFolder) {
    struct Case {
        const char* base;
        const char* ref;
        std::optional<std::string> path;
    };
    // Accepted paths lie below `attachments` or `brand` and are relative to the vault. `.` and
    // doubled slashes disappear, and surplus `..` steps stop at the top, so four of them from
    // `artifacts` still reach `attachments/a.png`. A leading slash doesn't lead back to the top:
    // it works with an empty base but not under `artifacts`. References with a scheme or a leading
    // `#` give nothing. A query stays part of the file name.
    const Case cases[] = {
        {"artifacts", "../attachments/a.png", "attachments/a.png"},
        {"artifacts/sub", "../../brand/./logo.svg", "brand/logo.svg"},
        {"", "attachments//a.png", "attachments/a.png"},
        {"artifacts", "/attachments/a.png", std::nullopt},
        {"", "/attachments/a.png", "attachments/a.png"},
        {"artifacts", "../../../../attachments/a.png", "attachments/a.png"},
        {"artifacts", "../notes/x.png", std::nullopt},
        {"artifacts", "../attachments", std::nullopt},
        {"artifacts", "https://example.com/attachments/a.png", std::nullopt},
        {"", "data:image/png;base64,AA", std::nullopt},
        {"", "#attachments/x", std::nullopt},
        {"artifacts", "../attachments/a.png?v=2", "attachments/a.png?v=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_image(c.base, c.ref), c.path) << c.base << " + " << c.ref;
}

TEST(ArtifactImages, DataUriMediaTypes) {
    // The type comes from the extension, in any case, and never from the content; unknown or
    // absent extensions fall back to a general binary type. Base64 pads to four characters, so the
    // two bytes of `hi` need one `=` and a single `x` needs two. Empty content leaves the part
    // after the comma empty.
    EXPECT_EQ(data_uri("attachments/a.PNG", "hi"), "data:image/png;base64,aGk=");
    EXPECT_EQ(data_uri("a.jpeg", ""), "data:image/jpeg;base64,");
    EXPECT_EQ(data_uri("a.jpg", "x"), "data:image/jpeg;base64,eA==");
    EXPECT_EQ(data_uri("a.gif", "x"), "data:image/gif;base64,eA==");
    EXPECT_EQ(data_uri("a.webp", "x"), "data:image/webp;base64,eA==");
    EXPECT_EQ(data_uri("brand/logo.svg", "x"), "data:image/svg+xml;base64,eA==");
    EXPECT_EQ(data_uri("a.bmp", "x"), "data:application/octet-stream;base64,eA==");
    EXPECT_EQ(data_uri("attachments/noext", "x"), "data:application/octet-stream;base64,eA==");
}

TEST(ArtifactImages, InlinesVaultImagesAndLeavesTheRest) {
    TempDir tmp;
    const fs::path vault = tmp.path() / "vault";
    // The contents are short words, not real pictures, which keeps the expected base64 readable
    // and shows that the bytes are passed on unchecked.
    write_file(vault / "attachments/a.png", "PNG");
    write_file(vault / "attachments/bg.jpg", "JPG");
    write_file(vault / "brand/logo.svg", "<svg/>");
    write_file(vault / "notes/x.png", "NOTE");
    write_file(tmp.path() / "outside/o.png", "OUT");
    // Both links sit in an allowed folder. The first even points at a file that may be inlined by
    // its own name, so the cases below show that being a link is enough to be passed over.
    fs::create_symlink(vault / "attachments/a.png", vault / "attachments/link.png");
    fs::create_directory_symlink(tmp.path() / "outside", vault / "attachments/ext");
    ASSERT_EQ(mkfifo((vault / "attachments/pipe.png").c_str(), 0600), 0);
    // Supplies the rule for which vault files may be read; `inline_images` gets the folder
    // `artifacts` separately and resolves references against it.
    const ImageResolver resolve = [&](std::string_view rel) { return vault_core::image_path(vault, rel); };

    // These are the base64 forms of `PNG`, `JPG` and `<svg/>`, the contents written above.
    const std::string png = "data:image/png;base64,UE5H";
    const std::string jpg = "data:image/jpeg;base64,SlBH";
    const std::string svg = "data:image/svg+xml;base64,PHN2Zy8+";
    struct Case {
        std::string html;
        std::string expected;
    };
    // A reference that can't be inlined leaves its text exactly as it was. A space after `=` is
    // accepted but one before it isn't, and a `src` value must be quoted, while `url()` also takes
    // a bare one. Spaces inside the brackets are dropped and the kind of quote is kept, so a
    // single-quoted `url()` still fits into a double-quoted style attribute. A quote or bracket
    // that never closes stops the replacement: in `src="a' src='...` the second `src` belongs to
    // the open value.
    const std::vector<Case> cases = {
        {R"(<img src="../attachments/a.png">)", "<img src=\"" + png + "\">"},
        {R"(<img src='../brand/logo.svg'>)", "<img src='" + svg + "'>"},
        {R"(<img src = "../attachments/a.png">)", R"(<img src = "../attachments/a.png">)"},
        {R"(<img src= "../attachments/a.png" alt=x>)", "<img src= \"" + png + "\" alt=x>"},
        {R"(<img src=../attachments/a.png>)", R"(<img src=../attachments/a.png>)"},
        {R"(<img src="../notes/x.png">)", R"(<img src="../notes/x.png">)"},
        {R"(<img src="https://example.com/a.png">)", R"(<img src="https://example.com/a.png">)"},
        {R"(<img src="data:image/png;base64,AA">)", R"(<img src="data:image/png;base64,AA">)"},
        {R"(<use src="#icon">)", R"(<use src="#icon">)"},
        {R"(<img src="../attachments/link.png">)", R"(<img src="../attachments/link.png">)"},
        {R"(<img src="../attachments/ext/o.png">)", R"(<img src="../attachments/ext/o.png">)"},
        {R"(<img src="../../outside/o.png">)", R"(<img src="../../outside/o.png">)"},
        {R"(<img src="../attachments/missing.png">)", R"(<img src="../attachments/missing.png">)"},
        {R"(<img src="../attachments/pipe.png">)", R"(<img src="../attachments/pipe.png">)"},
        {R"(<img src="../attachments/a.png?v=1">)", R"(<img src="../attachments/a.png?v=1">)"},
        {R"(<img data-src="../attachments/a.png">)", R"(<img data-src="../attachments/a.png">)"},
        {R"(<img src="../attachments/a.png)", R"(<img src="../attachments/a.png)"},
        {R"(<img src="a' src='../attachments/a.png'>)", R"(<img src="a' src='../attachments/a.png'>)"},
        {"div{background:url( '../attachments/bg.jpg' )}", "div{background:url('" + jpg + "')}"},
        {"div{background:url(\"../attachments/bg.jpg\")}", "div{background:url(\"" + jpg + "\")}"},
        {"div{background:url(../attachments/bg.jpg)}", "div{background:url(" + jpg + ")}"},
        {"div{background:myurl( '../attachments/bg.jpg' )}", "div{background:myurl( '../attachments/bg.jpg' )}"},
        {"div{background:url( 'https://x/y.png' )}", "div{background:url( 'https://x/y.png' )}"},
        {"div{background:url('../attachments/bg.jpg'", "div{background:url('../attachments/bg.jpg'"},
        {R"x(<div style="background:url('../attachments/bg.jpg')"><img src="../attachments/a.png"></div>)x",
         "<div style=\"background:url('" + jpg + "')\"><img src=\"" + png + "\"></div>"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_images(c.html, "artifacts", resolve), c.expected) << c.html;
}

// ---- scripts ----------------------------------------------------------------------------

TEST(ArtifactScripts, RemovesScriptElements) {
    struct Case {
        const char* html;
        const char* expected;
    };
    // The tag name must end at whitespace or `>`, with the form feed counting as whitespace, so
    // `<scripts` stays. An unclosed element takes the rest of the page with it, as in a browser,
    // but a bare `<script` without `>` never becomes a tag. In the `<scr<script>` case, removing
    // the inner element joins the halves into a new script, which must go too; a single pass over
    // the text would leave it behind.
    const Case cases[] = {
        {"a<SCRIPT SRC=\"x.js\"></SCRIPT>b", "ab"},
        {"a<script>if (1 < 2) go()</script>b<script\n>x</Script>c", "abc"},
        {"a<noscript>n</noscript>b", "ab"},  // shows nothing where scripts run
        {"<p>&lt;scripts</p><p><scripts are fun</p>", "<p>&lt;scripts</p><p><scripts are fun</p>"},
        {"a<script>x", "a"},
        {"a<script", "a<script"},
        {"a<script\f>x</script>b", "ab"},
        {"<scr<script></script>ipt>alert(1)</script>ok", "ok"},
        {"<svg><script>x</script><circle r=\"1\"/></svg>", "<svg><circle r=\"1\"/></svg>"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_scripts(c.html), c.expected) << c.html;
}

TEST(ArtifactScripts, DropsHandlersAndNeutralisesScriptUrls) {
    struct Case {
        const char* html;
        const char* expected;
    };
    // A dropped attribute leaves the space before it, hence `<img src=x >` and the double space
    // after `<body`. URLs are judged as a browser reads them: `&#x09;` is decoded to a tab, tabs
    // and leading spaces are ignored, and case doesn't matter. A script URL becomes `about:blank`,
    // while `srcdoc` and an animation's `values` list are dropped whole. Only real attributes
    // count, so `onclick=` in text, `data-on` and a `javascript:` further along in an https
    // address remain.
    const Case cases[] = {
        {"<img src=x onerror=\"alert(1)\">", "<img src=x >"},
        {"<body ONLOAD=go() class=a><p onclick='x()'>t</p></body>", "<body  class=a><p >t</p></body>"},
        {"<a onclick=a onclick=b>t</a>", "<a  >t</a>"},
        {"<a href=\"javascript:alert(1)\">t</a>", "<a href=\"about:blank\">t</a>"},
        {"<a href=' JaVa&#x09;Script:x'>t</a>", "<a href=\"about:blank\">t</a>"},
        {"<form action=javascript:go()><button formaction=\"javascript:x\">b</button></form>",
         "<form action=\"about:blank\"><button formaction=\"about:blank\">b</button></form>"},
        {"<svg><a xlink:href=\"javascript:x\"><set attributeName=\"href\" to=\"javascript:y\"/></a></svg>",
         "<svg><a xlink:href=\"about:blank\"><set attributeName=\"href\" to=\"about:blank\"/></a></svg>"},
        {"<iframe srcdoc=\"&lt;script&gt;x&lt;/script&gt;\"></iframe>", "<iframe ></iframe>"},
        {"<a href=\"https://example.com/javascript:x\" data-on=\"1\" title=\"online\">t</a>",
         "<a href=\"https://example.com/javascript:x\" data-on=\"1\" title=\"online\">t</a>"},
        {"<p>onclick=\"x\" javascript:y</p>", "<p>onclick=\"x\" javascript:y</p>"},
        {"<template><img src=x onerror=y></template>", "<template><img src=x ></template>"},
        // Where scripts run, noscript text ends at its first end tag, even inside an attribute.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>after",
         "<img src=x >\"></p></noscript>after"},
        {"<NoScript>a</noscript>b", "b"},
        // Plug-ins and data: documents load pages of their own.
        {"<object data=\"data:text/html;base64,PHNjcmlwdD4=\"></object>x", "x"},
        {"<embed src=\"data:text/html,x\">y", "y"},
        {"<iframe src=\" DATA:text/html,<script>x</script>\"></iframe>", "<iframe src=\"about:blank\"></iframe>"},
        {"<iframe src=\"https://example.com/a\"></iframe>", "<iframe src=\"https://example.com/a\"></iframe>"},
        // Every value of an animation's list counts.
        {"<svg><a><animate attributeName=\"href\" values=\"https://a;javascript:alert(1)\"/></a></svg>",
         "<svg><a><animate attributeName=\"href\" /></a></svg>"},
        {"<svg><animate values=\"0;1;0\"/></svg>", "<svg><animate values=\"0;1;0\"/></svg>"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_scripts(c.html), c.expected) << c.html;
}

TEST(ArtifactScripts, PagesNestedBeyondAnyRealOneAreRefused) {
    // Opens 20,000 elements and closes none, so each one lies inside the one before.
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>";
    // Returns nothing at all instead of a page that was only partly cleaned.
    EXPECT_EQ(strip_scripts(deep), "");
    // A proper slide comes first, so the error must be due to the depth and not to a lack of
    // slides.
    auto slides = html_slides("<section class=\"slide\"><h1>T</h1></section>" + deep);
    ASSERT_FALSE(slides);
    EXPECT_EQ(slides.error(), "this artifact nests its elements too deeply to export");
    // Siblings whose end tags are optional, void elements and raw text do not nest.
    std::string flat = "<ul>";
    // Each new `<li>` implicitly closes the paragraph and item before it. Counted as nested, the
    // 5,000 rounds would add up to 10,000 levels.
    for (int i = 0; i < 5000; ++i) flat += "<li>item<br><img src=x.png><p>para";
    // In the script and the comment the deep markup is only text, so its 20,000 tags must not
    // count towards the depth.
    flat += "</ul><script>" + deep + "</script><!-- " + deep + " -->";
    // The list and the comment come back character for character, and only the script between them
    // is gone.
    EXPECT_EQ(strip_scripts(flat), flat.substr(0, flat.find("<script>")) + "<!-- " + deep + " -->");
}
