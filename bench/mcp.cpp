// The tool server's round trip on loopback against a peer server on the official MCP TypeScript
// SDK (bench/peers/mcp-server.mjs, run with node), both loaded by the same client in the same
// run: `ping`, and a tool call (ours: list_topics on a vault of 100 topics; the peer: a tool
// answering a fixed list of the same size), with 1, 8 and 64 keep-alive clients at once, each
// with its own session. The client accepts event streams as real clients do. Prints p50, p99
// and calls per second of each, ratios last.
//
//   bench_mcp [calls per case, default 6400]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio: its awaitable header uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_mcp/server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// One keep-alive HTTP connection that carries one MCP session. post() blocks until the answer is
// read, so a client has at most one request in flight, and the number of clients is the number of
// concurrent calls.
struct Client {
    // Declared before the stream, which needs it at construction and must be destroyed first.
    asio::io_context ioc;
    beast::tcp_stream stream{ioc};
    // Kept for the life of the connection: a read may take in bytes beyond the current answer, and
    // the next read starts from them.
    beast::flat_buffer buffer;
    std::string host;
    std::string token;
    std::string session;

    Client(unsigned short port, std::string tok) : host("127.0.0.1:" + std::to_string(port)), token(std::move(tok)) {
        stream.socket().connect({asio::ip::make_address("127.0.0.1"), port});
        // Without this, Nagle's algorithm could hold back a small write until an earlier one is
        // acknowledged, and the timings would show that wait.
        stream.socket().set_option(asio::ip::tcp::no_delay(true));
    }

    http::response<http::string_body> post(const std::string& body) {
        std::string req = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
        // Empty until initialize() has its answer, so the first request goes out without the
        // header.
        if (!session.empty()) req += "Mcp-Session-Id: " + session + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(stream, asio::buffer(req));
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    // Must run before any timed post(): it stores the session id that later requests carry.
    void initialize() {
        auto res = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
        // An absent header reads as empty, and later requests then carry no session header.
        session = std::string(res["Mcp-Session-Id"]);
        // A notification has no id and gets no JSON-RPC result, but its HTTP answer is still read,
        // which leaves the connection ready for the next request.
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
};

// The JSON-RPC message of an answer, whether it came as JSON or as an event stream.
std::string message_of(const http::response<http::string_body>& res) {
    const std::string& body = res.body();
    // rfind from position 0 is a prefix test, so "text/event-stream; charset=utf-8" matches too.
    if (std::string(res[http::field::content_type]).rfind("text/event-stream", 0) != 0) return body;
    std::string last;
    // Walks the stream line by line and keeps the last data line. For "event: message\ndata:
    // {...}\n\n" the first and the blank line fail the comparison, and the text after "data:" is
    // returned with its leading space, which the search in run() doesn't mind.
    for (std::size_t p = 0; p < body.size();) {
        std::size_t e = body.find('\n', p);
        if (e == std::string::npos) e = body.size();
        if (body.compare(p, 5, "data:") == 0) last = body.substr(p + 5, e - p - 5);
        p = e + 1;
    }
    return last;
}

// Latencies of the single calls in milliseconds, and the wall time of the whole run, from which
// the rate is worked out.
struct Stats {
    std::vector<double> ms;
    double seconds = 0;
};

struct Summary {
    double p50 = 0, p99 = 0, per_second = 0;
};

// Takes the samples by value because it sorts them. Needs at least one: with none, size() - 1
// would wrap around. The floor on the call count in main ensures that.
Summary print(const std::string& what, Stats s) {
    std::sort(s.ms.begin(), s.ms.end());
    // The index is rounded down: of 6400 samples, p50 is element 3199 and p99 element 6335.
    auto at = [&](double q) { return s.ms[static_cast<std::size_t>(q * static_cast<double>(s.ms.size() - 1))]; };
    Summary r{at(0.5), at(0.99), static_cast<double>(s.ms.size()) / s.seconds};
    std::printf("%-34s %6zu calls  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  %7.0f calls/s\n", what.c_str(),
                s.ms.size(), r.p50, r.p99, s.ms.back(), r.per_second);
    std::fflush(stdout);
    return r;
}

Stats run(unsigned short port, const std::string& token, int clients, int calls_each, const std::string& body) {
    // One vector per client, so the threads record their times without a lock.
    std::vector<std::vector<double>> per(clients);
    std::vector<std::unique_ptr<Client>> conns;
    for (int i = 0; i < clients; ++i) {
        // Held by pointer because a Client can't be moved: its io_context is neither copyable nor
        // movable.
        conns.push_back(std::make_unique<Client>(port, token));
        conns.back()->initialize();
    }
    // Started after the connections and sessions are set up, so neither counts towards the rate.
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // `i` is captured by copy, as the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            per[i].reserve(calls_each);
            for (int n = 0; n < calls_each; ++n) {
                auto t0 = Clock::now();
                auto res = conns[i]->post(body);
                const std::string msg = message_of(res);
                // Includes taking the message out of the event stream, so both answer formats are
                // timed up to a usable message.
                per[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (res.result_int() != 200 || msg.find("\"result\"") == std::string::npos)
                    std::fprintf(stderr, "status %u: %.200s\n", res.result_int(), msg.c_str());
            }
        });
    }
    // Joined before the vectors are read; the wall time thus runs until the slowest client is
    // done.
    for (auto& t : threads) t.join();
    Stats s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& v : per) s.ms.insert(s.ms.end(), v.begin(), v.end());
    return s;
}

// The peer server under node; its port, or nothing when it could not start.
struct Peer {
    pid_t pid = -1;
    unsigned short port = 0;
    // Asks the process to stop, then waits so that no zombie stays behind. The check matters: kill
    // with -1 would signal every process this user may signal. A copy of a Peer would do this
    // twice, so it is passed by reference.
    ~Peer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

// Starts node with its standard output on a pipe and takes the first line as the port. Blocks
// until that line or the end of the output comes.
bool start_peer(Peer& peer) {
    const std::string script = std::string(LODEX_SOURCE_DIR) + "/bench/peers/mcp-server.mjs";
    const std::string sdk =
        std::string(LODEX_SOURCE_DIR) + "/tests/peers/mcp-client/node_modules/@modelcontextprotocol/sdk";
    if (!std::filesystem::exists(sdk)) return false;
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The write end becomes standard output first; after that the child needs neither original
    // descriptor.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    std::vector<std::string> argv{"node", script, sdk};
    // These pointers refer to the strings in `argv`, which must stay unchanged until the spawn.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&peer.pid, "node", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor must not signal it.
        peer.pid = -1;
        ::close(out[0]);
        return false;
    }
    std::string line;
    // The parent's write end is closed by now, so a child that exits early ends the loop instead
    // of blocking it.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // No line or no number gives 0, which counts as a failed start; the pid stays set, so ~Peer
    // still ends the process.
    peer.port = static_cast<unsigned short>(std::atoi(line.c_str()));
    return peer.port != 0;
}

}  // namespace

int main(int argc, char** argv) {
    // At least 64, so that the case with 64 clients leaves each of them one call.
    const int calls = argc > 1 ? std::max(64, std::atoi(argv[1])) : 6400;
    test_support::TempDir tmp;
    const std::filesystem::path root = tmp.path();
    std::filesystem::create_directories(root / ".vault");
    std::filesystem::create_directories(root / "topics");
    for (int i = 0; i < 100; ++i) {
        std::string slug = "topic-" + std::to_string(i);
        // The temporary stream closes at the end of this statement, before the file's time is set
        // back; a later flush would make the file new again. 100 + i has three digits throughout,
        // which keeps the ids equally long.
        std::ofstream(root / "topics" / (slug + ".md"))
            << "---\nid: 01J00000000000000000000" << (100 + i) << "\ntype: topic\ncreated: 2026-01-01T00:00:00Z\n"
            << "name: Topic " << i << "\nsummary: What topic " << i << " is about\n---\n# Topic " << i
            << "\n\n## Notes\n\n### 2026-01-01 10:00 · 01J0000000000000000000NOTE\n\nA note.\n";
        // A vault's files are mostly older than a few seconds.
        struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (root / "topics" / (slug + ".md")).c_str(), times, 0);
    }
    auto server = vault_mcp::VaultMcpServer::start_with_config(root, std::nullopt, std::nullopt);
    if (!server) {
        std::fprintf(stderr, "could not start: %s\n", server.error().c_str());
        return 1;
    }
    // The digits after the last colon: a URL ending in ":8123" gives 8123.
    auto port = static_cast<unsigned short>(std::stoi(server->url().substr(server->url().rfind(':') + 1)));
    Peer peer;
    const bool have_peer = start_peer(peer);
    if (!have_peer) std::printf("the SDK peer could not start (node and the SDK under tests/peers/mcp-client?)\n");
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string topics =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_topics","arguments":{}}})";

    run(port, server->token(), 1, 200, ping);  // warm-up
    if (have_peer) run(peer.port, "none", 1, 200, topics);
    bench::Ratios ratios;
    // The calls are divided among the clients: 6400 makes 6400, 800 or 100 each. The division
    // rounds down, so 100 calls over 8 clients make 96.
    for (int clients : {1, 8, 64}) {
        for (const auto& [name, body] : {std::pair{"ping", ping}, std::pair{"tool call", topics}}) {
            const std::string what =
                std::string(name) + ", " + std::to_string(clients) + " client" + (clients > 1 ? "s" : "");
            // Ours finishes before the peer's run begins, so the two loads don't compete for the
            // machine.
            const Summary o = print("ours " + what, run(port, server->token(), clients, calls / clients, body));
            if (!have_peer) continue;
            const Summary p = print("SDK peer " + what, run(peer.port, "none", clients, calls / clients, body));
            ratios.add(what, o.p50, p.p50, "p50");
            ratios.add(what, o.p99, p.p99, "p99");
            // Inverted so that below 1 means faster here as well: 20000 calls/s against 10000
            // gives 0.5.
            ratios.add(what, 1 / o.per_second, 1 / p.per_second, "time per call at full load");
        }
    }
    server->stop();
    ratios.print();
    return 0;
}
