// Times opening a vault as a user meets it, whole process against whole process, on vaults as
// users have them (see trees.hpp):
//   - the first open of a folder (`lodex-dev core`, op "open") against `git init && git add -A &&
//     git commit` of a copy of the same folder;
//   - a later open of the same vault (a new process, as every start of the application pays it)
//     against `git status --porcelain` on its committed copy;
//   - `ask` to the `busy` event in that vault, with the Claude Code stand-in (no peer).
// Pairs run in turn after a warm-up of each side; medians of wall time, CPU time and peak memory.
//
//   bench_open [--files N[,N...]] [--runs N] [--dir FOLDER] [--lodex-dev PATH] [--claude PATH]
//
// Defaults: 1000 and 10000 files (add 100000 with --files), 5 counted runs, under the system's
// temporary folder (removed afterwards); lodex-dev and the stand-in from this build tree.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core_driver.hpp"
#include "measure.hpp"
#include "trees.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int g_runs = 5;
fs::path g_lodex_dev, g_claude, g_base;
bench::Ratios g_ratios;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench_open: %s\n", msg.c_str());
    std::exit(1);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    if (!bench::output({"cp", "-a", from.string(), to.string()}).ok) die("cannot copy " + from.string());
}

// `lodex-dev core` opening `vault` with `data` as its data folder, its requests from a file.
std::vector<std::string> ours_open(const fs::path& vault, const fs::path& data) {
    const fs::path ops = data.string() + ".ops";
    std::ofstream(ops) << "{\"op\":\"open\",\"args\":{\"path\":\"" << vault.string() << "\"}}\n";
    return {"sh", "-c", "exec " + quoted(g_lodex_dev) + " core --data " + quoted(data) + " < " + quoted(ops)};
}

bench::Sample must(const bench::Sample& s, const char* what) {
    if (!s.ok) die(std::string(what) + " failed");
    return s;
}

void report(const std::string& what, const char* peer, const std::vector<bench::Sample>& ours,
            const std::vector<bench::Sample>& theirs) {
    const auto o = bench::medians(ours), g = bench::medians(theirs);
    std::printf("  %-34s ours %8.3f s cpu %7.3f s %6.1f MB   %-22s %8.3f s cpu %7.3f s %6.1f MB\n", what.c_str(),
                o.wall, o.cpu, o.peak_mb, peer, g.wall, g.cpu, g.peak_mb);
    std::fflush(stdout);
    g_ratios.add(what + " vs " + peer, o.wall, g.wall, "wall");
    g_ratios.add(what + " vs " + peer, o.cpu, g.cpu, "cpu");
    g_ratios.add(what + " vs " + peer, o.peak_mb, g.peak_mb, "peak memory");
}

void ask_to_busy(const fs::path& vault, const fs::path& data) {
    if (!fs::exists(g_claude)) {
        std::printf("  ask to busy: no stand-in agent at %s\n", g_claude.c_str());
        return;
    }
    ::setenv("TARNWICK_CLAUDE_BIN", g_claude.c_str(), 1);
    std::vector<double> later;
    double first = 0;
    {
        bench::Core core(g_lodex_dev, data);
        core.send("{\"op\":\"open\",\"args\":{\"path\":\"" + vault.string() + "\"}}");
        core.until("\"reply\":\"open\"");
        for (int round = 0; round <= g_runs; ++round) {
            const auto t = Clock::now();
            core.send("{\"op\":\"ask\",\"args\":{\"text\":\"Say hello\"}}");
            core.until("\"kind\":\"busy\",\"turn\":\"");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            (round == 0 ? first : later.emplace_back()) = ms;
            core.send("{\"op\":\"wait-idle\",\"args\":{\"ms\":60000}}");
            core.until("\"reply\":\"wait-idle\"");
        }
    }
    ::setenv("TARNWICK_CLAUDE_BIN", "/nonexistent", 1);
    std::printf("  ask to busy: %.1f ms the first time (the agent starts), median %.1f ms of %zu later asks\n", first,
                bench::median(later), later.size());
    g_ratios.lines.push_back("  ask to busy, agent running (ms, no peer)               " +
                             std::to_string(bench::median(later)));
}

void bench_size(std::size_t files) {
    const std::string tag = std::to_string(files);
    const fs::path tmpl = g_base / ("template-" + tag);
    fs::remove_all(tmpl);
    bench::make_tree(tmpl, files, bench::Shape::Mixed);
    std::printf("%zu files, %s\n", files, bench::shape_name(bench::Shape::Mixed));
    // The files of a folder being opened are older than the two seconds within which a change
    // is never trusted from a cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    // The first open, each time of a new copy; the copies are made outside the timing.
    const std::vector<std::string> git_first{
        "sh", "-c", "cd " + quoted(g_base / "git-first") + " && git init -q && git add -A && git commit -q -m first"};
    std::vector<bench::Sample> os, gs;
    for (int i = 0; i <= g_runs; ++i) {
        auto ours = [&] {
            copy_tree(tmpl, g_base / "ours-first");
            fs::remove_all(g_base / "data-first");
            auto s = must(bench::run(ours_open(g_base / "ours-first", g_base / "data-first")), "the first open");
            if (i > 0) os.push_back(s);
        };
        auto git = [&] {
            copy_tree(tmpl, g_base / "git-first");
            auto s = must(bench::run(git_first), "git init, add and commit");
            if (i > 0) gs.push_back(s);
        };
        if (i % 2)
            ours(), git();
        else
            git(), ours();
    }
    fs::remove_all(g_base / "git-first");
    report(tag + " files, first open", "git init+add+commit", os, gs);

    // Later opens: the vault opened once before, the copy committed once before.
    const fs::path vault = g_base / "ours-first", data = g_base / "data-first";
    copy_tree(tmpl, g_base / "git-warm");
    must(bench::run({"sh", "-c",
                     "cd " + quoted(g_base / "git-warm") + " && git init -q && git add -A && git commit -q -m first"}),
         "git init, add and commit");
    fs::remove_all(tmpl);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto ours_cmd = ours_open(vault, data);
    const std::vector<std::string> git_status{"git", "-C", (g_base / "git-warm").string(), "status", "--porcelain"};
    must(bench::run(ours_cmd), "the open");
    must(bench::run(git_status), "git status");
    os.clear();
    gs.clear();
    for (int i = 0; i < g_runs; ++i) {
        os.push_back(must(bench::run(ours_cmd), "the open"));
        gs.push_back(must(bench::run(git_status), "git status"));
    }
    report(tag + " files, later open", "git status", os, gs);
    fs::remove_all(g_base / "git-warm");

    ask_to_busy(vault, data);
    fs::remove_all(vault);
    fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000};
    g_lodex_dev = bench::built("tools/dev/lodex-dev");
    g_claude = bench::built("peers/fake-claude");
    g_base = fs::temp_directory_path() / ("bench_open_" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--files") {
            sizes.clear();
            for (std::size_t pos = 0; pos <= v.size();) {
                std::size_t end = v.find(',', pos);
                if (end == std::string::npos) end = v.size();
                sizes.push_back(std::stoul(v.substr(pos, end - pos)));
                pos = end + 1;
            }
        } else if (a == "--runs") {
            g_runs = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--dir") {
            g_base = v;
        } else if (a == "--lodex-dev") {
            g_lodex_dev = v;
        } else if (a == "--claude") {
            g_claude = v;
        } else {
            std::fprintf(stderr,
                         "usage: bench_open [--files N[,N...]] [--runs N] [--dir FOLDER] [--lodex-dev PATH] "
                         "[--claude PATH]\n");
            return 2;
        }
    }
    fs::create_directories(g_base / "home");
    // Both sides see the same settings, set before the first program starts; no agent is looked
    // for while the vault opens.
    ::setenv("HOME", (g_base / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(v, "vault", 1);
    for (const char* v : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(v, "vault@localhost", 1);
    ::setenv("TARNWICK_CLAUDE_BIN", "/nonexistent", 1);
    std::printf("lodex-dev: %s\n", g_lodex_dev.c_str());
    for (std::size_t n : sizes) bench_size(n);
    g_ratios.print();
    std::error_code ec;
    fs::remove_all(g_base, ec);
    return 0;
}
