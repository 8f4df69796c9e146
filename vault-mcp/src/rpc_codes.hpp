#pragma once

// Every JSON-RPC error code the tool server answers with.
namespace vault_mcp::mcp {

// Codes of the JSON-RPC standard.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Codes from the implementation-defined range, as MCP clients expect them.
inline constexpr int kSessionRequired = -32000;  // a request without its Mcp-Session-Id
inline constexpr int kSessionNotFound = -32001;  // an Mcp-Session-Id this server doesn't know (any more)
inline constexpr int kUnsupportedVersion = -32022;

}  // namespace vault_mcp::mcp
