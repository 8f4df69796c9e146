// lodex-dev serve-mcp: runs the tool server of a vault until standard input closes.
#include <unistd.h>

#include "args.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_mcp/server.hpp"

namespace {
using namespace lodex_dev;

int serve_mcp(const Args& a) {
    auto r = parse_args(a, exactly(1, "usage: serve-mcp ROOT"));
    if (!r) return r.error();
    auto server = vault_mcp::VaultMcpServer::start_with_config(r->positionals[0], std::nullopt, std::nullopt);
    if (!server) return fail(server.error());
    server->set_tool_observer([](const std::string& name, const common::json& report) {
        print_json(common::json{{"name", name}, {"report", report}}, stderr);
    });
    print_json(server->mcp_config());
    char buf[4096];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    server->stop();
    return 0;
}

const Register r("serve-mcp", "serve-mcp ROOT", serve_mcp);

}  // namespace
