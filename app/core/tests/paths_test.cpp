/*
 * Checks which paths the application accepts, from the text alone to the real file behind it.
 * Relative paths are first judged as text, then resolved on disk through symbolic links, with a
 * callback deciding by file type; artifacts have a narrower rule of folder and extension on top.
 * The tests are mostly tables that pin exact results and error texts, so rewording a message means
 * changing the tables too. Those that need files build a fresh vault with a sibling folder outside
 * it.
 */
#include "app_core/paths.hpp"

#include <gtest/gtest.h>

#include "vault_dir.hpp"

using namespace app_core;

TEST(Paths, SafeRel) {
    struct Case {
        const char* rel;
        bool ok;
    };
    // Any ".." component is refused, even in "a/..", which would not leave the vault, while "a..b"
    // is an ordinary name. The empty path is accepted, and accepted paths come back as written,
    // with "./" kept.
    const Case cases[] = {{"notes/a.md", true},   {"./a/./b.md", true}, {"", true},           {"a..b/c.md", true},
                          {"/etc/passwd", false}, {"../a.md", false},   {"a/../../b", false}, {"a/..", false}};
    for (const auto& c : cases) {
        auto r = safe_rel(c.rel);
        EXPECT_EQ(r.has_value(), c.ok) << c.rel;
        if (r)
            EXPECT_EQ(r->string(), c.rel);
        else
            EXPECT_EQ(r.error(), std::string("not a vault path: ") + c.rel);
    }
}

TEST(Paths, ResolveInVault) {
    VaultDir v;
    v.put("notes/a.md", "a");
    v.put("notes/deck.pptx", "p");
    v.put("notes/archive.zip", "z");
    // Lands in the folder next to the vault, as the target for the links that lead out.
    v.put("../outside/secret.md", "s");
    std::filesystem::create_symlink(v.outside / "secret.md", v.root / "leak.md");
    std::filesystem::create_symlink(v.root / "notes/a.md", v.root / "alias.md");
    std::filesystem::create_symlink(v.outside, v.root / "linked");
    std::filesystem::create_directories(v.root / "folder");

    const std::string refused = " can't be opened from here. Open it from the vault folder instead.";
    struct Case {
        std::string rel;
        std::string result;  // the real path below the temp folder, or the error
    };
    // A link that stays inside gives its target's real path; one that leaves, a folder and an
    // unsupported type share one refusal, and a missing file gives the system's error. The last
    // row needs explicit lengths because a plain literal would stop at the embedded NUL: 16 is the
    // 15 written characters plus the literal's terminator, and 34 adds the 18 of the message
    // prefix.
    const Case cases[] = {
        {"notes/a.md", "vault/notes/a.md"},
        {"./notes//a.md", "vault/notes/a.md"},
        {"alias.md", "vault/notes/a.md"},
        {"notes/DECK.pptx", "notes/DECK.pptx: No such file or directory"},
        {"notes/deck.pptx", "vault/notes/deck.pptx"},
        {"notes/archive.zip", "notes/archive.zip" + refused},
        {"leak.md", "leak.md" + refused},
        {"linked/secret.md", "linked/secret.md" + refused},
        {"folder", "folder" + refused},
        {"../outside/secret.md", "not a vault path: ../outside/secret.md"},
        {v.outside.string() + "/secret.md", "not a vault path: " + v.outside.string() + "/secret.md"},
        {"missing.md", "missing.md: No such file or directory"},
        {std::string("notes/a.md\0.png", 16), std::string("not a vault path: notes/a.md\0.png", 34)},
    };
    for (const auto& c : cases) {
        auto r = resolve_in_vault(v.root, c.rel, [](std::string_view p) { return openable(p); });
        // Taking the path relative to the vault's parent removes the random temp folder, so one
        // string column can hold either a result or an error.
        const std::string got = r ? r->lexically_relative(v.root.parent_path()).string() : r.error();
        EXPECT_EQ(got, c.result) << c.rel;
    }
}

TEST(Paths, OpenableAndImageTypes) {
    struct Case {
        const char* path;
        bool openable;
        const char* type;  // nullptr: none
    };
    // The two answers are independent: avif has an image type but isn't openable, heic is the
    // reverse. Case is ignored and the last extension counts, so "a.tar.md" is openable. A name
    // that only starts with a dot, a trailing dot, or a dot in a folder name gives no extension.
    const Case cases[] = {
        {"deck.PPTX", true, nullptr}, {"photo.JPEG", true, "image/jpeg"},  {"a/b.jpg", true, "image/jpeg"},
        {"scan.heic", true, nullptr}, {"logo.svg", true, "image/svg+xml"}, {"x.avif", false, "image/avif"},
        {"p.png", true, "image/png"}, {"a.gif", true, "image/gif"},        {"w.webp", true, "image/webp"},
        {".md", false, nullptr},      {"dir/.png", false, nullptr},        {"archive.zip", false, nullptr},
        {"README", false, nullptr},   {"v1.2/README", false, nullptr},     {"a.tar.md", true, nullptr},
        {"a.\xFF", false, nullptr},   {"notes.", false, nullptr},          {"Numbers.numbers", true, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openable(c.path), c.openable) << c.path;
        auto t = image_type(c.path);
        EXPECT_EQ(t ? std::string(*t) : "none", c.type ? c.type : "none") << c.path;
    }
}

TEST(Paths, ArtifactReal) {
    VaultDir v;
    v.put("artifacts/deck.html", "<html>");
    v.put("artifacts/old.htm", "<html>");
    v.put("deliverables/r.html", "<html>");
    v.put("notes/a.md", "a");
    // The link's name ends in .html but its target is a Markdown file inside the vault, so passing
    // the name check must not be enough.
    std::filesystem::create_symlink(v.root / "notes/a.md", v.root / "artifacts/md.html");
    v.put("../outside/x.html", "<html>");
    std::filesystem::create_symlink(v.outside / "x.html", v.root / "artifacts/out.html");

    auto ok = artifact_real(v.root, "artifacts/deck.html");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->root, v.root);
    EXPECT_EQ(ok->rel, "artifacts/deck.html");
    EXPECT_EQ(ok->real, v.root / "artifacts/deck.html");

    const std::string refused = " can't be opened from here. Open it from the vault folder instead.";
    struct Case {
        const char* rel;
        std::string error;
    };
    // The folder name is case-sensitive and only .html counts, not .htm. A path with ".." gets the
    // vault-path error although it starts with artifacts/, and a missing file passes the name rule
    // and fails on disk.
    const Case cases[] = {
        {"artifacts/old.htm", "not an artifact: artifacts/old.htm"},
        {"deliverables/r.html", "not an artifact: deliverables/r.html"},
        {"Artifacts/deck.html", "not an artifact: Artifacts/deck.html"},
        {"artifacts/../deliverables/r.html", "not a vault path: artifacts/../deliverables/r.html"},
        {"/artifacts/deck.html", "not a vault path: /artifacts/deck.html"},
        {"artifacts/missing.html", "artifacts/missing.html: No such file or directory"},
        {"artifacts/md.html", std::string("artifacts/md.html") + refused},
        {"artifacts/out.html", std::string("artifacts/out.html") + refused},
    };
    for (const auto& c : cases) {
        auto r = artifact_real(v.root, c.rel);
        // Stops here on an unexpected success, since error() may not be read from a result that
        // holds a value.
        ASSERT_FALSE(r) << c.rel;
        EXPECT_EQ(r.error(), c.error) << c.rel;
    }
}
