// The ACP connection against small shell agents that write fixed lines.
#include "harness/acp.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"

using namespace harness;
using common::json;
using harness_test::TempDir;
using namespace std::chrono_literals;

namespace {

// The shell scripts below call cat, touch and sleep by bare name, so the agent needs a search path
// even in this minimal environment.
const common::EnvList kEnv = {{"PATH", "/usr/bin:/bin"}};

// The script is the whole agent: its standard input is what the client sends, and each line it
// echoes is read as one protocol line. A "read l" blocks until the client has sent a line, which
// is how the scripts fix the order of events. A failed spawn is recorded and gives null, so
// callers check the pointer before use.
std::shared_ptr<Acp> shell_agent(const std::string& script, const std::filesystem::path& cwd = "/") {
    auto acp = Acp::spawn("/bin/sh", {"-c", script}, kEnv, cwd);
    EXPECT_TRUE(acp.has_value()) << acp.error().message();
    return acp ? *acp : nullptr;
}

// Takes the next event and unwraps it layer by layer: the result of the wait, the event inside it,
// then the variant's type. A mismatch is recorded and a default T returned, so the caller can go
// on comparing fields without an exception or an empty access.
template <class T>
T expect_event(Acp& acp) {
    auto ev = acp.next_event_timeout(10s);
    EXPECT_TRUE(ev.has_value());
    EXPECT_TRUE(ev && *ev);
    if (!ev || !*ev) return T{};
    EXPECT_TRUE(std::holds_alternative<T>(**ev)) << "event index " << (**ev).index();
    return std::holds_alternative<T>(**ev) ? std::get<T>(**ev) : T{};
}

}  // namespace

TEST(AcpLines, Classification) {
    // A line with both a method and an id is a request. Ids are kept as unsigned numbers, so the
    // text id "abc" becomes 0.
    auto req =
        std::get<AcpRequest>(*acp_event_from_line(R"({"jsonrpc":"2.0","id":"abc","method":"x","params":{"a":1}})"));
    EXPECT_EQ(req.id, 0u);
    EXPECT_EQ(req.method, "x");
    EXPECT_EQ(req.params, json::parse(R"({"a":1})"));
    // Without an id the line is a notification. A method that is not a string reads as empty and
    // absent params read as null; neither rejects the line.
    auto note = std::get<AcpNotification>(*acp_event_from_line(R"({"method":5})"));
    EXPECT_EQ(note.method, "");
    EXPECT_TRUE(note.params.is_null());
    // Valid JSON that is not an object still yields a response, with id 0 and a null result. Since
    // send_request starts counting at 1, such a line cannot match a waiting call.
    for (const char* bare : {"7", "[1,2]"}) {
        auto r = std::get<AcpResponse>(*acp_event_from_line(bare));
        EXPECT_EQ(r.id, 0u);
        EXPECT_EQ(*r.result, nullptr);
    }
    // The error text is the message when there is one. When it is absent, as here, or empty, as in
    // the last case, the whole error object is kept as compact JSON so that the code is not lost.
    auto err = std::get<AcpResponse>(*acp_event_from_line(R"({"id":3,"error":{"code":-32000}})"));
    EXPECT_EQ(err.id, 3u);
    EXPECT_EQ(err.result.error(), R"({"code":-32000})");
    auto msg = std::get<AcpResponse>(*acp_event_from_line(R"({"id":4,"error":{"code":1,"message":"nope"}})"));
    EXPECT_EQ(msg.result.error(), "nope");
    auto empty_msg = std::get<AcpResponse>(*acp_event_from_line(R"({"id":4,"error":{"code":1,"message":""}})"));
    EXPECT_EQ(empty_msg.result.error(), R"({"code":1,"message":""})");
    EXPECT_FALSE(acp_event_from_line("not json").has_value());
}

TEST(Acp, IdsAndWireFormat) {
    TempDir tmp;
    const auto log = (tmp.path() / "in.txt").string();
    // The agent copies its input to a file, which makes the exact bytes sent comparable.
    auto acp = shell_agent("cat > '" + log + "'");
    ASSERT_TRUE(acp);
    EXPECT_EQ(acp->send_request("initialize", json{{"b", 1}, {"a", 2}}), 1u);
    ASSERT_TRUE(acp->send_notification("session/cancel", json::object()).has_value());
    // The notification in between used up no id, so the second request gets 2 and not 3.
    EXPECT_EQ(acp->send_request("session/new", nullptr), 2u);
    ASSERT_TRUE(acp->respond(9, json{{"outcome", "x"}}).has_value());
    // Closing ends the agent's input, on which cat finishes; reading the log before this could
    // find it incomplete.
    acp->close();
    // Keys come out sorted, whatever order the caller gave: b and a were passed, a and b are
    // written. Null params are written out and not dropped, and each message ends in one newline.
    EXPECT_EQ(test_support::read_file(log),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"a\":2,\"b\":1}}\n"
              "{\"jsonrpc\":\"2.0\",\"method\":\"session/cancel\",\"params\":{}}\n"
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"session/new\",\"params\":null}\n"
              "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"outcome\":\"x\"}}\n");
    auto err = acp->send(json::object());
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().message(), "the session has exited");
}

TEST(Acp, CallSetsOtherEventsAside) {
    // Answers request 1 only after two notifications, a stray response and a request.
    auto acp = shell_agent(
        "read l; echo '{\"jsonrpc\":\"2.0\",\"method\":\"n1\"}'; echo 'garbage';"
        "echo '{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{}}'; echo "
        "'{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"ask\"}';"
        "echo '{\"jsonrpc\":\"2.0\",\"method\":\"n2\"}'; echo "
        "'{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}';"
        "echo '{\"jsonrpc\":\"2.0\",\"method\":\"n3\"}'; read l");
    ASSERT_TRUE(acp);
    // The call has to pass over n1, the answer to 99, the agent's own request and n2 before it
    // finds the answer to id 1.
    auto r = acp->call_with_timeout("initialize", json::object(), 10s);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, json::parse(R"({"ok":true})"));
    // What the call passed over is delivered afterwards in order of arrival, followed by n3, which
    // came after the answer. The line "garbage" leaves no event, so the response with id 99
    // directly follows n1.
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "n1");
    EXPECT_EQ(expect_event<AcpResponse>(*acp).id, 99u);
    auto q = expect_event<AcpRequest>(*acp);
    EXPECT_EQ(q.method, "ask");
    EXPECT_EQ(q.id, 0u);
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "n2");
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "n3");
    acp->close();
}

TEST(Acp, CallTimesOutAndKeepsWhatArrived) {
    auto acp = shell_agent(
        "read l; echo '{\"jsonrpc\":\"2.0\",\"method\":\"first\"}'; echo '{\"jsonrpc\":\"2.0\",\"method\":\"second\"}';"
        "read l; echo '{\"jsonrpc\":\"2.0\",\"method\":\"third\"}'; read l");
    ASSERT_TRUE(acp);
    // The agent reads the request but never answers it, then blocks on its second read. The call
    // can therefore end only by its time limit, with both notifications already set aside.
    auto r = acp->call_with_timeout("session/new", json::object(), 300ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "session/new timed out");
    // This line releases the agent's second read, so "third" is sent only after the call has given
    // up. It must arrive behind the two events kept from before.
    ASSERT_TRUE(acp->send_notification("go", json::object()).has_value());
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "first");
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "second");
    EXPECT_EQ(expect_event<AcpNotification>(*acp).method, "third");
    acp->close();
}

TEST(Acp, ExitCarriesTheStderrTail) {
    auto acp = shell_agent("i=1; while [ $i -le 100 ]; do echo \"err $i\" >&2; i=$((i+1)); done; exit 4");
    ASSERT_TRUE(acp);
    auto x = expect_event<AcpExited>(*acp);
    std::string want;
    // Of the 100 lines written, the last 40 are kept: 61 to 100, joined by newlines with none at
    // the end. The first pass adds "err 61", the second "\nerr 62".
    for (int i = 61; i <= 100; ++i) want += (i > 61 ? "\n" : "") + ("err " + std::to_string(i));
    EXPECT_EQ(x.stderr_tail, want);
    // Once the exit event has been taken there is nothing left to wait for, so recv reports an
    // error.
    auto after = acp->recv(1s);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message(), "the session has exited");
}

TEST(Acp, CallFailsWhenTheAgentExits) {
    auto silent = shell_agent("read l; exit 1");
    ASSERT_TRUE(silent);
    // The agent reads the request and leaves without a word. The waiting call must end with an
    // error that names the method, well before its 10 seconds are over.
    auto r = silent->call_with_timeout("initialize", json::object(), 10s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "initialize: agent exited (code None)");

    auto talking = shell_agent("read l; echo 'bad key' >&2; echo 'see docs' >&2; exit 1");
    ASSERT_TRUE(talking);
    // What the agent wrote to its error output is appended after a colon, with its lines still
    // separated by a newline.
    r = talking->call_with_timeout("initialize", json::object(), 10s);
    EXPECT_EQ(r.error().message(), "initialize: agent exited (code None): bad key\nsee docs");

    auto refusing = shell_agent(
        "read l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"sign in first\"}}'; read "
        "l");
    // An error response is passed on as the agent's message alone; only the exit errors above
    // carry the method name in front.
    r = refusing->call_with_timeout("initialize", json::object(), 10s);
    EXPECT_EQ(r.error().message(), "sign in first");
    refusing->close();
}

TEST(Acp, CloseKillsAnAgentThatIgnoresEndOfInput) {
    TempDir tmp;
    const auto marker = tmp.path() / "saw-eof";
    // TERM is ignored, cat returns at the end of input, the marker is created and the loop then
    // runs forever. The marker thus proves that close ended the input and left time to react
    // before it killed the process.
    auto acp = shell_agent("trap '' TERM; cat >/dev/null; touch '" + marker.string() + "'; while :; do sleep 1; done");
    ASSERT_TRUE(acp);
    acp->close();
    EXPECT_TRUE(std::filesystem::exists(marker));  // it saw the end of input and stayed
    // The exit event can still be read after close has returned.
    EXPECT_TRUE(std::holds_alternative<AcpExited>(**acp->next_event_timeout(10s)));
    acp->close();  // again: harmless
}

TEST(Acp, StartFailureIsIo) {
    auto acp = Acp::spawn("/no/such/agent", {}, kEnv, "/");
    // A program that cannot be started fails in spawn itself, so the caller gets no connection and
    // need not wait for an exit event.
    ASSERT_FALSE(acp.has_value());
    EXPECT_EQ(acp.error().kind(), Error::Kind::Io);
}
