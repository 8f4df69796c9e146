/*
 * Checks which relative paths image_path turns into a file to serve. A path has to pass two kinds
 * of test: its text must name something below attachments/ or brand/, and what is found on disk
 * must be a plain file that really lies in the vault. Accepted paths come back absolute and
 * resolved; refused ones carry the exact message that tells which test failed.
 */
#include "vault_core/image_path.hpp"

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

void touch(const fs::path& p) { test_support::write_file(p, "x"); }

}  // namespace

TEST(ImagePath, AcceptsOnlyPlainFilesUnderTheImageFolders) {
    TempDir tmp;
    const fs::path vault = tmp.path() / "vault";
    touch(vault / "attachments/a.png");
    touch(vault / "attachments/sub/b.jpg");
    touch(vault / "brand/logo.svg");
    touch(vault / "notes/x.png");
    touch(tmp.path() / "outside/c.png");
    fs::create_directory_symlink(tmp.path() / "outside", vault / "attachments/out");
    // The target is an accepted image in the same vault, yet the link is refused: being a link is
    // enough.
    fs::create_symlink(vault / "attachments/a.png", vault / "attachments/link.png");

    struct Case {
        const char* rel;
        const char* ok;     // expected path below the vault, or nullptr
        std::string error;  // expected error otherwise
    };
    // A "." is dropped, but ".." is refused before the disk is asked. attachmentsx shows that
    // whole folder names are compared, not prefixes. In out/c.png the file is a plain one and only
    // its folder is a link, so the resolved path has to be checked too.
    const Case cases[] = {
        {"attachments/a.png", "attachments/a.png", ""},
        {"attachments/./sub/b.jpg", "attachments/sub/b.jpg", ""},
        {"brand/logo.svg", "brand/logo.svg", ""},
        {"notes/x.png", nullptr, "not a vault image: notes/x.png"},
        {"attachments/../notes/x.png", nullptr, "not a vault image: attachments/../notes/x.png"},
        {"attachmentsx/a.png", nullptr, "not a vault image: attachmentsx/a.png"},
        {"/attachments/a.png", nullptr, "not a vault image: /attachments/a.png"},
        {"attachments/link.png", nullptr, "attachments/link.png is a symlink"},
        {"attachments/missing.png", nullptr, "attachments/missing.png: No such file or directory"},
        {"attachments/out/c.png", nullptr, "attachments/out/c.png escapes the vault"},
    };
    for (const auto& c : cases) {
        auto got = vault_core::image_path(vault, c.rel);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error();
            // The expected path is resolved as well, since the temporary folder may itself be
            // reached through a link.
            EXPECT_EQ(*got, fs::canonical(vault / c.ok)) << c.rel;
            EXPECT_TRUE(got->is_absolute()) << c.rel;
        } else {
            ASSERT_FALSE(got.has_value()) << c.rel;
            EXPECT_EQ(got.error(), c.error) << c.rel;
        }
    }
}

TEST(ImagePath, RootReachedThroughASymbolicLinkStillCounts) {
    TempDir tmp;
    touch(tmp.path() / "real/attachments/a.png");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "alias");
    // The root must be resolved like the file: compared with the unresolved alias, a path under
    // real/ would seem to leave the vault.
    auto got = vault_core::image_path(tmp.path() / "alias", "attachments/a.png");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, fs::canonical(tmp.path() / "real/attachments/a.png"));
}
