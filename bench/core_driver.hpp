/*
 * Runs a child process with its standard input and output on two pipes and talks to it in lines of
 * text. The constructor starts it and send writes requests, while next and until read through one
 * buffer that keeps what arrived beyond the last newline. A failure to start or write, or output
 * that ends before the awaited text, ends the whole program with status 1.
 */
#pragma once
// `lodex-dev core` driven line by line, as the window drives the core: requests written one a
// line, replies and events read as they come.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace bench {

class Core {
public:
    Core(const std::filesystem::path& lodex_dev, const std::filesystem::path& data) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // If the child kept its copy of in[1], it would never see end of input when the destructor
        // closes to_.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string exe = lodex_dev.string(), d = data.string();
        const char* args[] = {exe.c_str(), "core", "--data", d.c_str(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, const_cast<char**>(args), environ) != 0)
            fail("cannot start lodex-dev");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Closing to_ first tells the child to finish. Its output is then read to the end, since a
    // child blocked on a full pipe would never exit and waitpid would hang.
    ~Core() {
        ::close(to_);
        std::string line;
        while (next(line)) {
        }
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) fail("cannot write to lodex-dev");
    }
    // The next line of output; false at its end.
    bool next(std::string& line) {
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            char b[65536];
            ssize_t n = ::read(from_, b, sizeof b);
            // End of output and a read error look the same here, and an unfinished last line is
            // not returned.
            if (n <= 0) return false;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    // Lines read on the way, the matching one included, are consumed.
    void until(const std::string& needle) {
        std::string line;
        while (next(line))
            if (line.find(needle) != std::string::npos) return;
        fail("lodex-dev ended before " + needle);
    }

private:
    [[noreturn]] static void fail(const std::string& msg) {
        std::fprintf(stderr, "%s\n", msg.c_str());
        std::exit(1);
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

}  // namespace bench
