// Times the snapshot store against the git command line on vaults as users have them (notes with
// front matter, PDFs, pictures, CSVs; see trees.hpp), git with its default settings (threads
// included):
//   - in one process: worktree_tree + commit, against git add -A, write-tree, commit-tree and
//     update-ref into a bare repository with its own index file;
//   - in a new process each time, as every application start and vault open pays it: a fresh
//     `lodex-dev snapshot` against `git status` on an unchanged tree, and against
//     `git add -A` + `git commit` after ten files were edited.
// Medians of alternating runs; the new-process cases also give CPU time and peak memory.
//
//   bench_snapshot [--files N[,N...]] [--narrow N] [--dir FOLDER] [--lodex-dev PATH]
//
// Defaults: 1000, 10000 and 100000 files at 17 to 100 a folder, and a narrow deep tree of 20000
// files at 5 a folder (--narrow 0 leaves it out), under the system's temporary folder (removed
// afterwards); lodex-dev from this build tree.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "trees.hpp"
#include "vault_core/snapshot.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 11;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench_snapshot: %s\n", msg.c_str());
    std::exit(1);
}

// Runs git with the given arguments and environment; its standard output, trimmed.
std::string git(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    std::string prog = "git";
    argv.push_back(prog.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) die("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    pid_t pid;
    if (posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), envp.data()) != 0) die("cannot start git");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("git " + args.front() + " failed");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) die("cannot write " + p.string());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bench::Ratios g_ratios;
std::string g_tag;  // the tree being measured: its size, and "-narrow" for the narrow one
fs::path g_lodex_dev;

struct Ours {
    vault_core::Snapshots store;
    std::string last_tree;
    double run() {
        auto start = Clock::now();
        auto tree = store.worktree_tree();
        if (!tree) die(tree.error().message());
        auto commit = store.commit(*tree, "snapshot");
        if (!commit) die(commit.error().message());
        double s = seconds_since(start);
        last_tree = tree->hex();
        return s;
    }
};

struct GitCli {
    fs::path dir, root;
    std::vector<std::string> env;
    std::optional<std::string> head;
    std::string last_tree;

    GitCli(fs::path d, fs::path r, const fs::path& home) : dir(std::move(d)), root(std::move(r)) {
        const char* path = std::getenv("PATH");
        env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
               "HOME=" + home.string(),
               "GIT_CONFIG_NOSYSTEM=1",
               "GIT_INDEX_FILE=" + (dir / "bench-index").string(),
               "GIT_AUTHOR_NAME=vault",
               "GIT_AUTHOR_EMAIL=vault@localhost",
               "GIT_COMMITTER_NAME=vault",
               "GIT_COMMITTER_EMAIL=vault@localhost"};
        git({"init", "-q", "--bare", "--initial-branch=main", dir.string()}, env);
    }
    double run() {
        const std::string gd = "--git-dir=" + dir.string(), wt = "--work-tree=" + root.string();
        auto start = Clock::now();
        git({gd, wt, "add", "-A"}, env);
        std::string tree = git({gd, "write-tree"}, env);
        std::vector<std::string> ct{gd, "commit-tree", tree, "-m", "snapshot"};
        if (head) {
            ct.push_back("-p");
            ct.push_back(*head);
        }
        std::string commit = git(ct, env);
        git({gd, "update-ref", "refs/heads/main", commit}, env);
        double s = seconds_since(start);
        head = commit;
        last_tree = tree;
        return s;
    }
};

void report(const char* what, std::size_t files, double ours, double theirs) {
    std::printf("%7zu files  %-26s ours %8.3f s   git %8.3f s   ours/git %5.2f\n", files, what, ours, theirs,
                ours / theirs);
    std::fflush(stdout);
}

// Repeats are interleaved so that a busy machine slows both sides alike.
void report_runs(const char* what, std::size_t files, const std::vector<double>& ours,
                 const std::vector<double>& theirs) {
    std::string m = std::string(what) + " median/" + std::to_string(ours.size());
    report(m.c_str(), files, median(ours), median(theirs));
    g_ratios.add(g_tag + " files, in process, " + what, median(ours), median(theirs));
}

void report_process(const char* what, const char* peer, std::size_t files, const std::vector<bench::Sample>& ours,
                    const std::vector<bench::Sample>& theirs) {
    const auto o = bench::medians(ours), g = bench::medians(theirs);
    std::printf("%7zu files  new process, %-14s ours %7.3f s cpu %7.3f s %6.1f MB   %s %7.3f s cpu %7.3f s %6.1f MB\n",
                files, what, o.wall, o.cpu, o.peak_mb, peer, g.wall, g.cpu, g.peak_mb);
    std::fflush(stdout);
    const std::string name = g_tag + " files, new process, " + what + " vs " + peer;
    g_ratios.add(name, o.wall, g.wall, "wall");
    g_ratios.add(name, o.cpu, g.cpu, "cpu");
    g_ratios.add(name, o.peak_mb, g.peak_mb, "peak memory");
}

// A fresh lodex-dev process per snapshot against fresh git processes on the same tree.
// The notes of a tree, to edit.
std::vector<std::string> g_notes;

void bench_processes(const fs::path& root, const fs::path& ours_repo, GitCli& theirs, std::size_t files) {
    const std::vector<std::string> ours_cmd{g_lodex_dev.string(), "snapshot", root.string(), ours_repo.string()};
    const std::string gd = "--git-dir=" + theirs.dir.string(), wt = "--work-tree=" + root.string();
    auto must = [](const bench::Sample& s, const char* what) {
        if (!s.ok) die(std::string(what) + " failed");
        return s;
    };
    // Both sides start from their own up-to-date state (the stat cache, the index).
    must(bench::run(ours_cmd), "lodex-dev snapshot");
    theirs.run();
    std::vector<bench::Sample> os, gs;
    for (int i = 0; i < kRuns; ++i) {
        os.push_back(must(bench::run(ours_cmd), "lodex-dev snapshot"));
        gs.push_back(must(bench::run({"git", gd, wt, "status", "--porcelain"}, theirs.env), "git status"));
    }
    report_process("unchanged", "git status", files, os, gs);

    os.clear();
    gs.clear();
    std::mt19937 rng(7);
    for (std::size_t round = 1; round <= static_cast<std::size_t>(kRuns); ++round) {
        for (int k = 0; k < 10; ++k) {
            std::size_t i = rng() % g_notes.size();
            write_file(root / g_notes[i], bench::note_text(i, 100 + round));
        }
        auto ours = [&] { os.push_back(must(bench::run(ours_cmd), "lodex-dev snapshot")); };
        auto git_side = [&] {
            auto add = must(bench::run({"git", gd, wt, "add", "-A"}, theirs.env), "git add");
            auto commit = must(bench::run({"git", gd, wt, "commit", "-q", "-m", "snapshot"}, theirs.env), "git commit");
            gs.push_back(bench::then(add, commit));
        };
        // Whoever goes second finds the edited files in the page cache: take turns.
        if (round % 2)
            ours(), git_side();
        else
            git_side(), ours();
    }
    report_process("10 edited", "git add+commit", files, os, gs);
}

void bench_size(const fs::path& base, std::size_t files, bench::Shape shape) {
    const std::string tag = std::to_string(files) + (shape == bench::Shape::Narrow ? "-narrow" : "");
    g_tag = tag;
    const fs::path root = base / ("vault-" + tag);
    const fs::path work = base / ("work-" + tag);
    // git may still be collecting garbage in the background from an earlier run.
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(root, ec);
    fs::create_directories(work / "home");
    std::printf("%zu files, %s\n", files, bench::shape_name(shape));
    g_notes.clear();
    for (auto& rel : bench::make_tree(root, files, shape))
        if (rel.ends_with(".md")) g_notes.push_back(std::move(rel));
    // A file whose status changed in the last two seconds is never trusted from the stat cache
    // on disk; the files of a vault being opened are older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    auto opened = vault_core::Snapshots::open(work / "ours.git", root);
    if (!opened) die(opened.error().message());
    Ours ours{std::move(*opened), {}};
    GitCli theirs(work / "git.git", root, work / "home");

    double o = ours.run(), g = theirs.run();
    report("first snapshot", files, o, g);
    g_ratios.add(tag + " files, in process, first snapshot", o, g);
    if (ours.last_tree != theirs.last_tree) die("the trees differ: " + ours.last_tree + " vs " + theirs.last_tree);

    std::vector<double> os, gs;
    for (int i = 0; i < kRuns; ++i) {
        os.push_back(ours.run());
        gs.push_back(theirs.run());
    }
    report_runs("unchanged", files, os, gs);

    os.clear();
    gs.clear();
    std::mt19937 rng(42);
    for (std::size_t round = 1; round <= kRuns; ++round) {
        for (int k = 0; k < 10; ++k) {
            std::size_t i = rng() % g_notes.size();
            write_file(root / g_notes[i], bench::note_text(i, round));
        }
        os.push_back(ours.run());
        gs.push_back(theirs.run());
        if (ours.last_tree != theirs.last_tree) die("the trees differ after edits");
    }
    report_runs("10 edited", files, os, gs);

    bench_processes(root, work / "ours.git", theirs, files);

    fs::remove_all(root, ec);
    fs::remove_all(work, ec);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    std::size_t narrow = 20000;
    g_lodex_dev = bench::built("tools/dev/lodex-dev");
    fs::path base = fs::temp_directory_path() / ("bench_snapshot_" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) {
            sizes.clear();
            std::string list = argv[++i];
            for (std::size_t pos = 0; pos <= list.size();) {
                std::size_t end = list.find(',', pos);
                if (end == std::string::npos) end = list.size();
                sizes.push_back(std::stoul(list.substr(pos, end - pos)));
                pos = end + 1;
            }
        } else if (a == "--narrow" && i + 1 < argc) {
            narrow = std::stoul(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--lodex-dev" && i + 1 < argc) {
            g_lodex_dev = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_snapshot [--files N[,N...]] [--narrow N] [--dir FOLDER] [--lodex-dev PATH]\n");
            return 2;
        }
    }
    fs::create_directories(base);
    std::printf("git: %s (default settings); lodex-dev: %s\n", git({"--version"}, {"PATH=/usr/bin:/bin"}).c_str(),
                g_lodex_dev.c_str());
    for (std::size_t n : sizes) bench_size(base, n, bench::Shape::Mixed);
    if (narrow > 0) bench_size(base, narrow, bench::Shape::Narrow);
    g_ratios.print();
    std::error_code ec;
    fs::remove(base, ec);
    return 0;
}
