#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder per test, removed afterwards.
struct TempVault {
    std::filesystem::path root;
    TempVault() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vault-mcp-test-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(root / ".vault");
    }
    ~TempVault() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void write(const std::string& rel, const std::string& text) const {
        auto p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A fresh folder outside any vault, for what must never be written there; removed afterwards.
struct OutsideDir {
    std::filesystem::path path;
    OutsideDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vault-outside-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~OutsideDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    bool empty() const { return std::filesystem::is_empty(path); }
};
