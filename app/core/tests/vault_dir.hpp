/*
 * Lays out a temporary vault folder and a neighbour beside it, and reads, writes and checks files
 * by paths relative to the vault root.
 */
#pragma once
#include <filesystem>
#include <string>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

// A folder standing in for a vault, with a sibling folder outside it.
struct VaultDir {
    test_support::TempDir tmp;
    std::filesystem::path root;
    std::filesystem::path outside;

    VaultDir() {
        // Resolved first, so paths compared with the root do not differ by a link in the temporary
        // folder's own path.
        root = std::filesystem::canonical(tmp.path()) / "vault";
        outside = std::filesystem::canonical(tmp.path()) / "outside";
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(outside);
    }
    void put(const std::string& rel, const std::string& text) const { test_support::write_file(root / rel, text); }
    // The marker tells a file that cannot be read from an empty one.
    std::string read(const std::string& rel) const { return common::read_file(root / rel).value_or("<missing>"); }
    bool exists(const std::string& rel) const {
        std::error_code ec;
        // Looks at the link itself, so a dangling link still exists.
        return std::filesystem::exists(std::filesystem::symlink_status(root / rel, ec));
    }
};
