#include "args.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_core/layout.hpp"

namespace {
using namespace lodex_dev;

Register conventions("conventions", "conventions AGENT_DIR", [](const Args& a) {
    auto r = parse_args(a, exactly(1, "usage: conventions AGENT_DIR"));
    if (!r) return r.error();
    print_bytes(vault_core::layout::conventions_md(r->positionals[0]));
    return 0;
});

Register tracked("tracked", "tracked PATH...", [](const Args& a) {
    for (const auto& p : a) print_line(p + '\t' + (vault_core::layout::is_tracked(p) ? "tracked" : "untracked"));
    return 0;
});
}  // namespace
