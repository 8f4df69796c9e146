/*
 * Builds HTTP/1.1 requests as text, sends them over a blocking loopback connection and parses what
 * comes back. request() puts the request line, headers and body together and passes the bytes to
 * raw(), which connects if needed and reads one response; calling raw() directly allows bytes that
 * request() would not produce. The connection is kept between calls until an error or a reply that
 * ends it.
 */
#pragma once
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <string>
#include <vector>

#include "common/text.hpp"

// A blocking HTTP/1.1 client for talking to the server in tests.
struct HttpReply {
    int status = 0;                              // 0 when the connection failed
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpClient {
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream{ioc};
    // Kept with the connection because a read may take in bytes beyond the current response, which
    // the next read then needs.
    boost::beast::flat_buffer buffer;
    unsigned short port;
    bool connected = false;

    explicit HttpClient(unsigned short p) : port(p) {}

    bool connect() {
        boost::beast::error_code ec;
        stream.socket().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        connected = !ec;
        return connected;
    }

    // Sends raw request bytes and reads one response.
    HttpReply raw(const std::string& bytes) {
        HttpReply out;
        if (!connected && !connect()) return out;
        boost::beast::error_code ec;
        boost::asio::write(stream, boost::asio::buffer(bytes), ec);
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        // Sets the limit at 64 MiB; a larger body makes the read fail, and the caller sees status
        // 0.
        parser.body_limit(64 * 1024 * 1024);
        boost::beast::http::read(stream, buffer, parser, ec);
        if (ec) {
            connected = false;
            return out;
        }
        auto res = parser.release();
        out.status = static_cast<int>(res.result_int());
        for (const auto& f : res) {
            const auto name = f.name_string();
            // A header that comes more than once keeps its last value.
            out.headers[common::text::ascii_lower(std::string_view(name.data(), name.size()))] = std::string(f.value());
        }
        out.body = res.body();
        if (!res.keep_alive()) connected = false, stream.socket().close(ec);
        return out;
    }

    HttpReply request(const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body = {}, const std::string& target = "/mcp") {
        std::string req = method + " " + target + " HTTP/1.1\r\n";
        bool has_host = false;
        for (const auto& [k, v] : headers) {
            req += k + ": " + v + "\r\n";
            if (k == "Host") has_host = true;
        }
        if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        // A POST with an empty body still sends `Content-Length: 0`; a GET without one sends no
        // length.
        if (method != "GET" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        return raw(req);
    }
};
