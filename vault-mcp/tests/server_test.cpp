/*
 * Drives the vault server over real HTTP connections on the loopback address. A request has to
 * pass the checks on its framing, host, token and size before its JSON-RPC message is answered.
 * Older protocol versions begin with an initialize call whose reply header carries a session id,
 * and later requests must repeat it; the newest revision names its version in each message
 * instead. The other tests cover event streams, stopping, the observer, and the limits on time,
 * connections and sessions. Most tests start a server on a fresh vault through a shared helper, so
 * no state passes between them.
 */
#include "vault_mcp/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "http_client.hpp"
#include "temp_vault.hpp"

using namespace vault_mcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// Takes the text after the last colon, since the scheme has one as well. A path after the port
// does no harm because stoi stops at the first character that is not a digit.
unsigned short port_of(const std::string& url) {
    auto colon = url.rfind(':');
    return static_cast<unsigned short>(std::stoi(url.substr(colon + 1)));
}

const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// A running server together with its vault. The order of the members matters: the server starts on
// the vault's root and the port is read from the server's address. Destruction runs the other way,
// so the server goes before the vault it works on.
struct Server {
    TempVault vault;
    VaultMcpServer server = *VaultMcpServer::start_with_config(vault.root, std::nullopt, std::nullopt);
    unsigned short port = port_of(server.url());

    // The token goes after the headers passed in, so those keep their positions; the session test
    // relies on this when it changes a header by index.
    Headers auth(Headers more = {}) const {
        more.emplace_back("Authorization", "Bearer " + server.token());
        return more;
    }
    // An empty session sends no session header at all, which the server treats differently from an
    // unknown id: 400 against 404.
    Headers json_headers(const std::string& session = {}) const {
        Headers h = auth({{"Content-Type", "application/json"}, {"Accept", "application/json"}});
        if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
        return h;
    }
    // Opens a session and returns its id from the reply header. A status other than 200 is
    // recorded as a failure, but the test goes on.
    std::string initialize(HttpClient& c, const std::string& body = kInit) const {
        auto r = c.request("POST", json_headers(), body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.headers["mcp-session-id"];
    }
};

// A body that does not parse becomes null, so the lookups that follow fail their expectations
// instead of reading an empty result.
common::ojson body_json(const HttpReply& r) {
    auto j = common::parse_ordered(r.body);
    return j ? *j : common::ojson();
}

}  // namespace

TEST(Server, BearerHeaderMustBeExact) {
    Server s;
    const std::string t = s.server.token();
    EXPECT_EQ(t.size(), 52u);
    struct Case {
        std::optional<std::string> value;
    };
    // The scheme must match in case and be followed by exactly one space. The case ending in \xC3
    // keeps the full 52 bytes and differs only in the last, while the one after it is a byte
    // short, so both the content and the length are tested.
    const Case cases[] = {
        {std::nullopt},
        {"bearer " + t},
        {"Bearer  " + t},
        {"Bearer " + t + " "},
        {t},
        {"Bearer " + t.substr(0, 51) + "\xC3"},
        {"Bearer " + t.substr(0, 51)},
        {"Basic " + t},
    };
    for (const auto& c : cases) {
        HttpClient client(s.port);
        Headers h{{"Content-Type", "application/json"}};
        // The nullopt case sends no Authorization header, rather than an empty one.
        if (c.value) h.emplace_back("Authorization", *c.value);
        auto r = client.request("POST", h, kInit);
        EXPECT_EQ(r.status, 401) << c.value.value_or("(none)");
        EXPECT_TRUE(r.body.empty());
    }
    // Any path is refused without the token; with it, paths other than /mcp are plainly absent.
    HttpClient probe(s.port);
    EXPECT_EQ(probe.request("GET", {}, "", "/.well-known/oauth-authorization-server").status, 401);
    HttpClient probe2(s.port);
    auto missing = probe2.request("GET", s.auth(), "", "/.well-known/oauth-authorization-server");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
}

TEST(Server, HostAllowList) {
    Server s;
    const std::string port = std::to_string(s.port);
    struct Case {
        std::string host;
        int status;
    };
    // Only the whole host name counts, so a name that merely begins with localhost is refused.
    // Letter case does not matter and the port may be left out.
    const Case cases[] = {
        {"evil.example", 403},      {"evil.example:" + port, 403}, {"localhost.evil.example", 403},
        {"localhost:" + port, 200}, {"127.0.0.1:" + port, 200},    {"[::1]:" + port, 200},
        {"LOCALHOST", 200},
    };
    for (const auto& c : cases) {
        HttpClient client(s.port);
        auto h = s.json_headers();
        h.emplace_back("Host", c.host);
        EXPECT_EQ(client.request("POST", h, kInit).status, c.status) << c.host;
    }
    for (const char* host : {"::1", "[::1]", "127.0.0.1:8080"}) EXPECT_TRUE(host_allowed(host)) << host;
    for (const char* host : {"", "[::1", "127.0.0.1:", "127.0.0.1:x", "::2", "127.0.0.2"})
        EXPECT_FALSE(host_allowed(host)) << host;
}

TEST(Server, BodyLimit) {
    Server s;
    HttpClient a(s.port);
    // One byte over the limit is enough for the refusal.
    EXPECT_EQ(a.request("POST", s.json_headers(), std::string(kMaxRequestBody + 1, ' ')).status, 413);

    // The same size sent in chunks, so only reading the body finds it out.
    std::string chunked = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + s.server.token() +
                          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is its size in hexadecimal, the data, and a line end; 1 MiB is written as 100000.
    // Five of them make 5 MiB, with no Content-Length to announce the total.
    for (int i = 0; i < 5; ++i) {
        std::string piece(1024 * 1024, ' ');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    // A chunk of size zero ends the body.
    chunked += "0\r\n\r\n";
    HttpClient b(s.port);
    EXPECT_EQ(b.raw(chunked).status, 413);

    // Just under the limit is read and judged as a message.
    HttpClient c(s.port);
    std::string big = kInit;
    // The padding goes before the closing brace, where JSON allows blanks, so the message stays
    // valid. It adds the limit less the present size, which brings the body to exactly
    // kMaxRequestBody bytes.
    big.insert(big.size() - 1, std::string(kMaxRequestBody - big.size(), ' '));
    EXPECT_EQ(c.request("POST", s.json_headers(), big).status, 200);
}

TEST(Server, SessionLifecycle) {
    Server s;
    HttpClient c(s.port);
    std::string sid = s.initialize(c);
    ASSERT_FALSE(sid.empty());
    // The id travels in a header, so it must consist of visible ASCII characters without blanks.
    for (char ch : sid) EXPECT_TRUE(ch >= 0x21 && ch <= 0x7e);

    // A notification has no id and so gets no JSON-RPC answer, only a 202.
    EXPECT_EQ(
        c.request("POST", s.json_headers(sid), R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status,
        202);
    // A missing session id is a bad request, whereas an unknown one is not found, which tells a
    // client to initialize again.
    auto no_session = c.request("POST", s.json_headers(), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(no_session.status, 400);
    EXPECT_EQ(c.request("POST", s.json_headers("01UNKNOWN"), R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status,
              404);

    auto list = c.request("POST", s.json_headers(sid), R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.headers["content-type"], "application/json");
    EXPECT_EQ(body_json(list)["result"]["tools"].size(), 15u);

    // Listing what the server does not offer gives empty lists; anything else is unknown.
    EXPECT_EQ(body_json(c.request("POST", s.json_headers(sid),
                                  R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})"))["result"]["prompts"],
              common::ojson::array());
    EXPECT_EQ(body_json(c.request("POST", s.json_headers(sid),
                                  R"({"jsonrpc":"2.0","id":5,"method":"x/y"})"))["error"]["code"],
              -32601);

    auto h = s.json_headers(sid);
    // Index 1 is the Accept header, by the order json_headers builds. Once the client also accepts
    // an event stream, the reply to a tool call comes as a single event instead of plain JSON.
    h[1].second = "application/json, text/event-stream";
    auto call = c.request(
        "POST", h,
        R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"set_turn_topics","arguments":{"topics":["a"]}}})");
    ASSERT_EQ(call.status, 200);
    EXPECT_EQ(call.headers["content-type"], "text/event-stream");
    EXPECT_EQ(call.body,
              R"(event: message)"
              "\n"
              R"(data: {"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"ok"}],"isError":false}})"
              "\n\n");
    // The tool's effect shows in the cell that the server shares with its owner.
    EXPECT_EQ(*s.server.turn_topics()->get(), std::vector<std::string>{"a"});

    // An unknown tool is a JSON-RPC error for invalid parameters, not a tool result with isError
    // set.
    auto unknown = c.request("POST", s.json_headers(sid),
                             R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"nope"}})");
    EXPECT_EQ(body_json(unknown)["error"]["code"], -32602);

    // Deleting ends the session at once: the same id is then unknown to a ping and to a second
    // delete alike.
    EXPECT_EQ(c.request("DELETE", s.auth({{"Mcp-Session-Id", sid}})).status, 200);
    EXPECT_EQ(c.request("POST", s.json_headers(sid), R"({"jsonrpc":"2.0","id":8,"method":"ping"})").status, 404);
    EXPECT_EQ(c.request("DELETE", s.auth({{"Mcp-Session-Id", sid}})).status, 404);
}

TEST(Server, VersionNegotiation) {
    Server s;
    struct Case {
        const char* asked;
        const char* answered;
    };
    // A version the server knows is echoed. Any other, newer or older, is answered with
    // 2025-11-25, and so is 2026-07-28, because that revision does not use initialize.
    const Case cases[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
    };
    for (const auto& c : cases) {
        HttpClient client(s.port);
        std::string body = kInit;
        // Each date has ten characters, so the replacement leaves the rest of the message as it
        // was.
        body.replace(body.find("2025-11-25"), 10, c.asked);
        auto r = client.request("POST", s.json_headers(), body);
        auto result = body_json(r)["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered) << c.asked;
        EXPECT_EQ(result["instructions"], std::string(kInstructions));
        EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{}})");
    }
    // Pins the length of the instructions, so a change to their text has to be made here too.
    EXPECT_EQ(kInstructions.size(), 581u);

    // The stateless revision: no session, the version travels in _meta.
    HttpClient c(s.port);
    auto discover = c.request(
        "POST", s.json_headers(),
        R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
    ASSERT_EQ(discover.status, 200);
    EXPECT_EQ(body_json(discover)["result"]["supportedVersions"].dump(), R"(["2026-07-28"])");
    // The version in _meta stands in for the session, so this list is answered although no session
    // header is sent.
    auto list = c.request(
        "POST", s.json_headers(),
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
    EXPECT_EQ(body_json(list)["result"]["tools"].size(), 15u);
    EXPECT_EQ(body_json(list)["result"]["resultType"], "complete");
    // An unsupported version in _meta gives a JSON-RPC error, while one in the HTTP header below
    // is refused with status 400 even for a valid initialize.
    auto old = c.request(
        "POST", s.json_headers(),
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01"}}})");
    EXPECT_EQ(body_json(old)["error"]["code"], -32022);
    auto h = s.json_headers();
    h.emplace_back("MCP-Protocol-Version", "1999-01-01");
    EXPECT_EQ(c.request("POST", h, kInit).status, 400);
}

TEST(Server, EventStreamEndsWithItsSession) {
    Server s;
    HttpClient c(s.port);
    std::string sid = s.initialize(c);
    // The stream holds its connection open, so the delete has to come over the other one.
    HttpClient stream(s.port);
    ASSERT_TRUE(stream.connect());
    std::string get = "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nAuthorization: Bearer " +
                      s.server.token() + "\r\nMcp-Session-Id: " + sid + "\r\n\r\n";
    boost::asio::write(stream.stream, boost::asio::buffer(get));
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    // Reads only the head, as the body goes on for as long as the session lives. The same parser
    // and buffer must serve the later read, since they hold its state and any bytes already
    // received.
    boost::beast::http::read_header(stream.stream, stream.buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    EXPECT_EQ(parser.get()["Content-Type"], "text/event-stream");

    EXPECT_EQ(c.request("DELETE", s.auth({{"Mcp-Session-Id", sid}})).status, 200);
    boost::beast::error_code ec;
    boost::beast::http::read(stream.stream, stream.buffer, parser, ec);  // returns once the stream ends
    // The stream may end with a complete body or with the connection closing; both count as the
    // end.
    EXPECT_TRUE(!ec || ec == boost::beast::http::error::end_of_stream || ec == boost::asio::error::eof);

    // A GET without a session, or asking for JSON, opens nothing.
    EXPECT_EQ(c.request("GET", s.auth({{"Accept", "text/event-stream"}})).status, 400);
    // The session was deleted above, yet the answer is 406 and not 404, so the Accept header is
    // judged before the session is looked up.
    EXPECT_EQ(c.request("GET", s.auth({{"Accept", "application/json"}, {"Mcp-Session-Id", sid}})).status, 406);
}

TEST(Server, EachStartHasItsOwnPortAndToken) {
    // Both servers run on the same vault at once; only the address and the token tell them apart.
    TempVault v;
    auto a = VaultMcpServer::start_with_config(v.root, std::nullopt, std::nullopt);
    auto b = VaultMcpServer::start_with_config(v.root, std::nullopt, std::string("key"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->url(), b->url());
    EXPECT_NE(a->token(), b->token());
    EXPECT_TRUE(a->url().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(a->mcp_config(), a->mcp_config());
    EXPECT_EQ(a->mcp_config().dump(), R"({"headers":{"Authorization":"Bearer )" + a->token() +
                                          R"("},"type":"http","url":")" + a->url() + R"("})");

    const auto a_port = port_of(a->url());
    const std::string a_token = a->token();
    // A token is valid only for the server that issued it, even where both serve the same vault.
    HttpClient cross(port_of(b->url()));
    EXPECT_EQ(
        cross.request("POST", {{"Authorization", "Bearer " + a_token}, {"Content-Type", "application/json"}}, kInit)
            .status,
        401);

    // Neither an idle keep-alive connection nor an open event stream holds the stop.
    HttpClient idle(a_port);
    ASSERT_TRUE(idle.connect());
    HttpClient init(a_port);
    auto sid =
        init.request("POST", {{"Authorization", "Bearer " + a_token}, {"Content-Type", "application/json"}}, kInit)
            .headers["mcp-session-id"];
    HttpClient stream(a_port);
    ASSERT_TRUE(stream.connect());
    std::string get = "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nAuthorization: Bearer " +
                      a_token + "\r\nMcp-Session-Id: " + sid + "\r\n\r\n";
    boost::asio::write(stream.stream, boost::asio::buffer(get));
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    boost::beast::http::read_header(stream.stream, stream.buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    a->stop();
    // Nothing listens there any more (or, should the port be reused at once, another server
    // refuses the token).
    HttpClient after(a_port);
    auto status =
        after.request("POST", {{"Authorization", "Bearer " + a_token}, {"Content-Type", "application/json"}}, kInit)
            .status;
    EXPECT_TRUE(status == 0 || status == 401) << status;
}

TEST(Server, ObserverIsReplacedAndToldOfCalls) {
    Server s;
    std::vector<std::string> first, second;
    // Setting an observer replaces the earlier one, so the first must hear nothing.
    s.server.set_tool_observer([&](const std::string& name, const common::json&) { first.push_back(name); });
    s.server.set_tool_observer(
        [&](const std::string& name, const common::json& report) { second.push_back(name + " " + report.dump()); });
    HttpClient c(s.port);
    std::string sid = s.initialize(c);
    auto r = c.request("POST", s.json_headers(sid),
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_topics"}})");
    EXPECT_EQ(body_json(r)["result"]["content"][0]["text"], "[]");
    EXPECT_TRUE(first.empty());
    // The list is read as soon as the reply is in, so the observer has to be told before the
    // server answers.
    EXPECT_EQ(second, std::vector<std::string>{"mcp__vault__list_topics {}"});
}

namespace {

// The base has already started a server with the default limits. It is replaced here by one with
// the given limits on the same vault, and the port must be read again because the new server has
// its own.
struct LimitedServer : Server {
    LimitedServer(ServerLimits limits) {
        server = *VaultMcpServer::start_with_config(vault.root, std::nullopt, std::nullopt, limits);
        port = port_of(server.url());
    }
};

// Whether the server closes the connection within the time given (reads until EOF or error).
bool closed_within(HttpClient& c, std::chrono::milliseconds wait) {
    c.stream.expires_after(wait);
    // What arrives before the close is read and thrown away; only the way the reading ends
    // matters.
    std::array<char, 256> sink;
    boost::beast::error_code ec;
    while (!ec) c.stream.read_some(boost::asio::buffer(sink), ec);
    // Any error but a timeout counts as closed, a reset as much as an orderly end.
    return ec != boost::beast::error::timeout;
}

}  // namespace

TEST(Server, MalformedFramingIsABadRequest) {
    Server s;
    const std::string auth = "Authorization: Bearer " + s.server.token() + "\r\nContent-Type: application/json\r\n";
    // In each head the length of the body or the host is ambiguous or unreadable. Repeating
    // Content-Length is refused even when the two values agree, and so is giving a length along
    // with chunked encoding; the long number does not fit in 64 bits.
    const std::string heads[] = {
        "Host: localhost\r\nContent-Length: 5\r\nContent-Length: 5\r\n",
        "Host: localhost\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
        "Host: localhost\r\nContent-Length: -5\r\n",
        "Host: localhost\r\nContent-Length: 99999999999999999999999\r\n",
        "Host: localhost\r\nContent-Length: 5x\r\n",
        "Host: localhost\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n",
    };
    for (const auto& head : heads) {
        HttpClient c(s.port);
        // The body sent is five bytes long, just as the plain heads say, so the refusal comes from
        // the head and not from a body cut short.
        auto r = c.raw("POST /mcp HTTP/1.1\r\n" + auth + head + "\r\n{\"a\":");
        EXPECT_EQ(r.status, 400) << head;
    }
    HttpClient ok(s.port);
    EXPECT_EQ(ok.request("POST", s.json_headers(), kInit).status, 200);
}

TEST(Server, StalledClientsNeitherLingerNorStarveTheAgent) {
    ServerLimits limits;
    // The deadlines are short to keep the test quick, and the waits of five seconds below leave
    // ample room for a slow machine. Idle is twice the others, so a silent connection outlasts a
    // stalled head or body.
    limits.idle = std::chrono::milliseconds(600);
    limits.head = std::chrono::milliseconds(300);
    limits.body = std::chrono::milliseconds(300);
    limits.connections = 4;
    LimitedServer s(limits);

    // A head, or a body, that never finishes is dropped after its deadline; so is a silent connection.
    HttpClient half_head(s.port), half_body(s.port), silent(s.port);
    ASSERT_TRUE(half_head.connect() && half_body.connect() && silent.connect());
    boost::asio::write(half_head.stream, boost::asio::buffer(std::string("POST /mcp HTTP/1.1\r\nHost: local")));
    // Promises 100 bytes and sends one, so the head is complete and only the deadline for the body
    // can apply.
    boost::asio::write(half_body.stream,
                       boost::asio::buffer("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                                           s.server.token() + "\r\nContent-Length: 100\r\n\r\n{"));
    EXPECT_TRUE(closed_within(half_head, std::chrono::seconds(5)));
    EXPECT_TRUE(closed_within(half_body, std::chrono::seconds(5)));
    EXPECT_TRUE(closed_within(silent, std::chrono::seconds(5)));

    // Idle connections at the cap make room for a new client, the longest idle first.
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<HttpClient>(s.port));
        ASSERT_TRUE(idle.back()->connect());
        // The pause gives each connection a different age, so the first is clearly the longest
        // idle. All four together take about 80 ms, well under the idle deadline of 600 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This is a fifth connection where four are allowed, so an idle one has to give way.
    HttpClient agent(s.port);
    EXPECT_EQ(agent.request("POST", s.json_headers(), kInit).status, 200);
    EXPECT_TRUE(closed_within(*idle.front(), std::chrono::seconds(5)));

    // When every connection is busy sending, a new one is turned away until their deadlines free them.
    std::vector<std::unique_ptr<HttpClient>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<HttpClient>(s.port));
        ASSERT_TRUE(busy.back()->connect());
        // The request line alone starts a head without ending it, so the connection is no longer
        // idle and may not be dropped to make room.
        boost::asio::write(busy.back()->stream, boost::asio::buffer(std::string("POST /mcp HTTP/1.1\r\n")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The deadline for the head, 300 ms, ends each of them, after which a new client is served
    // again.
    for (auto& b : busy) EXPECT_TRUE(closed_within(*b, std::chrono::seconds(5)));
    HttpClient later(s.port);
    EXPECT_EQ(later.request("POST", s.json_headers(), kInit).status, 200);
}

TEST(Server, SessionsAreCappedLeastRecentlyUsedFirst) {
    ServerLimits limits;
    limits.sessions = 3;
    LimitedServer s(limits);
    HttpClient c(s.port);
    std::vector<std::string> ids;
    // All the sessions are opened over one connection, so a session is not tied to the connection
    // that began it.
    for (int i = 0; i < 3; ++i) ids.push_back(s.initialize(c));
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    EXPECT_EQ(c.request("POST", s.json_headers(ids[0]), ping).status, 200);  // the first is used again
    // The ping made session 0 the latest used, leaving the order 1, 2, 0. The fourth session
    // exceeds the cap of three and pushes out 1; going by age alone would have removed 0.
    ids.push_back(s.initialize(c));
    EXPECT_EQ(c.request("POST", s.json_headers(ids[1]), ping).status, 404);
    for (int i : {0, 2, 3}) EXPECT_EQ(c.request("POST", s.json_headers(ids[i]), ping).status, 200) << i;
}
