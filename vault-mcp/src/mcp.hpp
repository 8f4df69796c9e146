#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "rpc_codes.hpp"
#include "vault_mcp/tools.hpp"

// JSON-RPC messages of the MCP protocol, apart from how they travel.
namespace vault_mcp::mcp {

inline constexpr std::string_view kStatelessVersion = "2026-07-28";
inline constexpr std::string_view kLatestHandshakeVersion = "2025-11-25";
inline constexpr const char* kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";

bool supported_version(std::string_view version);
// The version answered to `initialize`: the client's when understood, else the latest
// revision that has the handshake.
std::string negotiate(std::string_view requested);

enum class Kind { Request, Notification, Response, Invalid };
Kind classify(const common::ojson& message);

// The version a stateless request carries in params._meta; nothing for a handshake-era one.
std::optional<std::string> meta_version(const common::ojson& message);

common::ojson result(const common::ojson& id, common::ojson value);
common::ojson error(const common::ojson& id, int code, std::string message, common::ojson data = nullptr);

common::ojson initialize_result(std::string_view version);
common::ojson discover_result();

// A tools/call whose work has to run on the blocking pool before it can be answered.
struct PendingCall {
    common::ojson id;
    BlockingWork work;
};

// Answers a request other than `initialize`: the whole response, or a call still to run.
// Stateless requests get "resultType" in their results.
std::variant<common::ojson, PendingCall> handle(const common::ojson& request, const VaultTools& tools, bool stateless);
common::ojson call_result(const common::ojson& id, const ToolReply& reply, bool stateless);

}  // namespace vault_mcp::mcp
