#pragma once
// Driving lodex-dev with the Claude Code stand-in as the agent: where both are built, a launcher
// for a scripted stand-in, and the JSON lines the tool prints.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "test_support/files.hpp"

inline const std::filesystem::path kLodexDev = std::filesystem::path(LODEX_BINARY_DIR) / "tools" / "dev" / "lodex-dev";
inline const std::filesystem::path kFakeClaude = std::filesystem::path(LODEX_BINARY_DIR) / "peers" / "fake-claude";

// Writes `scenario` to dir/scenario.json and an executable dir/claude that runs the stand-in
// with it; the launcher's path.
inline std::filesystem::path fake_claude_script(const std::filesystem::path& dir, const common::ojson& scenario) {
    test_support::write_file(dir / "scenario.json", scenario.dump());
    const std::filesystem::path script = dir / "claude";
    test_support::write_file(script, "#!/bin/sh\nexec '" + kFakeClaude.string() + "' --scenario '" +
                                         (dir / "scenario.json").string() + "' \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The tool's output line by line as JSON; a line that is not JSON fails the test.
inline std::vector<common::ojson> json_lines(const std::string& out) {
    std::vector<common::ojson> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        auto nl = out.find('\n', start);
        auto line = out.substr(start, nl - start);
        if (auto j = common::parse_ordered(line))
            lines.push_back(*j);
        else
            ADD_FAILURE() << "not JSON: " << line;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}
