// Times a turn on a synthetic vault (begin_turn, a 10-file change, end_turn) and the undo of
// it, against the git command line doing the equivalent work in the same run; then the
// snapshot a new process takes of the same vault (a fresh `lodex-dev snapshot` on the vault's
// own store) against `git status` when nothing changed and `git add -A` + `git commit` after a
// 10-file change. git with its default settings; medians of the rounds, ratios last.
//
//   bench_turn [--files N] [--rounds R] [--lodex-dev PATH]
//
// Default: 10000 markdown files of about 2 KB in folders of 100, 7 rounds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <thread>

#include "common/process.hpp"
#include "measure.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vault_core;

namespace {

// Seconds since a; the steady clock keeps changes of the system time out of the result.
double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

std::string body(std::size_t i, std::size_t round) {
    std::string s = "---\nid: " + ids::new_id() + "\ntype: source\ntopics: []\n---\n# Note " + std::to_string(i) + "\n";
    while (s.size() < 2000) s += "Line " + std::to_string(i * 31 + round) + " of the quarterly review notes.\n";
    return s;
}

void make_vault(const fs::path& root, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto dir = root / ("f" + std::to_string(i / 100));
        // The folder is made at the first note of each hundred, before anything is written to it.
        // Note 250 goes to f2/n250.md, in the folder made at note 200.
        if (i % 100 == 0) fs::create_directories(dir);
        std::ofstream(dir / ("n" + std::to_string(i) + ".md")) << body(i, 0);
    }
}

// Runs one git command to its end and returns its output without the trailing newlines, so an id
// can be passed straight on as an argument. A failure ends the program, so callers need not check.
// args must not be empty, as its first entry names the command in the error message.
std::string git(const fs::path& gitdir, const fs::path& work, std::vector<std::string> args) {
    common::Command c;
    c.program = "git";
    c.args = {"--git-dir", gitdir.string(), "--work-tree", work.string()};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.inherit_env = true;
    // The index lives inside the store under a fixed name. git_env in main names the same file, so
    // the separately measured git processes carry on from the index these calls leave.
    c.env = {{"GIT_INDEX_FILE", (gitdir / "bench-index").string()},
             {"GIT_AUTHOR_NAME", "b"},
             {"GIT_AUTHOR_EMAIL", "b@b"},
             {"GIT_COMMITTER_NAME", "b"},
             {"GIT_COMMITTER_EMAIL", "b@b"}};
    auto r = common::run(c, std::chrono::minutes(10));
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "git %s failed: %s\n", args[0].c_str(), r ? r->err.c_str() : r.error().c_str());
        std::exit(1);
    }
    auto out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Stages everything, writes the index as a tree, wraps it in a commit and moves the branch to it.
// The order matters, as each step takes what the one before produced. An empty parent makes a root
// commit; otherwise the returned id serves as the parent of the next snapshot. A commit is made
// even if the tree is the same as the parent's.
std::string git_snapshot(const fs::path& gd, const fs::path& w, const std::string& parent) {
    git(gd, w, {"add", "-A"});
    auto tree = git(gd, w, {"write-tree"});
    std::vector<std::string> args = {"commit-tree", tree, "-m", "snap"};
    if (!parent.empty()) args.insert(args.end(), {"-p", parent});
    auto commit = git(gd, w, args);
    git(gd, w, {"update-ref", "refs/heads/main", commit});
    return commit;
}

void edit10(const fs::path& root, std::size_t round) {
    for (std::size_t i = 0; i < 10; ++i) {
        // Modulo 1000, steps of 997 go back by 3, so the ten notes are distinct: round 0 gives 0,
        // 997, 994 and so on down to 973. With 1000 files or more, each is a rewrite of an
        // existing note.
        std::size_t k = i * 997 + round;
        // The text uses round + 1 because make_vault wrote round 0.
        std::ofstream(root / ("f" + std::to_string((k % 1000) / 100)) / ("n" + std::to_string(k % 1000) + ".md"))
            << body(k % 1000, round + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 10000, rounds = 7;
    fs::path lodex_dev = bench::built("tools/dev/lodex-dev");
    // Options are read in pairs: a last one without a value is ignored, and an unknown one is
    // passed over together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files")
            files = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--rounds")
            rounds = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--lodex-dev")
            lodex_dev = argv[i + 1];
    }
    // At least one round is needed for there to be samples to take medians of.
    if (rounds == 0) rounds = 1;
    test_support::TempDir tmp;
    // Each side has a vault of its own, so neither sees the other's edits or undo.
    auto ours = tmp.path() / "ours", theirs = tmp.path() / "git";
    make_vault(ours, files);
    make_vault(theirs, files);
    fs::create_directories(ours / ".vault");
    auto v = vault::Vault::init(ours, tmp.path() / "data");
    if (!v) {
        std::fprintf(stderr, "%s\n", v.error().message().c_str());
        return 1;
    }
    auto gd = tmp.path() / "store.git";
    {
        common::Command c;
        c.program = "git";
        c.args = {"init", "-q", "--bare", gd.string()};
        c.inherit_env = true;
        if (auto r = common::run(c, std::chrono::minutes(1)); !r || !r->status.success()) return 1;
    }
    // The first full snapshot is not timed, so the rounds measure git with its objects and index
    // already in place.
    auto head = git_snapshot(gd, theirs, "");

    std::printf("files=%zu rounds=%zu\n", files, rounds);
    std::vector<double> o_turn, g_turn, o_undo, g_undo;
    for (std::size_t r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        auto turn = ids::new_id();
        if (!v->begin_turn({"bench", turn})) return 1;
        edit10(ours, r);
        auto s = v->end_turn({});
        if (!s) return 1;
        double our_turn = secs(t);
        t = Clock::now();
        auto u = v->undo_turn(turn, events::Actor::user());
        // Any outcome other than Done ends the run, so an undo that did not go through is never
        // counted as a time.
        if (!u || u->kind != vault::UndoOutcome::Kind::Done) return 1;
        double our_undo = secs(t);

        t = Clock::now();
        // Taken inside the timed span because begin_turn is inside ours.
        auto before = git_snapshot(gd, theirs, head);  // the pre-turn snapshot
        edit10(theirs, r);
        auto after = git_snapshot(gd, theirs, before);
        // The list of changed paths is part of git's turn time; the undo below uses it to restore
        // just those files.
        auto changed = git(gd, theirs, {"diff-tree", "-r", "--name-only", before, after});
        double git_turn = secs(t);
        t = Clock::now();
        // The "--" makes git read what follows as paths and not as revisions.
        std::vector<std::string> co = {"checkout", before, "--"};
        for (std::size_t p = 0, q; p < changed.size(); p = q + 1) {
            q = changed.find('\n', p);
            // git() has stripped the final newline, so the last path ends with the string. Setting
            // q to the size then puts p past the end, which stops the loop.
            if (q == std::string::npos) q = changed.size();
            co.push_back(changed.substr(p, q - p));
        }
        git(gd, theirs, co);
        // The undo ends with a snapshot of its own on top of the turn's, and the next round starts
        // from it.
        head = git_snapshot(gd, theirs, after);
        double git_undo = secs(t);
        o_turn.push_back(our_turn);
        g_turn.push_back(git_turn);
        o_undo.push_back(our_undo);
        g_undo.push_back(git_undo);
    }
    bench::Ratios ratios;
    const double ot = bench::median(o_turn), gt = bench::median(g_turn);
    const double ou = bench::median(o_undo), gu = bench::median(g_undo);
    std::printf("turn (in process), median of %zu: ours %.3f s   git %.3f s\n", rounds, ot, gt);
    std::printf("undo (in process), median of %zu: ours %.3f s   git %.3f s\n", rounds, ou, gu);
    ratios.add("turn, in process", ot, gt);
    ratios.add("undo, in process", ou, gu);

    // New processes on the same vaults. The vault's files settle first: a file whose status
    // changed in the last two seconds is never trusted from the stat cache on disk.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto repo = v->snapshots.repo_path();
    const std::vector<std::string> ours_cmd{lodex_dev.string(), "snapshot", ours.string(), repo.string()};
    const std::vector<std::string> git_env{"GIT_INDEX_FILE=" + (gd / "bench-index").string(), "GIT_AUTHOR_NAME=b",
                                           "GIT_AUTHOR_EMAIL=b@b", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
    // Only builds the argument list, with the same store and work tree as git() above; bench::run
    // starts the process and is given git_env separately.
    auto git_cmd = [&](std::vector<std::string> args) {
        std::vector<std::string> c{"git", "--git-dir", gd.string(), "--work-tree", theirs.string()};
        c.insert(c.end(), args.begin(), args.end());
        return c;
    };
    auto must = [](const bench::Sample& s, const char* what) {
        if (!s.ok) {
            std::fprintf(stderr, "%s failed\n", what);
            std::exit(1);
        }
        return s;
    };
    // One untimed pass on each side takes in what the rounds above left behind, so the loop below
    // starts with nothing changed.
    git(gd, theirs, {"add", "-A"});
    must(bench::run(ours_cmd), "lodex-dev snapshot");
    std::vector<bench::Sample> os, gs;
    for (std::size_t r = 0; r < rounds; ++r) {
        os.push_back(must(bench::run(ours_cmd), "lodex-dev snapshot"));
        gs.push_back(must(bench::run(git_cmd({"status", "--porcelain"}), git_env), "git status"));
    }
    // Reads os and gs as they stand at the call, so it has to run before they are cleared for the
    // next measurement.
    auto report = [&](const char* what, const char* peer) {
        const auto o = bench::medians(os), g = bench::medians(gs);
        std::printf("new process, %-10s ours %.3f s cpu %.3f s %.1f MB   %s %.3f s cpu %.3f s %.1f MB\n", what, o.wall,
                    o.cpu, o.peak_mb, peer, g.wall, g.cpu, g.peak_mb);
        const std::string name = std::string("new process, ") + what + " vs " + peer;
        ratios.add(name, o.wall, g.wall, "wall");
        ratios.add(name, o.cpu, g.cpu, "cpu");
        ratios.add(name, o.peak_mb, g.peak_mb, "peak memory");
    };
    report("unchanged", "git status");
    os.clear();
    gs.clear();
    for (std::size_t r = 0; r < rounds; ++r) {
        // Both vaults are edited before either side is measured. Starting at 100 gives text rounds
        // from 101 up, apart from the 1 to 7 that the default turn rounds wrote.
        edit10(ours, 100 + r);
        edit10(theirs, 100 + r);
        auto ours_side = [&] { os.push_back(must(bench::run(ours_cmd), "lodex-dev snapshot")); };
        auto git_side = [&] {
            auto add = must(bench::run(git_cmd({"add", "-A"}), git_env), "git add");
            auto commit = must(bench::run(git_cmd({"commit", "-q", "-m", "snap"}), git_env), "git commit");
            // git needs two processes for what ours does in one, so the pair is joined into a
            // single sample.
            gs.push_back(bench::then(add, commit));
        };
        // The side that goes first changes each round, git in the even ones, so that neither
        // always runs right after the edits.
        if (r % 2)
            ours_side(), git_side();
        else
            git_side(), ours_side();
    }
    report("10 edited", "git add+commit");
    ratios.print();
    return 0;
}
