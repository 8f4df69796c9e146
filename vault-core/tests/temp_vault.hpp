#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

// A freshly created vault in a temp folder.
struct TempVault {
    test_support::TempDir tmp;
    std::filesystem::path root;
    std::optional<vault_core::vault::Vault> v;

    TempVault() {
        auto r = vault_core::vault::Vault::init(tmp.path() / "v", tmp.path() / "data");
        EXPECT_TRUE(r) << r.error().message();
        v.emplace(std::move(*r));
        root = v->root;
    }
    // Writes a file by hand, as an editor would, and lets the index see it.
    void put(const std::string& rel, const std::string& text) {
        test_support::write_file(root / rel, text);
        v->index.refresh(root, rel);
    }
    std::string read(const std::string& rel) const { return common::read_file(root / rel).value_or("<missing>"); }
    // How many events the log holds for one path.
    std::size_t events_for(const std::string& rel) const {
        std::size_t n = 0;
        auto all = v->events.read_all().value();
        for (const auto& e : all) n += e.path == rel;
        return n;
    }
};
