#pragma once
// Short-lived checks of agent programs: a child with a deadline whose standard output is wanted.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "harness/agent.hpp"

namespace harness {

// Runs the program to completion within `limit` and returns its standard output, unchanged.
// Nothing when it cannot start, exits unsuccessfully, outlives the limit (it is then killed) or
// prints text that is not UTF-8. An empty `env` means the application's own environment;
// otherwise the child gets exactly those pairs. Standard error is discarded.
std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const common::EnvList& env, std::chrono::seconds limit);

// The cleared environment of an agent child: HOME, USER, LOGNAME, TMPDIR, LANG and SHELL when
// set, and a fixed PATH led by the program's own folder.
common::EnvList agent_env(const std::filesystem::path& program);

// The agent program `name`: those of the fixed places that are files, then the file the user's
// login shell finds (`$SHELL -lc 'command -v NAME'`) when it is not among them.
std::vector<std::filesystem::path> find_program(const std::vector<std::filesystem::path>& fixed,
                                                const std::string& name);

// Of the candidates whose version can be read, the one with the highest version (the later one
// on a tie), with that version.
std::optional<std::pair<std::filesystem::path, Version>> newest(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<std::optional<Version>(const std::filesystem::path&)>& version_of);

// The newest candidate entered in `status` as its binary and version, and that version; with
// none whose version can be read, the problem NotFound and nothing.
std::optional<Version> note_newest(
    HarnessStatus& status, const std::vector<std::filesystem::path>& candidates,
    const std::function<std::optional<Version>(const std::filesystem::path&)>& version_of);

}  // namespace harness
