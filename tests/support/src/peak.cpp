/*
 * Forks a child that does the work and sends one message through a pipe: its peak in whole
 * megabytes, a newline, then the report text. The parent reads until the pipe closes or the
 * deadline passes, then reaps the child and turns its exit status and the message into a PeakRun.
 */
#include "test_support/peak.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace test_support {

namespace {

std::uint64_t vm_hwm_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        // A write cut short by a signal is tried again; other failures give up quietly, and the
        // parent then works with what arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool peak_measurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

std::string PeakRun::describe() const {
    if (!finished) return signal ? "ended by signal " + std::to_string(signal) : std::string("did not finish in time");
    return "exit " + std::to_string(exit_code) + ", peak " + std::to_string(peak_mb) + " MB: " + out;
}

PeakRun run_measured(const std::function<int(std::string& report)>& work, std::uint64_t address_cap_mb,
                     std::chrono::seconds deadline) {
    PeakRun run;
    int fds[2];
    // Close-on-exec keeps a program started by the work from holding the write end open, which
    // would delay the parent's end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    // Flushed before the fork, so the child doesn't inherit buffered text that it could print a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (peak_measurable()) {
            struct rlimit lim {
                // Megabytes to bytes: the default 4096 << 20 is 4 GiB, set as both the soft and
                // the hard limit.
                address_cap_mb << 20, address_cap_mb << 20
            };
            ::setrlimit(RLIMIT_AS, &lim);
        }
        // The peak counts from here, not from what the test process had touched before.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        std::string report;
        // Stays 1 when the work throws, as the assignment below is then skipped.
        int code = 1;
        try {
            code = work(report);
        } catch (const std::exception& e) {
            report += std::string("threw: ") + e.what();
        }
        write_all(fds[1], std::to_string(vm_hwm_kb() / 1024) + "\n" + report);
        ::_exit(code);
    }
    ::close(fds[1]);
    // The pipe is drained before waitpid: a child with a report larger than the pipe's buffer
    // would block in write and not exit.
    std::string got;
    const auto until = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out goes round again, and the check at the top ends the loop.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Returned with `signal` still 0, so describe() says the work ran out of time rather than
    // naming the SIGKILL sent above.
    if (timed_out) return run;
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        return run;
    }
    run.finished = WIFEXITED(status);
    run.exit_code = WEXITSTATUS(status);
    const auto nl = got.find('\n');
    // An exit without the peak line means the child left before reporting, for instance because
    // the work itself called exit.
    if (nl == std::string::npos) {
        run.finished = false;
        return run;
    }
    run.peak_mb = std::strtoull(got.substr(0, nl).c_str(), nullptr, 10);
    run.out = got.substr(nl + 1);
    return run;
}

}  // namespace test_support
