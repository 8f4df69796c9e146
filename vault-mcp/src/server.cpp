/*
 * Serves the vault tools to MCP clients over HTTP on the loopback interface. Two threads run the
 * io_context: one coroutine accepts sockets, and each connection gets its own coroutine that reads
 * a head, checks access, reads the body and routes the request. Tool steps that may block go to a
 * separate pool and post their answer back to the connection's strand. Sessions and connections
 * live in two maps under one mutex, both with a limit that is kept by dropping an old entry.
 * Stopping closes the acceptor and the connections, after which the io_context runs out of work
 * and the threads can be joined.
 */
#include <utility>  // before Asio: its awaitable header uses std::exchange without including it

#include "vault_mcp/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "access.hpp"
#include "common/channel.hpp"
#include "common/text.hpp"
#include "mcp.hpp"
#include "vault_core/ids.hpp"

namespace vault_mcp {

// The link form shown here has to agree with the "cite" value that query_table_reply puts in its
// answers.
const std::string_view kInstructions =
    R"~(Tools for the user's vault. Get every number from query_table; never read a CSV or spreadsheet to find numbers. Cite each number in deliverables as a markdown link to the query result cell: [1.24M](q:Q3#r2c3 "EMEA revenue"), where Q3 is the query_id and r/c are 1-based row and column positions in that query's result. Word, PowerPoint, PDF and spreadsheet files can't be opened with file tools: read them with read_document, which starts with an outline, and find text in them with search_documents. A number quoted from a document is labelled with its page, not cited as a query.)~";

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using common::ojson;

// Also the longest time a vanished client can go unnoticed before a write on its event stream is
// tried.
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// A ninth tool step waits in the pool's queue until one of the eight threads is free.
constexpr std::size_t kToolThreads = 8;
// A head that has no blank line within 64 KB ends the connection without an answer.
constexpr std::size_t kMaxHead = 64 * 1024;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

// What the head's raw bytes told before the parser saw them.
struct Arrival {
    // Valid until the next read_head call on the same connection overwrites `pending`.
    std::optional<std::string_view> authorization;  // points into the connection's `pending`
    bool declared_too_large = false;
};

// Done goes on to routing, TooLarge is answered with 413, and Lost ends the connection without an
// answer.
enum class BodyRead { Done, TooLarge, Lost };

struct Connection;

// The id, version and tools are set before the session enters the map and stay as they are, so
// they are read without a lock. `mu` guards `streams` alone.
struct McpSession {
    std::atomic<std::int64_t> last_used{0};  // steady-clock ticks
    std::string id;
    std::string version;
    std::shared_ptr<VaultTools> tools;
    std::mutex mu;
    // Weak, so a session never keeps a closed connection alive; expired entries are swept when a
    // stream is added or a session has to be dropped.
    std::vector<std::weak_ptr<Connection>> streams;
};

// One accepted socket; its coroutine and every operation on it run on its strand.
struct Connection : std::enable_shared_from_this<Connection> {
    // The phase decides what may be done to a connection from outside: Idle ones can be dropped to
    // make room, Working and Streaming ones end by themselves, and the others have their socket
    // closed under them.
    enum class Phase { Idle, Reading, Working, Writing, Streaming };
    // Read from the accept loop's strand when it looks for a connection to make room.
    std::atomic<Phase> phase{Phase::Idle};
    std::atomic<std::int64_t> idle_since{0};  // steady-clock ticks

    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

    // Closes the connection from any thread, except that an exchange whose tool step is
    // running is left to finish and answer first.
    void close_async() {
        // Posting to the strand means `closing`, the timer and the socket are touched only where
        // the connection's coroutine runs. The captured pointer keeps the connection alive until
        // then.
        asio::post(stream.get_executor(), [self = shared_from_this()] {
            self->closing = true;
            if (self->sse_timer) self->sse_timer->cancel();
            // A running tool step finishes and answers; an event stream ends itself once its
            // timer is cancelled.
            if (self->phase != Phase::Working && self->phase != Phase::Streaming) {
                beast::error_code ec;
                self->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                self->stream.socket().close(ec);
            }
        });
    }

    beast::tcp_stream stream;
    // Holds what the parser hasn't consumed yet, which may include the start of the next request.
    beast::flat_buffer buffer;
    // The raw bytes of the current head and whatever arrived with it, left unchanged while the
    // request is served because Arrival points into it.
    std::string pending;
    bool closing = false;
    // Set only while an event stream is open; cancelling it wakes the stream from its wait.
    std::optional<asio::steady_timer> sse_timer;
};

}  // namespace

// `thread` and the second thread it starts run `ioc`, while `pool` runs tool steps. The members
// must outlive all of them, so `thread` is joined before an Impl is destroyed.
struct VaultMcpServer::Impl {
    std::filesystem::path root;
    std::optional<std::filesystem::path> exe;
    std::string token;
    std::string url;
    ServerLimits limits;
    std::shared_ptr<TurnTopicsCell> turn_topics = std::make_shared<TurnTopicsCell>();
    std::shared_ptr<PixabayKeyCell> pixabay_key;
    std::shared_ptr<ObserverCell> observer = std::make_shared<ObserverCell>();
    // Created on the server thread before the first connection is accepted, then handed to every
    // VaultTools, so queries of all sessions share one log.
    std::shared_ptr<SharedQueryLog> query_log;

    asio::io_context ioc{2};
    std::optional<tcp::acceptor> acceptor;
    asio::thread_pool pool{kToolThreads};
    // Its token is passed to each tool step, so one request reaches all the running ones.
    std::stop_source stop_source;
    std::thread thread;
    bool stopped = false;

    std::mutex mu;  // guards the two maps and `stopping`
    bool stopping = false;
    std::map<std::string, std::shared_ptr<McpSession>> sessions;
    std::set<std::shared_ptr<Connection>> connections;

    // Adds a session, dropping one first if the limit is reached, so the map doesn't grow past the
    // limit.
    std::shared_ptr<McpSession> new_session(std::string version) {
        auto s = std::make_shared<McpSession>();
        s->id = vault_core::ids::new_id();
        s->version = std::move(version);
        s->tools = make_tools();
        s->last_used = now_ticks();
        std::shared_ptr<McpSession> dropped;
        {
            std::lock_guard lock(mu);
            if (sessions.size() >= limits.sessions) dropped = drop_least_used_session();
            sessions[s->id] = s;
        }
        // Done after `mu` is released, since closing streams needs nothing from the maps.
        if (dropped) close_streams(*dropped);
        return s;
    }
    // Under `mu`: the least recently used session, one without an open stream first.
    std::shared_ptr<McpSession> drop_least_used_session() {
        // Lock order is Impl::mu, then a session's own mutex. Example: A has a stream and was used
        // at 5, B has none and was used at 9, C has none and was used at 7. A is picked first, B
        // replaces it for having no stream, and C replaces B for being older; A stays although it
        // is the oldest.
        auto pick = sessions.end();
        bool pick_streams = true;
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            bool streams;
            {
                std::lock_guard lock(it->second->mu);
                std::erase_if(it->second->streams, [](const auto& w) { return w.expired(); });
                streams = !it->second->streams.empty();
            }
            if (pick == sessions.end() || (pick_streams && !streams) ||
                (streams == pick_streams && it->second->last_used < pick->second->last_used)) {
                pick = it;
                pick_streams = streams;
            }
        }
        // Reached with an empty map, which happens when the session limit is 0.
        if (pick == sessions.end()) return nullptr;
        auto out = pick->second;
        sessions.erase(pick);
        return out;
    }
    static void close_streams(McpSession& session) {
        std::vector<std::weak_ptr<Connection>> streams;
        {
            std::lock_guard lock(session.mu);
            // Taking the list out under the lock leaves the session without streams and lets the
            // connections be closed with the lock released.
            streams.swap(session.streams);
        }
        for (auto& w : streams)
            if (auto c = w.lock()) c->close_async();
    }
    // Looking a session up counts as using it. The returned pointer keeps the session and its
    // tools alive even if it is dropped from the map while the request runs.
    std::shared_ptr<McpSession> find_session(const std::string& id) {
        std::lock_guard lock(mu);
        auto it = sessions.find(id);
        if (it == sessions.end()) return nullptr;
        it->second->last_used = now_ticks();
        return it->second;
    }
    // The steady clock doesn't jump when the system time is changed, so ticks can be compared for
    // age.
    static std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    // Each call makes a separate VaultTools, but the log, topics, key and observer behind it are
    // the server's shared ones.
    std::shared_ptr<VaultTools> make_tools() {
        return std::make_shared<VaultTools>(root, query_log, turn_topics, exe, pixabay_key, observer);
    }

    awaitable<void> accept_loop();
    // One connection: read a head → check access → read the body → route, until it closes.
    awaitable<void> serve(std::shared_ptr<Connection> c);
    awaitable<bool> read_head(const std::shared_ptr<Connection>& c, RequestParser& parser, Arrival& arrival);
    awaitable<BodyRead> read_body(const std::shared_ptr<Connection>& c, RequestParser& parser);
    // The answer to a request that passed the access check; nothing once it became an event stream.
    awaitable<std::optional<Response>> route(const std::shared_ptr<Connection>& c, Request& req);
    awaitable<Response> answer_rpc(const std::shared_ptr<Connection>& c, Request& req, const std::string& sid,
                                   bool sse);
    awaitable<void> event_stream(std::shared_ptr<Connection> c, std::shared_ptr<McpSession> session,
                                 unsigned http_version);
    void begin_stop();
};

namespace {

// prepare_payload sets a Content-Length of 0, which tells a client that keeps the connection open
// that the answer has ended.
Response plain(http::status status, unsigned version, bool keep_alive) {
    Response res{status, version};
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

// Builds a finished answer in either form. The event-stream form is one event with a known length,
// not a stream left open.
Response json_reply(http::status status, unsigned version, bool keep_alive, const ojson& body, bool event_stream,
                    const std::string& session_id = {}) {
    Response res{status, version};
    if (event_stream) {
        res.set(http::field::content_type, "text/event-stream");
        res.set(http::field::cache_control, "no-cache");
        // An empty line ends an event, so this framing relies on dump_compact keeping the whole
        // message on one line.
        res.body() = "event: message\ndata: " + common::dump_compact(body) + "\n\n";
    } else {
        res.set(http::field::content_type, "application/json");
        res.body() = common::dump_compact(body);
    }
    if (!session_id.empty()) res.set("Mcp-Session-Id", session_id);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

// The error carries a null id, whatever id the client's message had.
Response rpc_failure(http::status status, unsigned version, bool keep_alive, int code, std::string message,
                     ojson data = nullptr) {
    return json_reply(status, version, keep_alive, mcp::error(nullptr, code, std::move(message), std::move(data)),
                      false);
}

Response session_required(unsigned version, bool keep_alive) {
    return rpc_failure(http::status::bad_request, version, keep_alive, mcp::kSessionRequired,
                       "Bad Request: Mcp-Session-Id header is required");
}

Response session_not_found(unsigned version, bool keep_alive) {
    return rpc_failure(http::status::not_found, version, keep_alive, mcp::kSessionNotFound, "Session not found");
}

// Looks for a substring and ignores parameters: "application/json; charset=utf-8" lists
// "application/json". Only the header is lowercased, so `media` must be given in lower case.
bool lists(std::string_view header, std::string_view media) {
    return common::text::ascii_lower(header).find(media) != std::string::npos;
}

// The view points into the message's fields and must not be used after the message is gone. A
// missing header gives nullopt, an empty one an empty view.
std::optional<std::string_view> header(const http::fields& f, std::string_view name) {
    auto it = f.find(beast::string_view(name.data(), name.size()));
    if (it == f.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

// Runs tool work on the blocking pool and completes on the caller's executor. A plain
// initiating function: g++ 12 mishandles non-trivial temporaries inside a co_await expression,
// so coroutines only ever await its result.
template <class Server>
struct RunBlocking {
    Server* impl;
    template <class Handler>
    void operator()(Handler handler, BlockingWork work) const {
        // The handler's executor is the connection's strand, so the coroutine resumes there and
        // not on a pool thread.
        auto ex = asio::get_associated_executor(handler);
        // The guard keeps the server's runtime alive until the answer is back.
        auto guard = asio::make_work_guard(ex);
        asio::post(impl->pool, [impl = impl, handler = std::move(handler), work = std::move(work),
                                guard = std::move(guard)]() mutable {
            // The token comes from the server's stop source, so a step that checks it can end
            // early when the server stops.
            ToolReply reply = run_step(work, impl->stop_source.get_token());
            auto ex = guard.get_executor();
            asio::post(
                ex, [handler = std::move(handler), reply = std::move(reply)]() mutable { handler(std::move(reply)); });
            // Released only after the answer is posted: the posted handler itself now counts as
            // work, so the io_context can't run dry in between.
            guard.reset();
        });
    }
};

awaitable<void> VaultMcpServer::Impl::accept_loop() {
    for (;;) {
        beast::error_code ec;
        // The new socket is bound to its own strand, so its operations don't overlap although two
        // threads run the io_context.
        auto strand = asio::make_strand(ioc);
        tcp::socket socket = co_await acceptor->async_accept(strand, asio::redirect_error(use_awaitable, ec));
        if (ec) {
            // begin_stop closes the acceptor, which ends the pending accept and with it this loop.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            // Out of descriptors, say: pause rather than spin until connections close.
            asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        // Without it Linux holds back small replies for the peer's delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = std::make_shared<Connection>(std::move(socket));
        conn->idle_since = now_ticks();
        std::shared_ptr<Connection> make_room;
        {
            std::lock_guard lock(mu);
            // An accept may complete just as the server stops. begin_stop closes only the
            // connections it finds in the set, so a later one has to be closed here.
            if (stopping) {
                conn->stream.socket().close(ec);
                co_return;
            }
            if (connections.size() >= limits.connections) {
                // The connection idle the longest makes room; when every one is busy, the new one waits its turn
                // outside (closed), as a full listen queue would have it.
                for (const auto& other : connections)
                    if (other->phase == Connection::Phase::Idle &&
                        (!make_room || other->idle_since < make_room->idle_since))
                        make_room = other;
                if (!make_room) {
                    conn->stream.socket().close(ec);
                    continue;
                }
                // Taken out at once, so the new connection fits the limit before the old one has
                // finished closing. The erase at the end of its coroutine then finds nothing to
                // remove.
                connections.erase(make_room);
            }
            connections.insert(conn);
        }
        // The chosen connection may have started a request since its phase was read. close_async
        // looks again on the strand and lets a tool step that has begun finish.
        if (make_room) make_room->close_async();
        // The completion handler runs however the coroutine ends, exceptions included, so a dead
        // connection doesn't keep its place in the set.
        asio::co_spawn(conn->stream.get_executor(), serve(conn), [this, conn](std::exception_ptr) {
            std::lock_guard lock(mu);
            connections.erase(conn);
        });
    }
}

// Holds the connection open for a client's GET until a write fails, the session is closed or the
// server stops. The connection isn't reused afterwards.
awaitable<void> VaultMcpServer::Impl::event_stream(std::shared_ptr<Connection> c, std::shared_ptr<McpSession> session,
                                                   unsigned http_version) {
    http::response<http::empty_body> res{http::status::ok, http_version};
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-cache");
    res.set("Mcp-Session-Id", session->id);
    // The length isn't known in advance; chunks let the stream end cleanly with a last chunk.
    res.chunked(true);
    http::response_serializer<http::empty_body> sr{res};
    beast::error_code ec;
    c->phase = Connection::Phase::Streaming;
    // Made before the connection is listed in the session, so a close that comes through the
    // session finds a timer to cancel.
    c->sse_timer.emplace(c->stream.get_executor());
    {
        std::lock_guard lock(session->mu);
        std::erase_if(session->streams, [](const auto& w) { return w.expired(); });
        session->streams.push_back(c);
    }
    c->stream.expires_after(kWriteTimeout);
    co_await http::async_write_header(c->stream, sr, asio::redirect_error(use_awaitable, ec));
    // The stream carries only keep-alive comments: this server sends no requests or notifications.
    while (!ec && !c->closing) {
        c->sse_timer->expires_after(kKeepAliveEvery);
        co_await c->sse_timer->async_wait(asio::redirect_error(use_awaitable, ec));
        if (ec || c->closing) break;
        static const std::string ping = ": keep-alive\n\n";
        // The deadline is set anew for each write: the last one, 10 seconds long, has passed
        // during the 15 second wait.
        c->stream.expires_after(kWriteTimeout);
        auto chunk = http::make_chunk(asio::buffer(ping));
        co_await asio::async_write(c->stream, chunk, asio::redirect_error(use_awaitable, ec));
    }
    c->sse_timer.reset();
    c->stream.expires_never();
    ec = {};
    // When asked to close, close_async leaves a streaming socket open, so the last chunk can still
    // be sent. One second is enough to try without holding up a stop for long.
    if (c->stream.socket().is_open()) {
        c->stream.expires_after(std::chrono::seconds(1));
        auto last = http::make_chunk_last();
        co_await asio::async_write(c->stream, last, asio::redirect_error(use_awaitable, ec));
    }
}

awaitable<void> VaultMcpServer::Impl::serve(std::shared_ptr<Connection> c) {
    beast::error_code ec;
    for (;;) {
        // Written before the phase, so the accept loop doesn't pair a newly idle connection with
        // the time of its previous request.
        c->idle_since = now_ticks();
        c->phase = Connection::Phase::Idle;
        if (c->closing) break;
        // A parser handles one message, so each request needs a new one.
        RequestParser parser;
        parser.body_limit(kMaxRequestBody);
        Arrival arrival;
        if (!co_await read_head(c, parser, arrival)) break;
        const auto& head = parser.get();
        const unsigned version = head.version();

        std::optional<Response> res;
        // Access is decided from the head alone, before any body is read, so a refused client
        // can't make the server take in its data. The unread body is also why a refusal closes the
        // connection.
        const access::HeadFacts facts{arrival.authorization,
                                      std::string_view(head.target().data(), head.target().size()),
                                      header(head, "Host").value_or(""), arrival.declared_too_large};
        if (auto refused = access::refusal(facts, token)) {
            res = plain(*refused, version, false);
        } else {
            const BodyRead body = co_await read_body(c, parser);
            if (body == BodyRead::Lost) break;
            if (body == BodyRead::TooLarge) {
                res = plain(http::status::payload_too_large, version, false);
            } else {
                // Moves the message out of the parser; `head` refers to the parser's message and
                // isn't used past this point.
                Request req = parser.release();
                res = co_await route(c, req);
                if (!res) break;
            }
        }

        c->phase = Connection::Phase::Writing;
        // `closing` may have been set during a tool step. The answer is still sent, but tells the
        // client that the connection ends with it.
        if (c->closing) res->keep_alive(false);
        c->stream.expires_after(kWriteTimeout);
        co_await http::async_write(c->stream, *res, asio::redirect_error(use_awaitable, ec));
        if (ec || !res->keep_alive()) break;
    }
    // Back to Idle so that close_async can cut the wait below short by closing the socket.
    c->phase = Connection::Phase::Idle;
    beast::error_code ignored;
    c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Reading what the client still sends (an unread body) until it closes keeps the kernel
    // from resetting the connection before the client has read the answer.
    if (!c->closing && c->stream.socket().is_open()) {
        std::array<char, 16384> sink;
        // Set once before the loop, so the two seconds cover all the reads together and a client
        // that keeps sending can't prolong them.
        c->stream.expires_after(std::chrono::seconds(2));
        while (!ignored && !c->closing)
            co_await c->stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ignored));
    }
    c->stream.socket().close(ignored);
}

// Reads the next request's head, false when the connection is done (closed, timed out, or
// answered 400 because where its body ends can't be trusted).
awaitable<bool> VaultMcpServer::Impl::read_head(const std::shared_ptr<Connection>& c, RequestParser& parser,
                                                Arrival& arrival) {
    beast::error_code ec;
    // The head is first read as raw bytes: the token check needs the Authorization value
    // before the parser trims the blanks around it.
    std::string& pending = c->pending;
    // Bytes left from the last read may already begin the next request. They go back to `pending`,
    // and the wait for a first byte is skipped when there are some.
    pending = beast::buffers_to_string(c->buffer.data());
    c->buffer.consume(c->buffer.size());
    if (pending.empty()) {
        // Waiting for the next request may take a while; once it starts, its head must come quickly.
        std::array<char, 4096> first;
        // Two deadlines apply: `idle` until the first bytes arrive, then `head` for the complete
        // head. A slow sender therefore can't use the longer wait between requests.
        c->stream.expires_after(limits.idle);
        std::size_t n =
            co_await c->stream.async_read_some(asio::buffer(first), asio::redirect_error(use_awaitable, ec));
        if (ec) co_return false;
        pending.assign(first.data(), n);
    }
    c->phase = Connection::Phase::Reading;
    c->stream.expires_after(limits.head);
    auto head_buffer = asio::dynamic_buffer(pending, kMaxHead);
    // Returns the length up to and including the blank line; `pending` may hold body bytes beyond
    // it. If the blank line is already there, nothing more is read.
    std::size_t head_size =
        co_await asio::async_read_until(c->stream, head_buffer, "\r\n\r\n", asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    const std::string_view raw_head = std::string_view(pending).substr(0, head_size);
    arrival.authorization = access::raw_field(raw_head, "authorization");
    const bool framing_ok = access::framing_sound(raw_head);
    // Everything in `pending` is copied, body bytes included, so the parser sees the stream as it
    // arrived. It is a copy because arrival.authorization points into `pending`.
    c->buffer.commit(asio::buffer_copy(c->buffer.prepare(pending.size()), asio::buffer(pending)));
    co_await http::async_read_header(c->stream, c->buffer, parser, asio::redirect_error(use_awaitable, ec));
    // The parser refuses a declared length over the limit while reading the head.
    arrival.declared_too_large = ec == http::error::body_limit;
    // The test is on the category: any parse error from Beast's HTTP code is answered 400, while a
    // timeout or a socket error falls through and ends the connection silently. A body over the
    // limit belongs to the same category and is let through.
    if (!framing_ok || (ec && ec.category() == http::make_error_code(http::error::bad_version).category() &&
                        !arrival.declared_too_large)) {
        // Where a request ends can't be trusted: answer and close.
        auto bad = plain(http::status::bad_request, 11, false);
        c->phase = Connection::Phase::Writing;
        c->stream.expires_after(kWriteTimeout);
        co_await http::async_write(c->stream, bad, asio::redirect_error(use_awaitable, ec));
        co_return false;
    }
    // An oversized declared length still returns true, so that serve can let the access check
    // choose the answer.
    co_return !ec || arrival.declared_too_large;
}

// Reads the rest of the request whose head `parser` already holds, starting with any body bytes in
// the buffer.
awaitable<BodyRead> VaultMcpServer::Impl::read_body(const std::shared_ptr<Connection>& c, RequestParser& parser) {
    beast::error_code ec;
    // A client that asks before sending its body (curl does for larger ones) is told to go on at once.
    if (common::text::ascii_lower(header(parser.get(), "Expect").value_or("")) == "100-continue") {
        static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(c->stream, asio::buffer(go_on), asio::redirect_error(use_awaitable, ec));
        if (ec) co_return BodyRead::Lost;
    }
    c->stream.expires_after(limits.body);
    co_await http::async_read(c->stream, c->buffer, parser, asio::redirect_error(use_awaitable, ec));
    // The body's deadline ends here; serve sets a new one before it writes the answer.
    c->stream.expires_never();
    // A chunked body declares no length, so one that exceeds the limit is noticed here and not in
    // read_head.
    if (ec == http::error::body_limit) co_return BodyRead::TooLarge;
    co_return ec ? BodyRead::Lost : BodyRead::Done;
}

awaitable<std::optional<Response>> VaultMcpServer::Impl::route(const std::shared_ptr<Connection>& c, Request& req) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    auto sid = std::string(header(req, "Mcp-Session-Id").value_or(""));
    auto accept = header(req, "Accept").value_or("");
    const auto method = req.method();

    // A request without this header passes; only a version that is named and not supported is
    // refused.
    if (auto pv = header(req, "MCP-Protocol-Version"); pv && !mcp::supported_version(*pv)) {
        co_return rpc_failure(http::status::bad_request, version, keep_alive, mcp::kInvalidRequest,
                              "Bad Request: unsupported protocol version " + std::string(*pv));
    }
    if (method == http::verb::get) {
        if (!lists(accept, "text/event-stream")) co_return plain(http::status::not_acceptable, version, keep_alive);
        if (sid.empty()) co_return session_required(version, keep_alive);
        auto session = find_session(sid);
        if (!session) co_return session_not_found(version, keep_alive);
        co_await event_stream(c, session, version);
        // No Response tells serve that the connection has been used up by the stream.
        co_return std::nullopt;
    }
    if (method == http::verb::delete_) {
        std::shared_ptr<McpSession> session;
        if (!sid.empty()) {
            // Found and erased under one lock, so of two DELETE requests for the same session only
            // one succeeds and the other gets 404. Requests still running keep their tools through
            // their own pointer.
            std::lock_guard lock(mu);
            if (auto it = sessions.find(sid); it != sessions.end()) {
                session = it->second;
                sessions.erase(it);
            }
        }
        if (sid.empty()) co_return session_required(version, keep_alive);
        if (!session) co_return session_not_found(version, keep_alive);
        close_streams(*session);
        co_return plain(http::status::ok, version, keep_alive);
    }
    if (method != http::verb::post) {
        Response res = plain(http::status::method_not_allowed, version, keep_alive);
        res.set(http::field::allow, "GET, POST, DELETE");
        co_return res;
    }
    if (!lists(header(req, "Content-Type").value_or(""), "application/json"))
        co_return plain(http::status::unsupported_media_type, version, keep_alive);
    // A missing Accept header accepts anything.
    if (!accept.empty() && !lists(accept, "application/json") && !lists(accept, "text/event-stream") &&
        !lists(accept, "*/*"))
        co_return plain(http::status::not_acceptable, version, keep_alive);
    // A client that lists both JSON and event streams gets the event-stream form.
    const bool sse = lists(accept, "text/event-stream");
    Response res = co_await answer_rpc(c, req, sid, sse);
    co_return res;
}

// The answer to a JSON-RPC message posted to the endpoint.
awaitable<Response> VaultMcpServer::Impl::answer_rpc(const std::shared_ptr<Connection>& c, Request& req,
                                                     const std::string& sid, bool sse) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    // The checks go from the outside in: not JSON, an array, not a valid message, and only then
    // the session. Each has its own error.
    auto msg = common::parse_ordered(req.body());
    auto kind = msg ? mcp::classify(*msg) : mcp::Kind::Invalid;
    if (!msg) co_return rpc_failure(http::status::bad_request, version, keep_alive, mcp::kParseError, "Parse error");
    if (msg->is_array())
        co_return rpc_failure(http::status::bad_request, version, keep_alive, mcp::kInvalidRequest,
                              "Invalid Request: batches are not supported");
    if (kind == mcp::Kind::Invalid)
        co_return rpc_failure(http::status::bad_request, version, keep_alive, mcp::kInvalidRequest, "Invalid Request");
    // Handled before the session check because the client has no session yet. A session id sent
    // along is ignored and a new session is made.
    if (kind == mcp::Kind::Request && (*msg)["method"] == "initialize") {
        std::string requested;
        if (auto p = msg->find("params"); p != msg->end() && p->is_object()) {
            if (auto v = p->find("protocolVersion"); v != p->end() && v->is_string()) requested = v->get<std::string>();
        }
        // `requested` is empty when the client named no version as a string; negotiate then
        // decides with that.
        auto session = new_session(mcp::negotiate(requested));
        co_return json_reply(http::status::ok, version, keep_alive,
                             mcp::result((*msg)["id"], mcp::initialize_result(session->version)), sse, session->id);
    }

    auto meta_version = mcp::meta_version(*msg);
    // A message that names its protocol version in its own metadata and comes without a session id
    // needs no session. With a session id, the session path is taken whatever the metadata says.
    const bool stateless = sid.empty() && meta_version.has_value();
    std::shared_ptr<VaultTools> tools;
    if (stateless) {
        if (*meta_version != mcp::kStatelessVersion) {
            ojson data{{"supported", ojson::array({std::string(mcp::kStatelessVersion)})},
                       {"requested", *meta_version}};
            // A message that isn't a request has no id to answer to, so the error gets a null one.
            auto id = kind == mcp::Kind::Request ? (*msg)["id"] : ojson(nullptr);
            co_return json_reply(
                http::status::bad_request, version, keep_alive,
                mcp::error(id, mcp::kUnsupportedVersion, "Unsupported protocol version", std::move(data)), false);
        }
        // Tools made for this one message and released with it.
        tools = make_tools();
    } else if (sid.empty()) {
        co_return session_required(version, keep_alive);
    } else if (auto session = find_session(sid); !session) {
        co_return session_not_found(version, keep_alive);
    } else {
        tools = session->tools;
    }
    // Notifications get 202 and no body. The session check comes first, so one sent to a dropped
    // session gets 404 instead.
    if (kind != mcp::Kind::Request) co_return plain(http::status::accepted, version, keep_alive);

    // Yields either a finished answer or a call whose work may block. The second kind must not run
    // here, as it would hold one of the two network threads.
    auto handled = mcp::handle(*msg, *tools, stateless);
    ojson answer;
    if (auto* done = std::get_if<ojson>(&handled)) {
        answer = std::move(*done);
    } else {
        auto& pending = std::get<mcp::PendingCall>(handled);
        // Set before the wait, so that a close request leaves the socket open for the answer.
        c->phase = Connection::Phase::Working;
        // Moved into a named local first, for the reason given at RunBlocking.
        BlockingWork work = std::move(pending.work);
        ToolReply reply = co_await asio::async_initiate<decltype(use_awaitable), void(ToolReply)>(
            RunBlocking<Impl>{this}, use_awaitable, std::move(work));
        answer = mcp::call_result(pending.id, reply, stateless);
    }
    co_return json_reply(http::status::ok, version, keep_alive, answer, sse);
}

// The stop request goes out at once, from the caller's thread, so running tool steps can wind
// down; the rest is posted to the network threads.
void VaultMcpServer::Impl::begin_stop() {
    stop_source.request_stop();
    asio::post(ioc, [this] {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mu);
            // Set under the same lock as the copy of the set, so a connection is either in the
            // copy or turned away by the accept loop.
            stopping = true;
            open.assign(connections.begin(), connections.end());
            sessions.clear();
        }
        beast::error_code ec;
        if (acceptor) acceptor->close(ec);
        for (auto& c : open) c->close_async();
    });
}

std::expected<VaultMcpServer, std::string> VaultMcpServer::start_with_config(const std::filesystem::path& root,
                                                                             std::optional<std::filesystem::path> exe,
                                                                             std::optional<std::string> pixabay_key,
                                                                             ServerLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->root = root;
    impl->exe = std::move(exe);
    // Made anew for each start, so a configuration from an earlier run doesn't work with this one.
    impl->token = vault_core::ids::new_id() + vault_core::ids::new_id();
    impl->pixabay_key = std::make_shared<PixabayKeyCell>(std::move(pixabay_key));
    impl->limits = limits;

    // Carries the bound endpoint or an error from the server thread, so start returns only once
    // the port is known.
    auto [tx, rx] = common::channel<std::expected<tcp::endpoint, std::string>>();
    Impl* s = impl.get();
    try {
        impl->thread = std::thread([s, tx = std::move(tx)]() mutable {
            try {
                beast::error_code ec;
                tcp::acceptor acceptor(s->ioc);
                // Port 0 lets the system pick a free port, which local_endpoint reads back below.
                // The loopback address keeps other machines out.
                tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
                acceptor.open(where.protocol(), ec);
                if (!ec) acceptor.bind(where, ec);
                if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
                if (ec) {
                    tx.send(std::unexpected(ec.message()));
                    return;
                }
                auto local = acceptor.local_endpoint(ec);
                if (ec) {
                    tx.send(std::unexpected(ec.message()));
                    return;
                }
                s->acceptor.emplace(std::move(acceptor));
                s->query_log = std::make_shared<SharedQueryLog>();
                s->query_log->log = QueryLog::open(s->root);
                asio::co_spawn(s->ioc, s->accept_loop(), asio::detached);
                // Sent while the socket already listens: a client that connects before the
                // io_context runs waits in the listen queue.
                tx.send(local);
                // Dropping the sender keeps the catch below from reporting a second result.
                tx = {};
                std::thread second([s] { s->ioc.run(); });
                // Returns when the accept loop, the connections and the pending tool answers have
                // all ended, which is what makes joining this thread a complete stop.
                s->ioc.run();
                second.join();
            } catch (const std::exception& e) {
                if (tx) tx.send(std::unexpected(std::string(e.what())));
            }
            s->pool.join();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    auto got = rx.recv();
    // On failure the server thread runs to its end by itself, so the join is short. An empty `got`
    // means the sender went away without sending.
    if (!got || !*got) {
        impl->thread.join();
        impl->stopped = true;
        if (!got) return std::unexpected(std::string("receiving on a closed channel"));
        return std::unexpected(got->error());
    }
    impl->url = "http://" + got->value().address().to_string() + ":" + std::to_string(got->value().port()) + "/mcp";
    return VaultMcpServer(std::move(impl));
}

VaultMcpServer::VaultMcpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultMcpServer::VaultMcpServer(VaultMcpServer&&) noexcept = default;
VaultMcpServer& VaultMcpServer::operator=(VaultMcpServer&& o) noexcept {
    if (this != &o) {
        // The old server has to be stopped before its Impl is replaced, since destroying a
        // std::thread that is still joinable terminates the program.
        stop();
        impl_ = std::move(o.impl_);
    }
    return *this;
}
VaultMcpServer::~VaultMcpServer() { stop(); }

// Blocks until connections and tool steps have ended, so it can't be called from one of the
// server's own threads. A repeated call or a moved-from server returns at once. `stopped` has no
// lock, so calls must not overlap.
void VaultMcpServer::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    impl_->begin_stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// The reference lives as long as the server. Like the other accessors, it needs a server that
// hasn't been moved from.
const std::string& VaultMcpServer::url() const { return impl_->url; }
const std::string& VaultMcpServer::token() const { return impl_->token; }

// The client settings for this server: it has to send the token as a Bearer header with each
// request.
common::json VaultMcpServer::mcp_config() const {
    return common::json{
        {"headers", {{"Authorization", "Bearer " + impl_->token}}}, {"type", "http"}, {"url", impl_->url}};
}

// Goes into the shared cell that every VaultTools was given, so no session has to be reopened for
// it.
void VaultMcpServer::set_pixabay_key(std::optional<std::string> key) { impl_->pixabay_key->set(std::move(key)); }

void VaultMcpServer::set_tool_observer(ToolObserver observer) {
    impl_->observer->set(std::make_shared<const ToolObserver>(std::move(observer)));
}

std::shared_ptr<TurnTopicsCell> VaultMcpServer::turn_topics() const { return impl_->turn_topics; }

}  // namespace vault_mcp
