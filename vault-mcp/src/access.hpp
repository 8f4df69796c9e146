#pragma once
#include <boost/beast/http/status.hpp>
#include <optional>
#include <string_view>

// The checks a request passes before the server reads its body or routes it. They look at
// the raw head as well as the parsed one: the token must be compared before the parser trims
// the blanks around it, and a head that frames its body two ways is refused before parsing.
namespace vault_mcp::access {

// The value of the first field of that name (lower case) in a raw request head, with the
// blanks after the colon skipped and everything else kept.
std::optional<std::string_view> raw_field(std::string_view head, std::string_view name);

// Whether a raw request head frames its body one way only: at most one Content-Length, made of
// digits and small enough, never together with Transfer-Encoding, and exactly one Host.
bool framing_sound(std::string_view head);

// What the access check needs to know of a request whose head is in.
struct HeadFacts {
    std::optional<std::string_view> authorization;  // raw, as sent; nothing when missing
    std::string_view target;                        // the request target, query included
    std::string_view host;                          // the Host field, empty when missing
    bool declared_too_large = false;                // its Content-Length is over the body limit
};

// The refusal for a request, or nothing when its body may be read. The token is checked first,
// so nothing about the server is told to a client without it; then the path, the Host (against
// DNS rebinding) and the declared size.
std::optional<boost::beast::http::status> refusal(const HeadFacts& head, std::string_view token);

}  // namespace vault_mcp::access
