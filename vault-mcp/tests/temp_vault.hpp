#pragma once
#include <filesystem>
#include <string>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

// A fresh vault folder (with its `.vault`) per test, removed afterwards.
struct TempVault {
    test_support::TempDir dir;
    std::filesystem::path root = dir.path();
    TempVault() { std::filesystem::create_directories(root / ".vault"); }
    void write(const std::string& rel, const std::string& text) const { test_support::write_file(root / rel, text); }
    std::string read(const std::string& rel) const { return test_support::read_file(root / rel); }
};

// A fresh folder outside any vault, for what must never be written there; removed afterwards.
struct OutsideDir {
    test_support::TempDir dir;
    std::filesystem::path path = dir.path();
    bool empty() const { return std::filesystem::is_empty(path); }
};
