#pragma once
// Test helpers for Vibe's discovery, models and sign-in: a temporary home, files and scripts in
// it, stand-in programs, environment variables restored at the end of a test, and a loopback
// port to probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers.hpp"

namespace vibe_test {

namespace fs = std::filesystem;

// The temporary folder, files and stand-in agent of the other harness tests.
using harness_test::fake_vibe;
using harness_test::read_log;
using harness_test::TempDir;
using harness_test::write_text;
using test_support::read_file;

inline fs::path script(const fs::path& at, const std::string& body) {
    write_text(at, "#!/bin/sh\n" + body, fs::perms::owner_all);
    return at;
}

inline fs::path peer(const char* name) { return fs::path(LODEX_BINARY_DIR) / "peers" / name; }

// A curl at `at` that prints `fixture` (missing: fails as an unreachable host) and logs its
// arguments to `log`.
inline fs::path fake_curl(const fs::path& at, const fs::path& fixture, const fs::path& log) {
    return script(
        at, "exec '" + peer("fake-curl").string() + "' '" + fixture.string() + "' '" + log.string() + "' \"$@\"\n");
}

// Sets or clears variables for the length of a test, then puts back what was there.
class Env {
public:
    Env& set(const std::string& name, std::optional<std::string> value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        return *this;
    }
    ~Env() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary HOME with no Vibe home override, no Mistral key and no keychain: what Vibe finds
// there is what the test writes.
struct TempHome {
    TempDir dir;
    Env env;
    TempHome() {
        env.set("TARNWICK_NO_KEYRING", "1").set("VIBE_HOME", std::nullopt).set("MISTRAL_API_KEY", std::nullopt);
        env.set("HOME", dir.path().string());
    }
    fs::path vibe() const { return dir.path() / ".vibe"; }
};

// A loopback port that accepts connections while the object lives.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

}  // namespace vibe_test
