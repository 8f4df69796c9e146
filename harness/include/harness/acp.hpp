#pragma once
// A client connection for the Agent Client Protocol: JSON-RPC 2.0, one compact JSON object per
// line, over the standard streams of an agent child process. It knows no ACP method: it numbers
// and writes messages, reads every line into an event, and waits for one response at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/process.hpp"
#include "harness/agent.hpp"

namespace harness {

struct AcpResponse {
    std::expected<common::json, std::string> result;  // the value, or the error's text
    std::uint64_t id = 0;
};
struct AcpNotification {
    std::string method;
    common::json params;
};
struct AcpRequest {
    std::string method;
    common::json params;
    std::uint64_t id = 0;
};
// The agent's output has ended; `stderr_tail` holds its last standard-error lines.
struct AcpExited {
    std::string stderr_tail;
};

using AcpEvent = std::variant<AcpResponse, AcpNotification, AcpRequest, AcpExited>;

// Reads one incoming line; nothing when it is not JSON.
std::optional<AcpEvent> acp_event_from_line(std::string_view line);

// Shared by reference between its owner and the threads that use it; every operation may be
// called from any thread.
class Acp {
public:
    // Starts the agent with exactly the given environment in `cwd`; `Io` when it cannot start.
    static Result<std::shared_ptr<Acp>> spawn(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, const common::EnvList& env,
                                              const std::filesystem::path& cwd);
    ~Acp();
    Acp(const Acp&) = delete;
    Acp& operator=(const Acp&) = delete;

    // Writes one value as a line; `Exited` once input is closed or the write fails.
    Result<void> send(const common::json& message);
    // The id of the next request (1, 2, 3 ...), for a caller that must record it before writing.
    std::uint64_t take_id();
    Result<void> send_request_with_id(std::uint64_t id, std::string_view method, const common::json& params);
    Result<std::uint64_t> send_request(std::string_view method, const common::json& params);
    Result<void> send_notification(std::string_view method, const common::json& params);
    Result<void> respond(std::uint64_t id, const common::json& result);

    // Sends a request and waits for its response; other events that arrive meanwhile are set
    // aside for `next_event_timeout`, in order.
    Result<common::json> call_with_timeout(std::string_view method, const common::json& params,
                                           std::chrono::milliseconds timeout);
    // The oldest set-aside event, else `recv`.
    Result<std::optional<AcpEvent>> next_event_timeout(std::chrono::milliseconds timeout);
    // An event, nothing when the time ran out, or `Exited` once the reader is gone.
    Result<std::optional<AcpEvent>> recv(std::chrono::milliseconds timeout);

    // Closes the agent's input, waits up to 5 s for it to end, then kills and reaps it.
    void close();

    struct Impl;

private:
    explicit Acp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace harness
