#pragma once
// How Claude Code is started: its cleared environment, its command line and its settings.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/process.hpp"
#include "harness/agent.hpp"

namespace harness::claude {

// HOME, USER, LOGNAME, TMPDIR, LANG and SHELL when set, a fixed PATH led by the program's
// folder, the switch that turns off the agent's own memory and the one that keeps sub-agents
// and other background work inside the turn that started them.
common::EnvList clean_env(const std::filesystem::path& program);

// The compact text of {"mcpServers": ...} for the options' servers.
std::string mcp_config(const StartOptions& options);

// The command line. The tool servers' configuration holds a bearer token, so it is passed as
// the path of a private file (see `LaunchFiles`) rather than inline, where any local user could
// read it.
std::vector<std::string> args(const StartOptions& options, const std::filesystem::path& mcp_config_file);

// The permission and sandbox settings confining the agent to the vault.
common::json settings(const std::filesystem::path& vault, const std::optional<std::string>& hook);

// A private folder (mode 0700) holding the tool servers' configuration file (mode 0600);
// removed when dropped or by `remove`.
class LaunchFiles {
public:
    static Result<LaunchFiles> create(const StartOptions& options);
    LaunchFiles(LaunchFiles&&) noexcept;
    LaunchFiles& operator=(LaunchFiles&&) noexcept;
    ~LaunchFiles();

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path mcp_config_file() const { return dir_ / "mcp.json"; }
    void remove();

private:
    LaunchFiles() = default;
    std::filesystem::path dir_;
};

}  // namespace harness::claude
