#include "harness/agent.hpp"

#include <fmt/format.h>

#include <charconv>
#include <type_traits>

#include "common/utf8.hpp"

namespace harness {

std::string_view to_text(HarnessId id) { return id == HarnessId::Claude ? "claude" : "mistral"; }

namespace {

std::string json_type_phrase(const common::json& v) {
    switch (v.type()) {
        case common::json::value_t::null:
            return "null";
        case common::json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case common::json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case common::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case common::json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        case common::json::value_t::string:
            return fmt::format("string \"{}\"", v.get<std::string>());
        case common::json::value_t::array:
            return "sequence";
        case common::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::optional<HarnessId> id_from_name(std::string_view name) {
    if (name == "claude") return HarnessId::Claude;
    if (name == "mistral") return HarnessId::Mistral;
    return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected `claude` or `mistral`", name);
}

}  // namespace

std::expected<HarnessId, std::string> harness_id_from_json(const common::json& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto id = id_from_name(name)) return *id;
        return std::unexpected(unknown_variant(name));
    }
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(std::string("expected a map with exactly one key: `claude` or `mistral`"));
        const auto it = value.begin();
        const std::string& name = it.key();
        const common::json& inner = it.value();
        auto id = id_from_name(name);
        if (!id) return std::unexpected(unknown_variant(name));
        if (!inner.is_null())
            return std::unexpected(fmt::format("invalid type: {}, expected unit variant", json_type_phrase(inner)));
        return *id;
    }
    return std::unexpected(fmt::format("invalid type: {}, expected `claude` or `mistral`", json_type_phrase(value)));
}

std::string_view to_text(Problem p) {
    switch (p) {
        case Problem::NotFound:
            return "not_found";
        case Problem::TooOld:
            return "too_old";
        case Problem::NotSignedIn:
            return "not_signed_in";
    }
    return "";
}

std::string_view to_text(Outcome o) {
    switch (o) {
        case Outcome::Completed:
            return "completed";
        case Outcome::Cancelled:
            return "cancelled";
        case Outcome::Failed:
            return "failed";
    }
    return "";
}

std::optional<Outcome> outcome_from_text(std::string_view text) {
    if (text == "completed") return Outcome::Completed;
    if (text == "cancelled") return Outcome::Cancelled;
    if (text == "failed") return Outcome::Failed;
    return std::nullopt;
}

namespace {

// Decodes one code point of valid-or-not UTF-8 at `i`; returns its length (1 for a bad byte).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::uint32_t> parse_u32(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        std::size_t n = decode(text, i, cp);
        if (!is_unicode_space(cp)) break;
        i += n;
    }
    std::size_t end = i;
    while (end < text.size()) {
        std::size_t n = decode(text, end, cp);
        if (is_unicode_space(cp)) break;
        end += n;
    }
    std::string_view word = text.substr(i, end - i);
    if (word.empty()) return std::nullopt;

    std::uint32_t nums[3];
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (word.empty() || word.front() != '.') return std::nullopt;
            word.remove_prefix(1);
        }
        auto dot = word.find('.');
        auto part = word.substr(0, dot);
        auto v = parse_u32(part);
        if (!v) {
            // A missing part (fewer than three) and a bad part both give nothing.
            return std::nullopt;
        }
        nums[k] = *v;
        word.remove_prefix(part.size());
    }
    return Version{nums[0], nums[1], nums[2]};
}

std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Error Error::io(const std::error_code& ec) { return Error(Kind::Io, "io: " + ec.message()); }
Error Error::io(std::string cause) { return Error(Kind::Io, "io: " + cause); }
Error Error::exited() { return Error(Kind::Exited, "the session has exited"); }
Error Error::message(std::string text) { return Error(Kind::Message, std::move(text)); }

common::ojson to_json(const AuthStatus& auth) {
    common::ojson o = common::ojson::object();
    o["logged_in"] = auth.logged_in;
    o["auth_method"] = auth.auth_method ? common::ojson(*auth.auth_method) : common::ojson(nullptr);
    o["subscription_type"] = auth.subscription_type ? common::ojson(*auth.subscription_type) : common::ojson(nullptr);
    return o;
}

common::ojson to_json(const ModelChoice& choice) {
    common::ojson o = common::ojson::object();
    o["id"] = choice.id;
    o["name"] = choice.name;
    return o;
}

std::expected<common::ojson, std::string> to_json(const HarnessStatus& s) {
    common::ojson o = common::ojson::object();
    o["id"] = std::string(to_text(s.id));
    if (s.binary) {
        const std::string& p = s.binary->native();
        if (!common::utf8::valid(p)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
        o["binary"] = p;
    } else {
        o["binary"] = nullptr;
    }
    o["version"] = s.version ? common::ojson(*s.version) : common::ojson(nullptr);
    o["min_version"] = s.min_version;
    o["auth"] = s.auth ? to_json(*s.auth) : common::ojson(nullptr);
    o["problem"] = s.problem ? common::ojson(std::string(to_text(*s.problem))) : common::ojson(nullptr);
    return o;
}

common::ojson to_json(const Update& update) {
    return std::visit(
        [](const auto& u) -> common::ojson {
            using T = std::decay_t<decltype(u)>;
            common::ojson o = common::ojson::object();
            if constexpr (std::is_same_v<T, Started>) {
                o["kind"] = "started";
                o["session_id"] = u.session_id;
                o["model"] = u.model;
                o["tools"] = u.tools;
                common::ojson servers = common::ojson::array();
                for (const auto& s : u.mcp_servers) servers.push_back({{"name", s.name}, {"status", s.status}});
                o["mcp_servers"] = servers;
            } else if constexpr (std::is_same_v<T, TextDelta>) {
                o["kind"] = "text_delta";
                o["text"] = u.text;
            } else if constexpr (std::is_same_v<T, Message>) {
                o["kind"] = "message";
                o["text"] = u.text;
            } else if constexpr (std::is_same_v<T, ToolStart>) {
                o["kind"] = "tool_start";
                o["id"] = u.id;
                o["name"] = u.name;
                o["input"] = common::ojson(u.input);
            } else if constexpr (std::is_same_v<T, SubagentTool>) {
                o["kind"] = "subagent_tool";
                o["id"] = u.id;
                o["name"] = u.name;
                o["input"] = common::ojson(u.input);
                o["from_agent"] = u.from_agent;
            } else if constexpr (std::is_same_v<T, ToolEnd>) {
                o["kind"] = "tool_end";
                o["id"] = u.id;
                o["output"] = u.output;
                o["failed"] = u.failed;
            } else if constexpr (std::is_same_v<T, Retry>) {
                o["kind"] = "retry";
                o["attempt"] = u.attempt;
                o["error"] = u.error;
            } else if constexpr (std::is_same_v<T, Usage>) {
                o["kind"] = "usage";
                o["used"] = u.used;
                o["size"] = u.size;
            } else if constexpr (std::is_same_v<T, TurnEnd>) {
                o["kind"] = "turn_end";
                o["outcome"] = std::string(to_text(u.outcome));
                o["message"] = u.message ? common::ojson(*u.message) : common::ojson(nullptr);
                o["denied"] = u.denied;
                o["cost_usd"] = u.cost_usd ? common::ojson(*u.cost_usd) : common::ojson(nullptr);
                o["duration_ms"] = u.duration_ms ? common::ojson(*u.duration_ms) : common::ojson(nullptr);
            } else if constexpr (std::is_same_v<T, Exited>) {
                o["kind"] = "exited";
                o["stderr"] = u.stderr_tail;
            }
            return o;
        },
        update);
}

}  // namespace harness
