#pragma once
// A running Mistral Vibe agent spoken to over ACP, with the helpers that turn its session
// updates into the shared update stream.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "harness/acp.hpp"
#include "harness/agent.hpp"
#include "harness/vibe/policy.hpp"

namespace harness::vibe {

// Every non-empty string of the servers' "headers" and "env" (object values, or the "value" of
// array elements), in server-name order, headers first: the texts no report may show.
std::vector<std::string> secrets(const std::map<std::string, common::json>& mcp_servers);
// Every occurrence of every secret replaced by "[redacted]".
std::string redact(std::string_view text, const std::vector<std::string>& secrets);
// The same over every string (and key) of a JSON value.
common::json redact_json(const common::json& value, const std::vector<std::string>& secrets);

// How many leading bytes of streamed text not yet reported can go out now: an end that could
// still grow into a secret with the next piece, and any secret a cut would split, wait.
std::size_t release_point(std::string_view text, const std::vector<std::string>& secrets);

// An object as [{"name": key, "value": value}, ...]; anything else unchanged.
common::json kv_list(const common::json& value);
// The "mcpServers" list of "session/new": each configuration with its headers and env as
// name-value lists, plus its "name".
common::json mcp_servers_param(const std::map<std::string, common::json>& mcp_servers);

// The update that one "session/update" notification's params give, if any.
std::optional<Update> parse_update(const common::json& params);
// The tool's name from the call's title; fills "file_path" (and "agent") in the raw input.
std::string canonical_tool(std::string_view title, common::json& raw_input);
// Fills the members `tool_call` lacks (or holds as null) from an earlier update of the call.
void merge_tool_call(common::json& tool_call, const common::json& stored);

class VibeSession final : public HarnessSession {
public:
    // Starts the agent in the options' working folder, opens an ACP session that knows the
    // options' tool servers, selects the model when one is given, and starts the event loop.
    static Result<std::unique_ptr<VibeSession>> spawn(const std::filesystem::path& program,
                                                      const StartOptions& options);
    ~VibeSession() override;

    Result<void> prompt(std::string_view text) override;
    Result<void> cancel() override;
    std::optional<UpdateReceiver> take_updates() override;
    void close() override;

    struct Impl;

private:
    explicit VibeSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace harness::vibe
