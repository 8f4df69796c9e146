#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "vault_core/error.hpp"

namespace vault_core::events {

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now();
// The same form for a given Unix time in milliseconds.
std::string format_ms(std::int64_t unix_ms);

enum class Op { Create, Modify, Delete, AssignId, Undo };
enum class Via { Write, Edit, Bash, Unknown };

std::string_view op_name(Op op);   // "create", "modify", ...
std::string_view op_debug(Op op);  // "Create", "Modify", ...
std::optional<Op> parse_op(std::string_view s);
std::string_view via_name(Via via);  // "write", "edit", "bash", "unknown"
std::optional<Via> parse_via(std::string_view s);

struct Actor {
    enum class Kind { Agent, App, User, External };
    Kind kind = Kind::App;
    // Agent only.
    std::string session;
    std::string turn;
    std::optional<std::string> tool_use_id;

    static Actor agent(std::string session, std::string turn, std::optional<std::string> tool_use_id);
    static Actor app() { return Actor{Kind::App, {}, {}, {}}; }
    static Actor user() { return Actor{Kind::User, {}, {}, {}}; }
    static Actor external() { return Actor{Kind::External, {}, {}, {}}; }
    bool operator==(const Actor&) const = default;
};

struct Event {
    std::string ts;
    Actor actor;
    Op op = Op::Modify;
    std::optional<Via> via;
    std::string path;
    std::optional<std::string> id;
    std::optional<std::string> snapshot;
    bool operator==(const Event&) const = default;
};

common::ojson to_json(const Actor& a);
common::ojson to_json(const Event& e);
std::optional<Actor> actor_from_json(const common::ojson& j);
std::optional<Event> event_from_json(const common::ojson& j);
// One compact line without its line break.
std::string to_line(const Event& e);
std::optional<Event> parse_line(std::string_view line);

// The vault's append-only event log file; holds only its path.
class EventLog {
public:
    explicit EventLog(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

    // Appends with one write and one full sync; an empty list touches nothing.
    Result<void> append(const std::vector<Event>& events) const;
    // Every event that parses, in file order; a missing file reads as empty.
    Result<std::vector<Event>> read_all() const;
    // Keeps the events whose ts is not before `cutoff` (e.g. "2026-10") and every unparsable line.
    Result<void> retain(std::string_view cutoff) const;

private:
    std::filesystem::path path_;
};

}  // namespace vault_core::events
