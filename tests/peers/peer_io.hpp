// What the line-speaking stand-ins share: their scenario file, their log of what they received,
// JSON lines on the standard streams, and the stderr lines they write on the way out.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace peer {

using json = nlohmann::json;

// The scenario file as a JSON object; an empty object when it is missing or not an object.
inline json load_scenario(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    json s = json::parse(ss.str(), nullptr, false);
    return s.is_object() ? s : json::object();
}

// The scenario's "log" file; empty: nothing is logged.
inline std::string log_path;

// Appends one JSON line to the log, so a test can see what the stand-in received.
inline void log(const json& entry) {
    if (log_path.empty()) return;
    std::ofstream f(log_path, std::ios::app);
    f << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// One JSON line on standard output, written at once (no stdio buffer to lose on exit).
inline void emit(const json& line) {
    std::string s = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    (void)!::write(1, s.data(), s.size());
}

// Writes "stderr line 1" .. "stderr line N" and exits with `code`.
[[noreturn]] inline void exit_after_stderr_lines(int code, long lines) {
    for (long i = 1; i <= lines; ++i) {
        std::string s = "stderr line " + std::to_string(i) + "\n";
        (void)!::write(2, s.data(), s.size());
    }
    std::exit(code);
}

// Standard input a line at a time; the end of input is logged as {"eof": true}.
class StdinLines {
public:
    // One line, waiting at most `timeout_ms` (-1: forever); a last line without its newline
    // counts. Nothing at the end of input or on timeout.
    std::optional<std::string> read_line(int timeout_ms) {
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            if (ended_) return std::nullopt;
            pollfd p{0, POLLIN, 0};
            int r = ::poll(&p, 1, timeout_ms);
            if (r == 0) return std::nullopt;
            if (r < 0) continue;
            char chunk[8192];
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                ended_ = true;
                log({{"eof", true}});
                if (!buf_.empty()) {
                    std::string line = std::move(buf_);
                    buf_.clear();
                    return line;
                }
                return std::nullopt;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool ended() const { return ended_; }

private:
    std::string buf_;
    bool ended_ = false;
};

}  // namespace peer
