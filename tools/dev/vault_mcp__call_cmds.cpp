// lodex-dev call: runs one tool of the vault tool server in this process, as the agent's call
// would, and prints {"isError":...,"text":...} (or the call's JSON-RPC error). Reports to the
// observer go to standard error, one JSON line each.
#include <cstdio>
#include <mutex>

#include "common/json.hpp"
#include "registry.hpp"
#include "vault_mcp/tools.hpp"

namespace {

int call(const lodex_dev::Args& args) {
    std::vector<std::string> rest;
    std::optional<std::filesystem::path> exe;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--exe" && i + 1 < args.size()) exe = args[++i];
        else rest.push_back(args[i]);
    }
    if (rest.size() != 3) return lodex_dev::usage_error("usage: call ROOT TOOL JSON [--exe PATH]");
    auto arguments = common::parse_ordered(rest[2]);
    if (!arguments) return lodex_dev::usage_error("the arguments are not JSON: " + rest[2]);
    const std::filesystem::path root = rest[0];
    auto log = std::make_shared<vault_mcp::SharedQueryLog>();
    log->log = vault_mcp::QueryLog::open(root);
    auto observer = std::make_shared<vault_mcp::ObserverCell>();
    observer->set(std::make_shared<const vault_mcp::ToolObserver>([](const std::string& name, const common::json& report) {
        const std::string line = common::dump_compact(common::json{{"name", name}, {"report", report}}) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }));
    vault_mcp::VaultTools tools(root, log, std::make_shared<vault_mcp::TurnTopicsCell>(), exe,
                                std::make_shared<vault_mcp::PixabayKeyCell>(), observer);
    auto reply = tools.call(rest[1], *arguments);
    if (!reply) {
        std::printf("%s\n", common::dump_compact(common::ojson{{"error", {{"code", reply.error().code},
                                                                           {"message", reply.error().message}}}})
                                .c_str());
        return 1;
    }
    std::printf("%s\n", common::dump_compact(common::ojson{{"isError", reply->is_error}, {"text", reply->text}}).c_str());
    return 0;
}

const lodex_dev::Register r("call", "call ROOT TOOL JSON [--exe PATH]", call);

}  // namespace
