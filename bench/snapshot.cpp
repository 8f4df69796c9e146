// Times a snapshot of an unchanged vault in a new process, as every application start and vault
// open pays it, against `git status --porcelain` on the same tree: a fresh `lodex-dev snapshot`
// (walk, stat cache, tree and commit check), and the same snapshot by bench_snapshot_once (the
// store alone in its process, without the harness's start), against git comparing the same files
// with its index and head, git with its default settings (threads included). Vaults as users have them (notes
// with front matter, PDFs, pictures, CSVs; see trees.hpp): 1000, 10000 and 100000 files at 17 to
// 100 a folder, and a narrow deep tree of 20000 files at 5 a folder.
// Both sides first bring their own state up to date (the stat cache; the index and a commit) and
// run twice unmeasured; then the three run in turn, who goes first rotating, and the medians of
// the runs are printed for each: wall time, CPU time and peak memory.
//
//   bench_snapshot [--files N[,N...]] [--narrow N] [--runs N] [--dir FOLDER] [--lodex-dev PATH]
//
// --narrow 0 leaves the narrow tree out; trees are made under the system's temporary folder
// (removed afterwards); lodex-dev from this build tree.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "trees.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

int g_runs = 9;
constexpr int kWarmup = 2;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench_snapshot: %s\n", msg.c_str());
    std::exit(1);
}

// Runs git with the given arguments (the environment is this process's); its standard output,
// trimmed. For setting up, not for measuring.
std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto s = bench::output(argv);
    if (!s.ok) die("git " + args.front() + " failed");
    std::string text = s.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bench::Ratios g_ratios;
fs::path g_lodex_dev, g_once;

// The tree id in lodex-dev snapshot's JSON line.
std::string tree_of(const std::string& json) {
    const std::string key = "\"tree\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos || at + key.size() + 40 > json.size()) die("no tree in: " + json);
    return json.substr(at + key.size(), 40);
}

void bench_tree(const fs::path& base, std::size_t files, bench::Shape shape) {
    const std::string tag = std::to_string(files) + (shape == bench::Shape::Narrow ? " narrow" : "");
    const fs::path root = base / ("vault-" + std::to_string(files) + std::to_string(static_cast<int>(shape)));
    const fs::path work = base / ("work-" + std::to_string(files) + std::to_string(static_cast<int>(shape)));
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(root, ec);
    fs::create_directories(work);
    std::printf("%zu files, %s\n", files, bench::shape_name(shape));
    std::fflush(stdout);
    bench::make_tree(root, files, shape);
    // A file whose status changed in the last two seconds is never trusted from the stat cache
    // on disk; the files of a vault being opened are older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    const std::vector<std::string> ours{g_lodex_dev.string(), "snapshot", root.string(), (work / "ours.git").string()};
    const std::vector<std::string> once{g_once.string(), root.string(), (work / "ours.git").string()};
    const fs::path theirs_dir = work / "git.git";
    const std::string gd = "--git-dir=" + theirs_dir.string(), wt = "--work-tree=" + root.string();
    const std::vector<std::string> theirs{"git", gd, wt, "status", "--porcelain"};

    // Both sides' state: our store, its stat cache and a commit; git's index (its default
    // place in the repository) and a commit of the same tree.
    auto first = bench::output(ours);
    if (!first.ok) die("lodex-dev snapshot failed");
    git({"init", "-q", "--bare", "--initial-branch=main", theirs_dir.string()});
    git({gd, wt, "add", "-A"});
    const std::string tree = git({gd, "write-tree"});
    git({gd, "update-ref", "refs/heads/main", git({gd, "commit-tree", tree, "-m", "snapshot"})});
    if (tree_of(first.out) != tree) die("the trees differ: " + tree_of(first.out) + " vs " + tree);
    if (!git({gd, wt, "status", "--porcelain"}).empty()) die("git status finds changes");

    auto must = [](const bench::Sample& s, const char* what) {
        if (!s.ok) die(std::string(what) + " failed");
        return s;
    };
    if (tree_of(bench::output(once).out) != tree) die("bench_snapshot_once gives another tree");
    for (int i = 0; i < kWarmup; ++i) {
        must(bench::run(ours), "lodex-dev snapshot");
        must(bench::run(once), "bench_snapshot_once");
        must(bench::run(theirs), "git status");
    }
    std::vector<bench::Sample> samples[3];
    const std::vector<std::string>* commands[3] = {&ours, &once, &theirs};
    for (int i = 0; i < g_runs; ++i)
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            samples[which].push_back(must(bench::run(*commands[which]), commands[which]->front().c_str()));
        }
    const auto g = bench::medians(samples[2]);
    const char* names[2] = {"lodex-dev snapshot", "store alone"};
    for (int k = 0; k < 2; ++k) {
        const auto o = bench::medians(samples[k]);
        std::printf(
            "%-14s unchanged, new process  %-18s %7.4f s cpu %7.4f s %6.1f MB   git status %7.4f s cpu "
            "%7.4f s %6.1f MB   wall ratio %5.2f\n",
            tag.c_str(), names[k], o.wall, o.cpu, o.peak_mb, g.wall, g.cpu, g.peak_mb, o.wall / g.wall);
        const std::string name = tag + " files unchanged, " + names[k] + " vs git status";
        g_ratios.add(name, o.wall, g.wall, "wall");
        g_ratios.add(name, o.cpu, g.cpu, "cpu");
        g_ratios.add(name, o.peak_mb, g.peak_mb, "peak memory");
    }
    std::fflush(stdout);

    fs::remove_all(root, ec);
    fs::remove_all(work, ec);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    std::size_t narrow = 20000;
    g_lodex_dev = bench::built("tools/dev/lodex-dev");
    g_once = bench::built("bench/bench_snapshot_once");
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
        } else if (a == "--runs" && i + 1 < argc) {
            g_runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--lodex-dev" && i + 1 < argc) {
            g_lodex_dev = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_snapshot [--files N[,N...]] [--narrow N] [--runs N] [--dir FOLDER] "
                         "[--lodex-dev PATH]\n");
            return 2;
        }
    }
    fs::create_directories(base / "home");
    // git's settings are its defaults: no user or system configuration. Set here, before the
    // first measured start, so that git runs without env(1) in front of it.
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "vault", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "vault@localhost", 1);
    ::setenv("GIT_COMMITTER_NAME", "vault", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "vault@localhost", 1);
    std::printf("%s; lodex-dev: %s; medians of %d alternating runs after %d unmeasured\n", git({"--version"}).c_str(),
                g_lodex_dev.c_str(), g_runs, kWarmup);
    for (std::size_t n : sizes) bench_tree(base, n, bench::Shape::Mixed);
    if (narrow > 0) bench_tree(base, narrow, bench::Shape::Narrow);
    g_ratios.print();
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
