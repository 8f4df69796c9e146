#pragma once
// Test helpers: a temporary folder, and wrapper scripts that start a stand-in agent with a
// scenario file (sessions clear the environment, so the scenario travels as an argument).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace harness_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline fs::path fake_claude_bin() { return fs::path(LODEX_BINARY_DIR) / "peers" / "fake-claude"; }

// Written with `mode` as its permissions (the agents' own files are private by default).
inline void write_text(const fs::path& p, const std::string& text,
                       fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    test_support::write_file(p, text);
    fs::permissions(p, mode);
}

// A script at `at` that runs the stand-in `peer` with `scenario` (written beside it).
inline fs::path peer_script(const fs::path& at, const fs::path& peer, const nlohmann::json& scenario) {
    const fs::path sc = at.string() + ".scenario.json";
    write_text(sc, scenario.dump());
    write_text(at, "#!/bin/sh\nexec '" + peer.string() + "' --scenario '" + sc.string() + "' \"$@\"\n",
               fs::perms::owner_all);
    return at;
}

inline fs::path fake_claude(const fs::path& at, const nlohmann::json& scenario) {
    return peer_script(at, fake_claude_bin(), scenario);
}

inline fs::path fake_vibe(const fs::path& at, const nlohmann::json& scenario) {
    return peer_script(at, fs::path(LODEX_BINARY_DIR) / "peers" / "fake-vibe-acp", scenario);
}

inline std::vector<nlohmann::json> read_log(const fs::path& p) {
    std::vector<nlohmann::json> lines;
    std::ifstream f(p);
    for (std::string line; std::getline(f, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

}  // namespace harness_test
