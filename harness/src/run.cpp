#include "harness/run.hpp"

#include <cctype>
#include <cstdlib>

#include "common/utf8.hpp"

namespace harness {

std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const common::EnvList& env, std::chrono::seconds limit) {
    common::Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.env = env;
    cmd.inherit_env = env.empty();
    auto out =
        common::run(cmd, std::chrono::duration_cast<std::chrono::milliseconds>(limit), std::chrono::milliseconds(20));
    if (!out || out->timed_out || !out->status.success()) return std::nullopt;
    if (!common::utf8::valid(out->out)) return std::nullopt;
    return std::move(out->out);
}

common::EnvList agent_env(const std::filesystem::path& program) {
    common::EnvList env;
    for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "SHELL"}) {
        const char* v = std::getenv(name);
        if (v && common::utf8::valid(v)) env.emplace_back(name, v);
    }
    std::string path;
    if (program.has_parent_path()) {
        path = common::utf8::lossy(program.parent_path().native());
        path += ":";
    }
    path += "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    env.emplace_back("PATH", path);
    return env;
}

std::vector<std::filesystem::path> find_program(const std::vector<std::filesystem::path>& fixed,
                                                const std::string& name) {
    namespace fs = std::filesystem;
    auto names_file = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);  // follows links
    };
    std::vector<fs::path> found;
    for (const auto& p : fixed)
        if (names_file(p)) found.push_back(p);
    const char* shell = std::getenv("SHELL");
    if (shell && common::utf8::valid(shell)) {
        if (auto out = run(shell, {"-lc", "command -v " + name}, {}, std::chrono::seconds(3))) {
            std::string_view t = *out;
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
            fs::path p(t);
            if (!p.empty() && names_file(p)) {
                bool known = false;
                for (const auto& f : found)
                    if (f.compare(p) == 0) known = true;  // component-wise
                if (!known) found.push_back(p);
            }
        }
    }
    return found;
}

std::optional<std::pair<std::filesystem::path, Version>> newest(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<std::optional<Version>(const std::filesystem::path&)>& version_of) {
    std::optional<std::pair<std::filesystem::path, Version>> best;
    for (const auto& c : candidates) {
        auto v = version_of(c);
        if (v && (!best || *v >= best->second)) best.emplace(c, *v);
    }
    return best;
}

std::optional<Version> note_newest(
    HarnessStatus& status, const std::vector<std::filesystem::path>& candidates,
    const std::function<std::optional<Version>(const std::filesystem::path&)>& version_of) {
    auto best = newest(candidates, version_of);
    if (!best) {
        status.problem = Problem::NotFound;
        return std::nullopt;
    }
    status.binary = best->first;
    status.version = best->second.text();
    return best->second;
}

}  // namespace harness
