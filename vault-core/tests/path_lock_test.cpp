/*
 * Checks that lock_vault creates no lock file through a `.vault` that is a link, yet does create
 * it in a real folder.
 */
#include "vault_core/path_lock.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(VaultLock, NeverMakesItsFileThroughALinkedFolder) {
    test_support::TempDir tmp;
    const auto root = tmp.path() / "v", outside = tmp.path() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / ".vault");
    {
        auto lock = vault_core::lock_vault(root);
        auto again = vault_core::lock_vault(root);  // the same thread may take it again
    }
    EXPECT_FALSE(fs::exists(outside / "write.lock"));

    const auto plain = tmp.path() / "w";
    // With a real folder the same call makes the file, so its absence above comes from the link.
    fs::create_directories(plain / ".vault");
    { auto lock = vault_core::lock_vault(plain); }
    EXPECT_TRUE(fs::exists(plain / ".vault" / "write.lock"));
}
