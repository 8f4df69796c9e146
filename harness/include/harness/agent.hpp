#pragma once
// What every agent driver shares: identifiers, status records, versions, errors, start options,
// the update stream of a running session and the driver and session interfaces.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/json.hpp"

namespace harness {

enum class HarnessId { Claude, Mistral };

std::string_view to_text(HarnessId id);
// Reads "claude", "mistral", or an object with exactly one of those keys whose value is null.
// The error is the reader's sentence (unknown variant, or wrong JSON type).
std::expected<HarnessId, std::string> harness_id_from_json(const common::json& value);

enum class Problem { NotFound, TooOld, NotSignedIn };
std::string_view to_text(Problem p);

struct AuthStatus {
    bool logged_in = false;
    std::optional<std::string> auth_method;
    std::optional<std::string> subscription_type;
    bool operator==(const AuthStatus&) const = default;
};

struct HarnessStatus {
    HarnessId id = HarnessId::Claude;
    std::optional<std::filesystem::path> binary;
    std::optional<std::string> version;
    std::string min_version;
    std::optional<AuthStatus> auth;
    std::optional<Problem> problem;
};

struct ModelChoice {
    std::string id;
    std::string name;
    bool operator==(const ModelChoice&) const = default;
};

enum class Outcome { Completed, Cancelled, Failed };
std::string_view to_text(Outcome o);
std::optional<Outcome> outcome_from_text(std::string_view text);

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // The first word of the text as major.minor.patch (further parts ignored).
    static std::optional<Version> parse(std::string_view text);
    std::string text() const;
    auto operator<=>(const Version&) const = default;
};

class Error {
public:
    enum class Kind { Io, Exited, Message };

    static Error io(const std::error_code& ec);
    static Error io(std::string cause);
    static Error exited();
    static Error message(std::string text);

    Kind kind() const { return kind_; }
    // The sentence shown to the user unchanged.
    const std::string& message() const { return message_; }

private:
    Error(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

struct StartOptions {
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> system_prompt_file;
    std::optional<std::string> hook_command;
    std::optional<std::string> model;
    std::optional<std::string> agents;
    std::map<std::string, common::json> mcp_servers;
};

struct McpServer {
    std::string name;
    std::string status;
    bool operator==(const McpServer&) const = default;
};

// The variants of a running session's update stream.
struct Started {
    std::string session_id;
    std::string model;
    std::vector<std::string> tools;
    std::vector<McpServer> mcp_servers;
};
struct TextDelta {
    std::string text;
};
struct Message {
    std::string text;
};
struct ToolStart {
    std::string id;
    std::string name;
    common::json input;
};
struct SubagentTool {
    std::string id;
    std::string name;
    common::json input;
    bool from_agent = false;
};
struct ToolEnd {
    std::string id;
    std::string output;
    bool failed = false;
};
struct Retry {
    std::uint64_t attempt = 0;
    std::string error;
};
struct Usage {
    std::uint64_t used = 0;
    std::uint64_t size = 0;
};
struct TurnEnd {
    Outcome outcome = Outcome::Completed;
    std::optional<std::string> message;
    std::vector<std::string> denied;
    std::optional<double> cost_usd;
    std::optional<std::uint64_t> duration_ms;
};
struct Exited {
    std::string stderr_tail;
};

using Update =
    std::variant<Started, TextDelta, Message, ToolStart, SubagentTool, ToolEnd, Retry, Usage, TurnEnd, Exited>;

using UpdateSender = common::Sender<Update>;
using UpdateReceiver = common::Receiver<Update>;

// One running agent process.
class HarnessSession {
public:
    virtual ~HarnessSession() = default;
    // Sends the user's request for a new turn.
    virtual Result<void> prompt(std::string_view text) = 0;
    // Asks the agent to stop the running turn; the turn still ends with a TurnEnd.
    virtual Result<void> cancel() = 0;
    // The receiving end of the update stream, the first time only.
    virtual std::optional<UpdateReceiver> take_updates() = 0;
    // Stops the agent process; never fails.
    virtual void close() = 0;
};

// One agent kind.
class HarnessDriver {
public:
    virtual ~HarnessDriver() = default;
    virtual std::string name() const = 0;
    virtual Result<std::unique_ptr<HarnessSession>> start(const StartOptions& options) const = 0;
    virtual std::vector<ModelChoice> models() const = 0;
    virtual std::optional<ModelChoice> default_model() const { return std::nullopt; }
    virtual bool default_is_separate() const { return true; }
};

// The status of an agent, found from the user's home folder; never fails.
HarnessStatus detect(HarnessId id, const std::filesystem::path& home);
// A driver owning a copy of the binary path (which may be empty for names and model lists).
std::unique_ptr<HarnessDriver> driver(HarnessId id, const std::filesystem::path& binary);

// The record as JSON with its keys in declaration order; fails with the writer's sentence when
// the binary path is not valid UTF-8.
std::expected<common::ojson, std::string> to_json(const HarnessStatus& status);
common::ojson to_json(const AuthStatus& auth);
common::ojson to_json(const ModelChoice& choice);

// A readable JSON form of an update (its variant under "kind"), for diagnostics and the
// developer tools; updates are otherwise never serialised.
common::ojson to_json(const Update& update);

}  // namespace harness
