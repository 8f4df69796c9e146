#pragma once
// Whole programs timed as a user meets them: wall time, CPU time (user + system) and peak
// memory of the child, from wait4. Shared by the benchmarks that compare with a peer program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Sample {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system
    double peak_mb = 0;
    bool ok = false;
    std::string out;  // standard output, when asked for
};

// Runs `argv` (looked up on PATH) with `env` put before this process's environment and gives its
// standard output (standard error is dropped). Not for measuring: see run().
inline Sample output(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The added variables first: a lookup takes the first of a name.
    std::vector<std::string> env_text(env.begin(), env.end());
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    Sample s;
    int out[2];
    if (::pipe(out) != 0) return s;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) s.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0) return s;
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// A program of this build tree, found from the benchmark's own place (build/<tree>/bench/).
inline std::filesystem::path built(const std::string& rel) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / rel;
}

// The small process (bench_launch) that starts measured programs: a child's peak memory would
// otherwise include the benchmark's own.
class Launcher {
public:
    static Launcher& get() {
        static Launcher l;
        return l;
    }
    Sample run(const std::vector<std::string>& argv) {
        Sample s;
        if (!in_ || !out_) return s;
        std::fprintf(in_, "%zu\n", argv.size());
        for (const auto& a : argv) {
            std::fprintf(in_, "%zu\n", a.size());
            std::fwrite(a.data(), 1, a.size(), in_);
        }
        std::fflush(in_);
        int code = 255;
        long kb = 0;
        if (std::fscanf(out_, "%d %lf %lf %ld", &code, &s.wall, &s.cpu, &kb) != 4) return s;
        s.peak_mb = static_cast<double>(kb) / 1024.0;
        s.ok = code == 0;
        return s;
    }

private:
    Launcher() {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        const std::string prog = built("bench/bench_launch").string();
        char* args[] = {const_cast<char*>(prog.c_str()), nullptr};
        pid_t pid;
        const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(to[0]);
        ::close(from[1]);
        if (rc != 0) {
            std::fprintf(stderr, "cannot start %s\n", prog.c_str());
            ::close(to[1]);
            ::close(from[0]);
            return;
        }
        in_ = ::fdopen(to[1], "w");
        out_ = ::fdopen(from[0], "r");
    }
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

// Runs `argv` (looked up on PATH, `env` added through env(1)) as a measured child; its output
// is dropped.
inline Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    if (env.empty()) return Launcher::get().run(argv);
    std::vector<std::string> full{"env"};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return Launcher::get().run(full);
}

// Two programs one after the other, as one sample: the times add up, the peak is the larger.
inline Sample then(const Sample& a, const Sample& b) {
    Sample s;
    s.wall = a.wall + b.wall;
    s.cpu = a.cpu + b.cpu;
    s.peak_mb = std::max(a.peak_mb, b.peak_mb);
    s.ok = a.ok && b.ok;
    s.out = a.out + b.out;
    return s;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Medians of each measure over several samples.
struct Medians {
    double wall = 0, cpu = 0, peak_mb = 0;
};
inline Medians medians(const std::vector<Sample>& samples) {
    std::vector<double> w, c, p;
    for (const auto& s : samples) {
        w.push_back(s.wall);
        c.push_back(s.cpu);
        p.push_back(s.peak_mb);
    }
    return {median(w), median(c), median(p)};
}

// The closing lines every benchmark prints: one ratio per case, ours against the peer.
struct Ratios {
    std::vector<std::string> lines;
    void add(const std::string& what, double ours, double theirs, const char* unit = "time") {
        char buf[256];
        std::snprintf(buf, sizeof buf, "  %-52s ours/peer %6.2f (%s)", what.c_str(), theirs > 0 ? ours / theirs : 0.0,
                      unit);
        lines.emplace_back(buf);
    }
    void print() const {
        std::printf("ratios (below 1: ours is smaller or faster):\n");
        for (const auto& l : lines) std::printf("%s\n", l.c_str());
        std::fflush(stdout);
    }
};

}  // namespace bench
