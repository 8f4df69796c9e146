#include "vault_core/events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"

namespace vault_core::events {

using common::ojson;

std::string format_ms(std::int64_t unix_ms) {
    std::int64_t secs = unix_ms / 1000, ms = unix_ms % 1000;
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return format_ms(ms);
}

namespace {
constexpr std::string_view kOps[] = {"create", "modify", "delete", "assign_id", "undo"};
constexpr std::string_view kOpDebug[] = {"Create", "Modify", "Delete", "AssignId", "Undo"};
constexpr std::string_view kVias[] = {"write", "edit", "bash", "unknown"};

std::optional<std::optional<std::string>> optional_text(const ojson& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::nullopt;
    return std::optional<std::string>(it->get<std::string>());
}

std::optional<std::string> required_text(const ojson& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

std::string_view op_name(Op op) { return kOps[static_cast<int>(op)]; }
std::string_view op_debug(Op op) { return kOpDebug[static_cast<int>(op)]; }
std::optional<Op> parse_op(std::string_view s) {
    for (int i = 0; i < 5; ++i)
        if (kOps[i] == s) return static_cast<Op>(i);
    return std::nullopt;
}
std::string_view via_name(Via via) { return kVias[static_cast<int>(via)]; }
std::optional<Via> parse_via(std::string_view s) {
    for (int i = 0; i < 4; ++i)
        if (kVias[i] == s) return static_cast<Via>(i);
    return std::nullopt;
}

Actor Actor::agent(std::string session, std::string turn, std::optional<std::string> tool_use_id) {
    return Actor{Kind::Agent, std::move(session), std::move(turn), std::move(tool_use_id)};
}

ojson to_json(const Actor& a) {
    ojson j;
    switch (a.kind) {
        case Actor::Kind::Agent:
            j["kind"] = "agent";
            j["session"] = a.session;
            j["turn"] = a.turn;
            j["tool_use_id"] = a.tool_use_id ? ojson(*a.tool_use_id) : ojson(nullptr);
            break;
        case Actor::Kind::App:
            j["kind"] = "app";
            break;
        case Actor::Kind::User:
            j["kind"] = "user";
            break;
        case Actor::Kind::External:
            j["kind"] = "external";
            break;
    }
    return j;
}

ojson to_json(const Event& e) {
    ojson j;
    j["ts"] = e.ts;
    j["actor"] = to_json(e.actor);
    j["op"] = op_name(e.op);
    if (e.via) j["via"] = via_name(*e.via);
    j["path"] = e.path;
    if (e.id) j["id"] = *e.id;
    if (e.snapshot) j["snapshot"] = *e.snapshot;
    return j;
}

std::optional<Actor> actor_from_json(const ojson& j) {
    if (!j.is_object()) return std::nullopt;
    auto kind = required_text(j, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "app") return Actor::app();
    if (*kind == "user") return Actor::user();
    if (*kind == "external") return Actor::external();
    if (*kind != "agent") return std::nullopt;
    auto session = required_text(j, "session");
    auto turn = required_text(j, "turn");
    auto tool = optional_text(j, "tool_use_id");
    if (!session || !turn || !tool) return std::nullopt;
    return Actor::agent(*session, *turn, *tool);
}

std::optional<Event> event_from_json(const ojson& j) {
    if (!j.is_object()) return std::nullopt;
    Event e;
    auto ts = required_text(j, "ts");
    auto op = required_text(j, "op");
    auto path = required_text(j, "path");
    auto actor = j.contains("actor") ? actor_from_json(j.at("actor")) : std::nullopt;
    if (!ts || !op || !path || !actor) return std::nullopt;
    auto parsed_op = parse_op(*op);
    if (!parsed_op) return std::nullopt;
    auto via = optional_text(j, "via");
    auto id = optional_text(j, "id");
    auto snap = optional_text(j, "snapshot");
    if (!via || !id || !snap) return std::nullopt;
    if (*via) {
        auto v = parse_via(**via);
        if (!v) return std::nullopt;
        e.via = v;
    }
    e.ts = *ts;
    e.actor = *actor;
    e.op = *parsed_op;
    e.path = *path;
    e.id = *id;
    e.snapshot = *snap;
    return e;
}

std::string to_line(const Event& e) { return common::dump_compact(to_json(e)); }

std::optional<Event> parse_line(std::string_view line) {
    auto j = common::parse_ordered(line);
    if (!j) return std::nullopt;
    return event_from_json(*j);
}

namespace {

// The log opened to append, or -1 with errno. The agent can put a link or a pipe at its name:
// neither is written through nor waited on; it is replaced by a new, empty log.
int open_log(const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), kFlags | O_CREAT, 0666);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
            ::close(fd);
        } else if (errno != ELOOP && errno != ENXIO) {
            return -1;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) break;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

Result<void> EventLog::append(const std::vector<Event>& events) const {
    if (events.empty()) return {};
    std::string buf;
    try {
        for (const auto& e : events) {
            buf += to_json(e).dump(-1, ' ', false, ojson::error_handler_t::strict);
            buf += '\n';
        }
    } catch (const std::exception& ex) {
        return fail(Error::json(ex.what()));
    }
    int fd = open_log(path_);
    if (fd < 0) return fail(Error::io(std::error_code(errno, std::generic_category())));
    std::string_view rest = buf;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            return fail(Error::io(ec));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        auto ec = std::error_code(errno, std::generic_category());
        ::close(fd);
        return fail(Error::io(ec));
    }
    ::close(fd);
    return {};
}

namespace {

// The log is the application's, but the agent can replace it: never read through a link or
// from a FIFO, and never more than a log of many years.
std::expected<std::string, common::ReadRefusal> read_log(const std::filesystem::path& path) {
    return common::read_below(path.parent_path(), path.filename().string(), 256u << 20);
}

}  // namespace

Result<std::vector<Event>> EventLog::read_all() const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return std::vector<Event>{};
    auto text = read_log(path_);
    if (!text) return fail(Error::io(text.error().message()));
    if (!common::utf8::valid(*text)) return fail(Error::io("stream did not contain valid UTF-8"));
    std::vector<Event> out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (auto e = parse_line(line)) out.push_back(std::move(*e));
    }
    return out;
}

Result<void> EventLog::retain(std::string_view cutoff) const {
    auto text = read_log(path_);
    if (!text) {
        if (text.error().kind == common::ReadRefusal::Kind::Missing) return {};
        return fail(Error::io(text.error().message()));
    }
    std::string kept;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
        if (auto e = parse_line(line); e && std::string_view(e->ts) < cutoff) continue;
        kept.append(line);
        kept += '\n';
    }
    // Made under a fresh name, never one the agent could have put a link at beforehand.
    if (auto r = common::atomic_write(path_, kept); !r) return fail(Error::io(r.error()));
    return {};
}

}  // namespace vault_core::events
