// lodex-dev call: runs one tool of the vault tool server in this process, as the agent's call
// would, and prints {"isError":...,"text":...} (or the call's JSON-RPC error). Reports to the
// observer go to standard error, one JSON line each.
#include "args.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_mcp/tools.hpp"

namespace {
using namespace lodex_dev;

int call(const Args& a) {
    auto r = parse_args(a, {.usage = "usage: call ROOT TOOL JSON [--exe PATH]",
                            .options = {"--exe"},
                            .min_positionals = 3,
                            .max_positionals = 3});
    if (!r) return r.error();
    const Args& rest = r->positionals;
    std::optional<std::filesystem::path> exe;
    if (auto e = r->value("--exe")) exe = *e;
    auto arguments = common::parse_ordered(rest[2]);
    if (!arguments) return usage_error("the arguments are not JSON: " + rest[2]);
    const std::filesystem::path root = rest[0];
    auto log = std::make_shared<vault_mcp::SharedQueryLog>();
    log->log = vault_mcp::QueryLog::open(root);
    auto observer = std::make_shared<vault_mcp::ObserverCell>();
    observer->set(
        std::make_shared<const vault_mcp::ToolObserver>([](const std::string& name, const common::json& report) {
            print_json(common::json{{"name", name}, {"report", report}}, stderr);
        }));
    vault_mcp::VaultTools tools(root, log, std::make_shared<vault_mcp::TurnTopicsCell>(), exe,
                                std::make_shared<vault_mcp::PixabayKeyCell>(), observer);
    auto reply = tools.call(rest[1], *arguments);
    if (!reply) {
        print_json(common::ojson{{"error", {{"code", reply.error().code}, {"message", reply.error().message}}}});
        return 1;
    }
    print_json(common::ojson{{"isError", reply->is_error}, {"text", reply->text}});
    return 0;
}

const Register r("call", "call ROOT TOOL JSON [--exe PATH]", call);

}  // namespace
