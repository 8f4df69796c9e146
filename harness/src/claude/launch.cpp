#include "harness/claude/launch.hpp"

#include "harness/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace harness::claude {

namespace fs = std::filesystem;

common::EnvList clean_env(const fs::path& program) {
    auto env = agent_env(program);
    env.emplace_back("CLAUDE_CODE_DISABLE_AUTO_MEMORY", "1");
    // Sub-agents otherwise run in the background: the agent would report the turn's result
    // before their work is done, and report a second result later with no request behind it.
    env.emplace_back("CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1");
    return env;
}

std::string mcp_config(const StartOptions& options) {
    common::json servers = common::json::object();
    for (const auto& [name, config] : options.mcp_servers) servers[name] = config;
    common::json root = common::json::object();
    root["mcpServers"] = servers;
    return common::dump_compact(root);
}

std::vector<std::string> args(const StartOptions& options, const fs::path& mcp_config_file) {
    std::vector<std::string> a = {"-p",
                                  "--input-format",
                                  "stream-json",
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--restricted",
                                  "--permission-mode",
                                  "dontAsk",
                                  "--strict-mcp-config",
                                  "--tools",
                                  "Read,Write,Edit,Glob,Grep,Bash,Agent",
                                  "--mcp-config",
                                  mcp_config_file.native(),
                                  "--settings",
                                  common::dump_compact(settings(options.cwd, options.hook_command))};
    if (options.system_prompt_file) {
        a.push_back("--append-system-prompt-file");
        a.push_back(options.system_prompt_file->native());
    }
    if (options.model) {
        a.push_back("--model");
        a.push_back(*options.model);
    }
    if (options.agents) {
        a.push_back("--agents");
        a.push_back(*options.agents);
    }
    return a;
}

namespace {

constexpr const char* kOffice[] = {"docx", "pptx", "pdf", "xlsx", "xlsm", "xlsb", "xls", "ods"};
constexpr const char* kTemplates[] = {"dotx", "potx", "xltx"};

// docx -> [dD][oO][cC][xX]
std::string any_case(std::string_view ext) {
    std::string r;
    for (char c : ext) r += fmt::format("[{}{}]", c, common::text::ascii_upper(c));
    return r;
}

std::vector<std::string> office_forms() {
    std::vector<std::string> r;
    for (const char* e : kOffice) {
        r.emplace_back(e);
        r.push_back(common::text::ascii_upper(e));
    }
    return r;
}

std::vector<std::string> all_forms() {
    auto r = office_forms();
    for (const char* e : kTemplates) {
        r.emplace_back(e);
        r.push_back(common::text::ascii_upper(e));
    }
    return r;
}

}  // namespace

common::json settings(const fs::path& vault, const std::optional<std::string>& hook) {
    const std::string v = common::utf8::lossy(vault.native());
    common::json allow = common::json::array(
        {"Read", "Glob", "Grep", fmt::format("Edit(/{}/**)", v), "mcp__vault__*", "Agent(artifact-designer)"});

    common::json deny = common::json::array();
    for (const char* t : {"Edit(/{}/.vault/**)", "Edit(/{}/.claude/**)", "Edit(/{}/exports/**)", "Edit(/{}/CLAUDE.md)"})
        deny.push_back(fmt::format(fmt::runtime(t), v));
    for (const auto& e : office_forms()) deny.push_back(fmt::format("Read(/{}/**/*.{})", v, e));
    for (const auto& e : all_forms()) deny.push_back(fmt::format("Edit(/{}/**/*.{})", v, e));
    for (const char* e : kOffice) deny.push_back(fmt::format("Read(/{}/**/*.{})", v, any_case(e)));
    for (const char* e : kOffice) deny.push_back(fmt::format("Edit(/{}/**/*.{})", v, any_case(e)));
    for (const char* e : kTemplates) deny.push_back(fmt::format("Edit(/{}/**/*.{})", v, any_case(e)));

    common::json deny_read = common::json::array();
    for (const auto& e : office_forms()) deny_read.push_back(fmt::format("{}/**/*.{}", v, e));
    common::json deny_write = common::json::array();
    for (const char* t : {"{}/.vault", "{}/.claude", "{}/exports", "{}/CLAUDE.md"})
        deny_write.push_back(fmt::format(fmt::runtime(t), v));
    for (const auto& e : all_forms()) deny_write.push_back(fmt::format("{}/**/*.{}", v, e));

    common::json s = common::json::object();
    if (hook) {
        common::json entry = {{"hooks", common::json::array({{{"command", *hook}, {"type", "command"}}})},
                              {"matcher", "Write|Edit|Bash"}};
        s["hooks"] = {{"PostToolUse", common::json::array({entry})}};
    }
    s["permissions"] = {{"allow", allow}, {"deny", deny}};
    s["sandbox"] = {
        {"allowUnsandboxedCommands", false},
        {"autoAllowBashIfSandboxed", true},
        {"enabled", true},
        {"failIfUnavailable", true},
        {"filesystem", {{"denyRead", deny_read}, {"denyWrite", deny_write}}},
        {"network", {{"allowedDomains", common::json::array()}, {"strictAllowlist", true}}},
    };
    return s;
}

Result<LaunchFiles> LaunchFiles::create(const StartOptions& options) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "lodex-claude-XXXXXX").native();
    if (!::mkdtemp(tmpl.data())) return std::unexpected(Error::io(std::error_code(errno, std::generic_category())));
    LaunchFiles files;
    files.dir_ = tmpl;  // mkdtemp makes it 0700

    // Created 0600 before a byte of the token is written.
    const fs::path file = files.mcp_config_file();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Error::io(std::error_code(errno, std::generic_category())));
    const std::string text = mcp_config(options);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(Error::io(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(Error::io(std::error_code(errno, std::generic_category())));
    return files;
}

LaunchFiles::LaunchFiles(LaunchFiles&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }

LaunchFiles& LaunchFiles::operator=(LaunchFiles&& o) noexcept {
    if (this != &o) {
        remove();
        dir_ = std::move(o.dir_);
        o.dir_.clear();
    }
    return *this;
}

LaunchFiles::~LaunchFiles() { remove(); }

void LaunchFiles::remove() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
}

}  // namespace harness::claude
