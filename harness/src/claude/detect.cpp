#include "harness/claude/detect.hpp"

#include <cstdlib>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "harness/claude/launch.hpp"
#include "harness/run.hpp"

namespace harness::claude {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> find_binaries(const fs::path& home) {
    return find_program({home / ".local/bin/claude", home / ".claude/local/claude",
                         fs::path("/opt/homebrew/bin/claude"), fs::path("/usr/local/bin/claude")},
                        "claude");
}

std::optional<Version> version(const fs::path& binary) {
    auto out = run(binary, {"--version"}, clean_env(binary), 10s);
    if (!out) return std::nullopt;
    return Version::parse(*out);
}

std::optional<AuthStatus> auth_status(const fs::path& binary) {
    auto out = run(binary, {"auth", "status"}, clean_env(binary), 10s);
    if (!out) return std::nullopt;
    auto v = common::parse(*out);
    if (!v) return std::nullopt;
    AuthStatus a;
    if (v->is_object()) {
        auto get = [&](const char* key) -> const common::json* {
            auto it = v->find(key);
            return it == v->end() ? nullptr : &*it;
        };
        if (auto* l = get("loggedIn"); l && l->is_boolean()) a.logged_in = l->get<bool>();
        if (auto* m = get("authMethod"); m && m->is_string()) a.auth_method = m->get<std::string>();
        if (auto* s = get("subscriptionType"); s && s->is_string()) a.subscription_type = s->get<std::string>();
    }
    return a;
}

HarnessStatus check(const std::vector<fs::path>& candidates) {
    HarnessStatus st;
    st.id = HarnessId::Claude;
    st.min_version = kMinVersion.text();
    const auto found = note_newest(st, candidates, [](const fs::path& p) { return version(p); });
    if (!found) return st;
    if (*found < kMinVersion) {
        st.problem = Problem::TooOld;
        return st;
    }
    st.auth = auth_status(*st.binary);
    if (!st.auth || !st.auth->logged_in) st.problem = Problem::NotSignedIn;
    return st;
}

HarnessStatus detect_status(const fs::path& home) {
    if (const char* bin = std::getenv("TARNWICK_CLAUDE_BIN")) return check({fs::path(bin)});
    return check(find_binaries(home));
}

Result<common::Child> login(const fs::path& binary) {
    common::Command cmd;
    cmd.program = binary;
    cmd.args = {"auth", "login"};
    cmd.env = clean_env(binary);
    auto child = common::Child::spawn(cmd, {});
    if (!child) return std::unexpected(Error::io(child.error()));
    return std::move(*child);
}

}  // namespace harness::claude
