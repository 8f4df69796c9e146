// What each step of a turn costs in a large vault, as a user meets it, on vaults as users have
// them (see trees.hpp):
//   - `lodex hook frontmatter`, run after every agent edit, with a turn open and the agent's edit
//     in place, against `find` listing the markdown files newer than the turn's marker (the same
//     walk and stat of every file), whole process against whole process;
//   - `ask` to its `busy` event in `lodex-dev core` (later asks, the agent already running, with
//     the Claude Code stand-in), against `git status --porcelain` on the same files committed to
//     a store outside the vault.
// Each side runs once to warm up, then they alternate; medians, ratios last.
//
//   bench_turn_steps [--files N[,N...]] [--runs N] [--lodex PATH] [--lodex-dev PATH] [--claude PATH]
//
// Defaults: 1000, 10000 and 100000 files, 9 counted runs, the programs of this build tree.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_driver.hpp"
#include "measure.hpp"
#include "test_support/temp_dir.hpp"
#include "trees.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int g_runs = 9;
fs::path g_lodex, g_lodex_dev, g_claude;
bench::Ratios g_ratios;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench_turn_steps: %s\n", msg.c_str());
    std::exit(1);
}

bench::Sample must(const bench::Sample& s, const char* what) {
    if (!s.ok) die(std::string(what) + " failed");
    return s;
}

void report(const std::string& what, const char* peer, const std::vector<bench::Sample>& ours,
            const std::vector<bench::Sample>& theirs) {
    const auto o = bench::medians(ours), g = bench::medians(theirs);
    std::printf("  %-26s ours %7.1f ms cpu %7.1f ms %6.1f MB   %-12s %7.1f ms cpu %7.1f ms %6.1f MB\n", what.c_str(),
                o.wall * 1e3, o.cpu * 1e3, o.peak_mb, peer, g.wall * 1e3, g.cpu * 1e3, g.peak_mb);
    std::fflush(stdout);
    g_ratios.add(what + " vs " + peer, o.wall, g.wall, "wall");
    g_ratios.add(what + " vs " + peer, o.cpu, g.cpu, "cpu");
}

// Pairs in turn after one warm-up of each side.
void paired(const std::string& what, const char* peer, const std::function<bench::Sample()>& ours,
            const std::function<bench::Sample()>& theirs) {
    std::vector<bench::Sample> os, ts;
    ours(), theirs();
    for (int i = 0; i < g_runs; ++i) {
        if (i % 2)
            os.push_back(ours()), ts.push_back(theirs());
        else
            ts.push_back(theirs()), os.push_back(ours());
    }
    report(what, peer, os, ts);
}

void bench_size(const fs::path& base, std::size_t files) {
    const std::string tag = std::to_string(files) + " files";
    const fs::path vault = base / "vault", data = base / "data";
    const auto rels = bench::make_tree(vault, files, bench::Shape::Mixed);
    std::printf("%s, %s\n", tag.c_str(), bench::shape_name(bench::Shape::Mixed));
    std::string edited;
    for (const auto& r : rels)
        if (r.ends_with(".md")) edited = r;

    // The hook: a turn open (its marker written by begin_turn), one note rewritten by the agent.
    {
        auto v = vault_core::vault::Vault::init(vault, data);
        if (!v) die(v.error().message());
        // The turn begins a while after the vault opened, as a user's does.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        if (!v->begin_turn({"bench", vault_core::ids::new_id()})) die("begin_turn failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(vault / edited) << bench::note_text(files, 1);
        const std::vector<std::string> hook{g_lodex.string(), "hook", "frontmatter", vault.string()};
        const std::vector<std::string> find{"find", vault.string(), "-name",
                                            "*.md", "-newer",       (vault / ".vault/turn.json").string()};
        paired(
            tag + ", hook", "find -newer", [&] { return must(bench::run(hook), "the hook"); },
            [&] { return must(bench::run(find), "find"); });
        if (!v->end_turn({})) die("end_turn failed");
    }

    // ask to busy: later asks, once what the first ask started is running.
    if (!fs::exists(g_claude)) {
        std::printf("  ask to busy: no stand-in agent at %s\n", g_claude.c_str());
        return;
    }
    const fs::path gitdir = base / "store.git";
    const std::vector<std::string> git{"git", "--git-dir", gitdir.string(), "--work-tree", vault.string()};
    auto git_cmd = [&](std::vector<std::string> args) {
        auto c = git;
        c.insert(c.end(), args.begin(), args.end());
        return c;
    };
    must(bench::run({"git", "init", "-q", "--bare", gitdir.string()}), "git init");
    must(bench::run(git_cmd({"add", "-A"})), "git add");
    must(bench::run(git_cmd({"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "all"})), "git commit");
    ::setenv("TARNWICK_CLAUDE_BIN", g_claude.c_str(), 1);
    {
        bench::Core core(g_lodex_dev, data);
        core.send("{\"op\":\"open\",\"args\":{\"path\":\"" + vault.string() + "\"}}");
        core.until("\"reply\":\"open\"");
        auto ask = [&] {
            bench::Sample s;
            const auto t = Clock::now();
            core.send("{\"op\":\"ask\",\"args\":{\"text\":\"Say hello\"}}");
            core.until("\"kind\":\"busy\",\"turn\":\"");
            s.wall = std::chrono::duration<double>(Clock::now() - t).count();
            s.ok = true;
            core.send("{\"op\":\"wait-idle\",\"args\":{\"ms\":60000}}");
            core.until("\"reply\":\"wait-idle\"");
            // What the turn left settles, as between a user's asks.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return s;
        };
        ask();  // the first ask starts the agent
        paired(tag + ", ask to busy", "git status", ask, [&] {
            return must(bench::run(git_cmd({"status", "--porcelain"})), "git status");
        });
    }
    ::unsetenv("TARNWICK_CLAUDE_BIN");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    g_lodex = bench::built("app/shell/lodex");
    g_lodex_dev = bench::built("tools/dev/lodex-dev");
    g_claude = bench::built("peers/fake-claude");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--files") {
            sizes.clear();
            for (std::size_t pos = 0; pos <= v.size();) {
                std::size_t end = v.find(',', pos);
                if (end == std::string::npos) end = v.size();
                sizes.push_back(std::strtoul(v.substr(pos, end - pos).c_str(), nullptr, 10));
                pos = end + 1;
            }
        } else if (a == "--runs") {
            g_runs = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--lodex") {
            g_lodex = v;
        } else if (a == "--lodex-dev") {
            g_lodex_dev = v;
        } else if (a == "--claude") {
            g_claude = v;
        }
    }
    for (auto n : sizes) {
        test_support::TempDir tmp;
        bench_size(tmp.path(), n);
    }
    g_ratios.print();
    return 0;
}
