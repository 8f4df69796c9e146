#include "access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vault_mcp::access {
namespace {

using boost::beast::http::status;

TEST(Access, RefusalChecksTokenThenPathThenHostThenSize) {
    const std::string token = "t0k";
    const std::string good = "Bearer " + token;
    struct Case {
        const char* name;
        std::optional<std::string_view> authorization;
        std::string_view target;
        std::string_view host;
        bool too_large;
        std::optional<status> expected;
    };
    const Case cases[] = {
        {"all good", good, "/mcp", "localhost:9", false, std::nullopt},
        {"query ignored", good, "/mcp?x=1", "127.0.0.1", false, std::nullopt},
        {"no token before anything", std::nullopt, "/other", "evil.example", true, status::unauthorized},
        {"wrong token", std::string_view("Bearer t0K"), "/mcp", "localhost", false, status::unauthorized},
        {"blank around the token", std::string_view("Bearer t0k "), "/mcp", "localhost", false, status::unauthorized},
        {"path before host", good, "/mcp/", "evil.example", true, status::not_found},
        {"host before size", good, "/mcp", "evil.example", true, status::forbidden},
        {"missing host", good, "/mcp", "", false, status::forbidden},
        {"size last", good, "/mcp", "[::1]:1", true, status::payload_too_large},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal({c.authorization, c.target, c.host, c.too_large}, token), c.expected) << c.name;
}

TEST(Access, FramingSound) {
    struct Case {
        const char* head;
        bool sound;
    };
    const Case cases[] = {
        {"POST /mcp HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\n\r\n", true},
        {"POST /mcp HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"GET /mcp HTTP/1.1\r\n\r\n", true},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n", false},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"POST /mcp HTTP/1.1\r\nContent-Length: +1\r\n\r\n", false},
        {"POST /mcp HTTP/1.1\r\nContent-Length: \r\n\r\n", false},
        {"POST /mcp HTTP/1.1\r\nContent-Length: 1234567890123456789\r\n\r\n", false},
        {"POST /mcp HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(framing_sound(c.head), c.sound) << c.head;
}

TEST(Access, RawFieldKeepsWhatTheParserWouldTrim) {
    const std::string_view head =
        "POST /mcp HTTP/1.1\r\nHost: a\r\nAUTHORIZATION:\t Bearer x \r\nAuthorization: y\r\n\r\n";
    EXPECT_EQ(raw_field(head, "authorization"), std::optional<std::string_view>("Bearer x "));
    EXPECT_EQ(raw_field(head, "host"), std::optional<std::string_view>("a"));
    EXPECT_EQ(raw_field(head, "expect"), std::nullopt);
    // The request line is never taken for a field.
    EXPECT_EQ(raw_field("post: /mcp\r\n\r\n", "post"), std::nullopt);
}

}  // namespace
}  // namespace vault_mcp::access
