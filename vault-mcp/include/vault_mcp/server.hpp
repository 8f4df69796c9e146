#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "vault_mcp/tools.hpp"

namespace vault_mcp {

// The server's instructions for the agent, answered to `initialize` and `server/discover`.
extern const std::string_view kInstructions;

// Protocol revisions understood; the last one is stateless (no handshake, version in `_meta`).
inline constexpr std::string_view kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                         "2026-07-28"};

// The largest request body accepted.
inline constexpr std::size_t kMaxRequestBody = 4 * 1024 * 1024;

// Whether an Authorization header value (nothing when the header is missing) carries exactly
// "Bearer <token>". Compares in constant time.
bool require_token(std::optional<std::string_view> authorization, std::string_view token);

// Whether a Host header names the loopback host (localhost, 127.0.0.1 or [::1], any port).
bool host_allowed(std::string_view host);

// How long a connection may take and how many may be open: a local client that stalls or
// floods never starves the agent.
struct ServerLimits {
    std::chrono::milliseconds idle = std::chrono::seconds(60);  // between requests on one connection
    std::chrono::milliseconds head = std::chrono::seconds(5);   // from a request's first byte to its blank line
    std::chrono::milliseconds body = std::chrono::seconds(10);  // to read the body once the head is in
    std::size_t connections = 128;  // at the cap, the longest-idle connection makes room (or the new one is refused)
    std::size_t sessions = 256;     // at the cap, the least recently used session without a stream is dropped
};

// The loopback MCP server of one vault. Destroying it stops it.
class VaultMcpServer {
public:
    // Binds 127.0.0.1 on a port the system picks and serves until stopped. The error is the
    // reason the server could not start.
    static std::expected<VaultMcpServer, std::string> start_with_config(const std::filesystem::path& root,
                                                                        std::optional<std::filesystem::path> exe,
                                                                        std::optional<std::string> pixabay_key,
                                                                        ServerLimits limits = {});

    const std::string& url() const;
    const std::string& token() const;
    // {"headers":{"Authorization":"Bearer <token>"},"type":"http","url":"<url>"}
    common::json mcp_config() const;

    void set_pixabay_key(std::optional<std::string> key);
    void set_tool_observer(ToolObserver observer);
    std::shared_ptr<TurnTopicsCell> turn_topics() const;

    // Ends serving: open exchanges finish, idle connections and event streams close, running
    // tool steps get the stop signal and are waited for. Idempotent.
    void stop();

    VaultMcpServer(VaultMcpServer&&) noexcept;
    VaultMcpServer& operator=(VaultMcpServer&&) noexcept;
    ~VaultMcpServer();

private:
    struct Impl;
    explicit VaultMcpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vault_mcp
