// One snapshot of a folder into a store, as a process of its own with nothing else linked in:
// what a new process pays for the snapshot store itself, without the developer harness's start.
//   bench_snapshot_once ROOT REPO   prints the tree's id
#include <cstdio>

#include "vault_core/snapshot.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_snapshot_once ROOT REPO\n");
        return 2;
    }
    auto store = vault_core::Snapshots::open(argv[2], argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message().c_str());
        return 1;
    }
    auto tree = store->worktree_tree();
    if (!tree) {
        std::fprintf(stderr, "%s\n", tree.error().message().c_str());
        return 1;
    }
    auto commit = store->commit(*tree, "snapshot");
    if (!commit) {
        std::fprintf(stderr, "%s\n", commit.error().message().c_str());
        return 1;
    }
    std::printf("{\"tree\":\"%s\"}\n", tree->hex().c_str());
    return 0;
}
