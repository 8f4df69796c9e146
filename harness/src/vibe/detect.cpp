#include "harness/vibe/detect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "harness/run.hpp"

extern char** environ;

namespace harness::vibe::detect {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the keychain tool's search and answers whether it lists an item and succeeds. Only the
// first byte of its output is ever taken (an item's header): the secret that follows is left
// unread in the pipe until the tool has ended, and then discarded with the pipe.
bool keychain_lists(const fs::path& tool, std::string_view service, std::string_view account) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string svc(service), acc(account), prog = tool.native();
    std::vector<char*> argv{const_cast<char*>(prog.c_str()),
                            const_cast<char*>("search"),
                            const_cast<char*>("service"),
                            const_cast<char*>(svc.c_str()),
                            const_cast<char*>("account"),
                            const_cast<char*>(acc.c_str()),
                            nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool listed = false, exited = false, failed = false;
    int status = 0;
    while (!exited) {
        if (!listed) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char c;
                if (::read(fds[0], &c, 1) == 1) listed = true;
            } else if (p.revents & (POLLHUP | POLLERR)) {
                std::this_thread::sleep_for(50ms);  // output ended; wait for the exit
            }
        } else {
            std::this_thread::sleep_for(50ms);
        }
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid)
            exited = true;
        else if (w < 0 && errno != EINTR)
            failed = true;  // an error while polling counts as no
        if (!exited && (failed || std::chrono::steady_clock::now() >= deadline)) break;
    }
    if (exited && !listed) {
        // It may have listed an item just before it ended.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(fds[0], &c, 1) == 1) listed = true;
    }
    ::close(fds[0]);
    if (!exited) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    return listed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool env_line_present(const fs::path& vibe_home, std::string_view name) {
    auto text = common::read_file(vibe_home / ".env");
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == '=') return true;
    }
    return false;
}

// Whether the endpoint's authority names a host and port that accept a TCP connection within
// 1.5 seconds. The connection is closed at once.
bool endpoint_listens(std::string_view api_base) {
    auto sep = api_base.find("://");
    if (sep == std::string_view::npos) return false;
    std::string_view auth = api_base.substr(sep + 3);
    auth = auth.substr(0, auth.find("://"));
    auth = auth.substr(0, auth.find('/'));

    std::string_view host, port;
    if (auth.starts_with('[')) {
        auto close = auth.find(']');
        if (close == std::string_view::npos || close + 1 >= auth.size() || auth[close + 1] != ':') return false;
        host = auth.substr(1, close - 1);
        port = auth.substr(close + 2);
    } else {
        auto colon = auth.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = auth.substr(0, colon);
        port = auth.substr(colon + 1);
    }
    unsigned short port_no = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_no);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return false;

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string h(host), p = std::to_string(port_no);
    if (::getaddrinfo(h.c_str(), p.c_str(), &hints, &res) != 0 || !res) return false;
    bool ok = false;
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
        if (r == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd pf{fd, POLLOUT, 0};
            if (::poll(&pf, 1, 1500) > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return ok;
}

}  // namespace

std::vector<fs::path> find_binaries(const fs::path& home) {
    return find_program({home / ".local/bin/vibe-acp", home / ".vibe/bin/vibe-acp",
                         fs::path("/opt/homebrew/bin/vibe-acp"), fs::path("/usr/local/bin/vibe-acp")},
                        "vibe-acp");
}

std::optional<fs::path> resolve_binary(const fs::path& home) {
    if (const char* bin = std::getenv("TARNWICK_VIBE_BIN")) return fs::path(bin);
    auto found = find_binaries(home);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<Version> version(const fs::path& program) {
    auto out = run(program, {"--version"}, clean_env(program), 10s);
    if (!out) return std::nullopt;
    auto digit = out->find_first_of("0123456789");
    if (digit == std::string::npos) return std::nullopt;
    return Version::parse(std::string_view(*out).substr(digit));
}

common::EnvList clean_env(const fs::path& program) { return agent_env(program); }

bool credential_present(std::string_view name, const fs::path& vibe_home, const fs::path& keychain_tool) {
    const std::string n(name);
    if (const char* v = std::getenv(n.c_str()); v && *v) return true;
    if (env_line_present(vibe_home, name)) return true;
    if (std::getenv("TARNWICK_NO_KEYRING")) return false;
    for (auto service : kKeychainServices)
        if (keychain_lists(keychain_tool, service, name)) return true;
    return false;
}

AuthStatus auth_status(const fs::path& home, const fs::path& keychain_tool) {
    const fs::path vh = vibe_home(home);
    AuthStatus st;
    if (credential_present("MISTRAL_API_KEY", vh, keychain_tool)) {
        st.logged_in = true;
        st.auth_method = "mistral_api_key";
        return st;
    }
    for (const auto& p : read_providers(vh)) {
        const bool ok = p.api_key_env_var.empty() ? endpoint_listens(p.api_base)
                                                  : credential_present(p.api_key_env_var, vh, keychain_tool);
        if (ok) {
            st.logged_in = true;
            st.auth_method = (p.api_key_env_var.empty() ? "local:" : "provider:") + p.name;
            return st;
        }
    }
    return st;
}

HarnessStatus detect_status(const fs::path& home) {
    HarnessStatus st;
    st.id = HarnessId::Mistral;
    st.min_version = kMinVersion.text();
    std::vector<fs::path> candidates;
    if (const char* bin = std::getenv("TARNWICK_VIBE_BIN"))
        candidates.emplace_back(bin);
    else
        candidates = find_binaries(home);

    const auto found = note_newest(st, candidates, [](const fs::path& p) { return version(p); });
    if (!found) return st;
    if (found->major < kMinVersion.major) {
        st.problem = Problem::TooOld;
        return st;
    }
    st.auth = auth_status(home);
    if (!st.auth->logged_in) st.problem = Problem::NotSignedIn;
    return st;
}

}  // namespace harness::vibe::detect
