/*
 * Covers what start-up relies on before a window is shown: reading the command line, turning the
 * folder after --vault into one that can be opened, and unpacking the embedded pages and icons.
 * Folder checks run against a temporary directory, and the asset tests use both the built-in data
 * and small damaged samples.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app_shell/shell.hpp"
#include "assets.hpp"
#include "test_support/temp_dir.hpp"

namespace app_shell {
namespace {

// The pointers lead into the strings of `words`, which must outlive the result and stay unchanged.
// No null pointer ends the list, unlike main's argv, so its size has to be used.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    return argv;
}

TEST(Startup, Options) {
    auto parse = [](std::vector<std::string> words, std::filesystem::path cwd = "/home/kim/work") {
        return parse_options(argv_of(words), cwd);
    };
    auto none = parse({"lodex"});
    EXPECT_FALSE(none.automation);
    EXPECT_FALSE(none.vault);
    auto both = parse({"lodex", "--automation", "--vault", "/tmp/My Vault"});
    EXPECT_TRUE(both.automation);
    EXPECT_EQ(both.vault, "/tmp/My Vault");
    // A relative folder is the launching process's current folder's; without one it stays
    // relative. An empty or trailing --vault names no folder, and is kept to be refused.
    struct Case {
        std::vector<std::string> words;
        std::filesystem::path cwd;
        std::optional<std::string> vault;
    };
    // "../notes/" from /home/kim/work becomes /home/kim/notes/: the dots are resolved and the
    // trailing slash stays. An empty string differs from no value, which means --vault wasn't
    // given at all.
    const Case cases[] = {
        {{"lodex", "--vault", "notes"}, "/home/kim/work", "/home/kim/work/notes"},
        {{"lodex", "--vault", "../notes/"}, "/home/kim/work", "/home/kim/notes/"},
        {{"lodex", "--vault", "notes"}, "/", "/notes"},
        {{"lodex", "--vault", "notes"}, "", "notes"},
        {{"lodex", "--vault", ""}, "/home/kim/work", ""},
        {{"lodex", "report.md", "--vault"}, "/home/kim/work", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.words, c.cwd).vault, c.vault) << testing::PrintToString(c.words);
    auto other = parse({"lodex", "report.md", "--Automation", "-psn_0_1"});
    EXPECT_FALSE(other.automation);
    EXPECT_FALSE(other.vault);
}

// A later launch hands over its arguments with the folder already resolved where it started.
TEST(Startup, HandedOverArgumentsCarryResolvedFolders) {
    // Each --vault is resolved, not just one of them, and the list keeps its length: the empty
    // folder and the trailing flag pass through for the receiver to judge.
    std::vector<std::string> words = {"lodex", "--vault", "Work", "--vault", "", "x", "--vault"};
    EXPECT_EQ(resolved_arguments(argv_of(words), "/home/kim"),
              (std::vector<std::string>{"lodex", "--vault", "/home/kim/Work", "--vault", "", "x", "--vault"}));
}

// A launch opens a folder that is there, never one it would create.
TEST(Startup, LaunchFolders) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "Work");
    std::filesystem::create_directory_symlink(dir.path() / "Work", dir.path() / "link");
    std::ofstream(dir.path() / "notes.md") << "# notes\n";
    // The expected path is canonical because the temporary directory may itself lie behind a
    // symbolic link. The link and the trailing slash below must give this same path.
    const auto work = std::filesystem::canonical(dir.path() / "Work").string();
    struct Case {
        std::string given;
        std::expected<std::string, std::string> want;
    };
    // A path that is still relative is refused even though the test directory has a "Work", since
    // parsing leaves it relative only when the current folder is unknown. "notes.md/x" goes
    // through a file, which counts as not found.
    const Case cases[] = {
        {(dir.path() / "Work").string(), work},
        {(dir.path() / "link").string(), work},
        {(dir.path() / "Work/").string(), work},
        {"", std::unexpected("No folder was named after --vault.")},
        {"Work", std::unexpected("The folder after --vault could not be found from where lodex started.")},
        {(dir.path() / "Wrok").string(), std::unexpected("There is no such folder.")},
        {(dir.path() / "notes.md/x").string(), std::unexpected("There is no such folder.")},
        {(dir.path() / "notes.md").string(), std::unexpected("That is not a folder.")},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_folder(c.given), c.want) << c.given;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Wrok"));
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
    // Lookup takes the path literally: the leading slash is required, dots aren't resolved, and an
    // unknown path doesn't fall back to the index page.
    for (const char* path : {"/index.htm", "index.html", "/../index.html", "/assets/x.js"})
        EXPECT_FALSE(site->find(path)) << path;
}

TEST(Startup, TheWindowIcons) {
    std::vector<int> sizes;
    for (auto png : assets::window_icons()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
        // Closing tells the loader that no more data follows, so an incomplete image fails here.
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        // The loader owns this pixbuf, so it is read before the loader is released.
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
    // Five bytes end the stream partway; the result must be a failure, not the part decoded so
    // far.
    EXPECT_FALSE(assets::decompress(page.substr(0, 5)));
    EXPECT_FALSE(assets::decompress("not brotli at all"));
    // The body here is sound, so only the missing index page can cause the error.
    const assets::Embedded no_page[] = {{"/app.js", "text/javascript", page}};
    EXPECT_EQ(assets::Site::load(no_page).error(), "the web UI has no /index.html");
    // The index page exists but doesn't decompress, and loading itself has to fail rather than a
    // later lookup.
    const assets::Embedded broken[] = {{"/index.html", "text/html", "garbage"}};
    EXPECT_FALSE(assets::Site::load(broken));
}

}  // namespace
}  // namespace app_shell
