#include <chrono>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_core/snapshot.hpp"

namespace {
using namespace lodex_dev;

Register snapshot("snapshot", "snapshot ROOT REPO [--repeat N]", [](const Args& a) {
    auto r = parse_args(a, {.usage = "usage: snapshot ROOT REPO [--repeat N]",
                            .options = {"--repeat"},
                            .min_positionals = 2,
                            .max_positionals = 2});
    if (!r) return r.error();
    const auto repeat = r->number("--repeat", 1);
    if (!repeat || *repeat < 1) return usage_error("--repeat needs a positive number");
    auto store = vault_core::Snapshots::open(r->positionals[1], r->positionals[0]);
    if (!store) return fail(store.error().message());
    for (long i = 0; i < *repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto tree = store->worktree_tree();
        if (!tree) return fail(tree.error().message());
        auto commit = store->commit(*tree, "snapshot");
        if (!commit) return fail(commit.error().message());
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        common::ojson out{{"tree", tree->hex()}, {"commit", commit->hex()}, {"seconds", took.count()}};
        if (!store->unread_folders().empty()) {
            auto unread = common::ojson::array();
            for (const auto& u : store->unread_folders())
                unread.push_back(common::ojson{{"folder", u.rel}, {"reason", u.reason}});
            out["unread"] = std::move(unread);
        }
        print_json(out);
    }
    return 0;
});

Register hash("hash", "hash FILE", [](const Args& a) {
    auto r = parse_args(a, exactly(1, "usage: hash FILE"));
    if (!r) return r.error();
    const std::string& file = r->positionals[0];
    auto bytes = common::read_file(file);
    if (!bytes) return fail(file + ": " + common::error_text(bytes.error()));
    auto id = vault_core::Snapshots::hash(*bytes);
    if (!id) return fail(id.error().message());
    print_json(common::json(id->hex()));
    return 0;
});
}  // namespace
