#include "access.hpp"

#include <string>

#include "common/text.hpp"
#include "vault_mcp/server.hpp"

namespace vault_mcp {

bool require_token(std::optional<std::string_view> authorization, std::string_view token) {
    if (!authorization) return false;
    for (unsigned char c : *authorization)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    const std::string expected = "Bearer " + std::string(token);
    if (authorization->size() != expected.size()) return false;
    // Every byte is compared, so the time taken does not tell how much of the token matched.
    unsigned diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>((*authorization)[i]) ^ static_cast<unsigned char>(expected[i]);
    return diff == 0;
}

bool host_allowed(std::string_view host) {
    if (host == "::1") return true;  // the bare address, as some clients write it
    std::string_view name = host;
    std::string_view rest;
    if (name.starts_with('[')) {
        auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        rest = name.substr(close + 1);
        name = name.substr(0, close + 1);
    } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
        rest = name.substr(colon);
        name = name.substr(0, colon);
    }
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != ':') return false;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
    }
    const std::string lowered = common::text::ascii_lower(name);
    return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "[::1]";
}

namespace access {

namespace {

// Hands each field line of a raw request head to `visit(name, value)` in order, the name in
// lower case and the value with the blanks after the colon skipped; stops when it returns false.
template <class Visit>
void each_field(std::string_view head, Visit&& visit) {
    std::size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        std::size_t start = pos + 1;
        std::size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            if (!visit(common::text::ascii_lower(line.substr(0, colon)), value)) return;
        }
        pos = end;
    }
}

}  // namespace

std::optional<std::string_view> raw_field(std::string_view head, std::string_view name) {
    std::optional<std::string_view> found;
    each_field(head, [&](const std::string& field, std::string_view value) {
        if (field != name) return true;
        found = value;
        return false;
    });
    return found;
}

bool framing_sound(std::string_view head) {
    std::size_t lengths = 0, encodings = 0, hosts = 0;
    bool sound = true;
    each_field(head, [&](const std::string& name, std::string_view value) {
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (name == "content-length") {
            ++lengths;
            if (value.empty() || value.size() > 18) return sound = false;
            for (char ch : value)
                if (ch < '0' || ch > '9') return sound = false;
        } else if (name == "transfer-encoding") {
            ++encodings;
        } else if (name == "host") {
            ++hosts;
        }
        return true;
    });
    return sound && lengths <= 1 && !(lengths && encodings) && hosts <= 1;
}

std::optional<boost::beast::http::status> refusal(const HeadFacts& head, std::string_view token) {
    using boost::beast::http::status;
    const std::string_view path = head.target.substr(0, head.target.find('?'));
    if (!require_token(head.authorization, token)) return status::unauthorized;
    if (path != "/mcp") return status::not_found;
    if (!host_allowed(head.host)) return status::forbidden;
    if (head.declared_too_large) return status::payload_too_large;
    return std::nullopt;
}

}  // namespace access

}  // namespace vault_mcp
