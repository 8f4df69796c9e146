#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "app_shell/shell.hpp"
#include "assets.hpp"

namespace app_shell {
namespace {

TEST(Startup, Options) {
    auto parse = [](std::vector<std::string> words) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        return parse_options(argv);
    };
    auto none = parse({"lodex"});
    EXPECT_FALSE(none.automation);
    EXPECT_FALSE(none.vault);
    auto both = parse({"lodex", "--automation", "--vault", "/tmp/My Vault"});
    EXPECT_TRUE(both.automation);
    EXPECT_EQ(both.vault, "/tmp/My Vault");
    EXPECT_EQ(parse({"lodex", "--vault", "notes"}).vault, (std::filesystem::current_path() / "notes").string());
    // A later launch's relative folder is its own current folder's.
    std::vector<std::string> later = {"lodex", "--vault", "notes"};
    std::vector<char*> later_argv;
    for (auto& w : later) later_argv.push_back(w.data());
    EXPECT_EQ(parse_options(later_argv, "/home/kim/work").vault, "/home/kim/work/notes");
    EXPECT_EQ(parse_options(later_argv, "/").vault, "/notes");
    // Anything else is ignored; a trailing --vault names nothing.
    auto other = parse({"lodex", "report.md", "--Automation", "-psn_0_1", "--vault"});
    EXPECT_FALSE(other.automation);
    EXPECT_FALSE(other.vault);
}

TEST(Startup, TheEmbeddedSite) {
    auto site = assets::Site::load(assets::embedded());
    ASSERT_TRUE(site) << site.error();
    for (const char* path : {"", "/", "/index.html"}) {
        const auto* page = site->find(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
        EXPECT_NE(page->body.find("<title>lodex</title>"), std::string::npos);
    }
    for (const char* path : {"/index.htm", "index.html", "/../index.html", "/assets/x.js"})
        EXPECT_FALSE(site->find(path)) << path;
}

TEST(Startup, TheWindowIcons) {
    std::vector<int> sizes;
    for (auto png : assets::window_icons()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        sizes.push_back(gdk_pixbuf_get_width(icon));
        g_object_unref(loader);
    }
    EXPECT_EQ(sizes, (std::vector<int>{32, 256}));
}

TEST(Startup, DamagedAssetsAreRefused) {
    const std::string page = "\x0f\x04\x80<p>hi</p>\x03";  // brotli of "<p>hi</p>"
    EXPECT_EQ(assets::decompress(page), "<p>hi</p>");
    EXPECT_FALSE(assets::decompress(page.substr(0, 5)));
    EXPECT_FALSE(assets::decompress("not brotli at all"));
    const assets::Embedded no_page[] = {{"/app.js", "text/javascript", page}};
    EXPECT_EQ(assets::Site::load(no_page).error(), "the web UI has no /index.html");
    const assets::Embedded broken[] = {{"/index.html", "text/html", "garbage"}};
    EXPECT_FALSE(assets::Site::load(broken));
}

}  // namespace
}  // namespace app_shell
