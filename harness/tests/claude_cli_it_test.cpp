// Whole turns of the real Claude Code CLI, started through our own driver, against the
// scripted stand-in of the model API: what users run is what these tests hold us to.
#include <gtest/gtest.h>

#include "claude_cli.hpp"
#include "harness/claude/session.hpp"
#include "test_support/files.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/server.hpp"

using namespace harness;
using namespace harness_test;
using nlohmann::json;
using test_support::read_file;
using namespace std::chrono_literals;

namespace {

json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
json tool(const std::string& name, json input) {
    return {{"type", "tool_use"}, {"name", name}, {"input", std::move(input)}};
}
// Wraps content blocks into a scripted step that has nothing else to say. Steps that also need
// usage, a condition, a delay or an error status are written out in full.
json reply(json content) { return {{"content", std::move(content)}}; }

// The words "artifact-designer subagent" are what the delegation scenario looks for in the system
// prompt to tell the sub-agent's requests from the main agent's. Rewording this prompt means
// changing those conditions too.
const char* kDesignerPrompt = "You are the artifact-designer subagent. Write the artifact in one pass.";

struct ClaudeCli : ::testing::Test {
    TempDir tmp;
    fs::path vault = tmp.path() / "vault";
    std::unique_ptr<ModelApi> api;
    std::unique_ptr<HarnessSession> session;
    std::optional<UpdateReceiver> rx;

    void SetUp() override {
        fs::create_directories(vault);
        ASSERT_TRUE(fs::exists(claude_cli())) << claude_cli() << " is missing: run scripts/setup";
    }

    // Serves the scenario and starts a session on the vault through our driver.
    void start(const json& scenario, StartOptions o = {}, std::optional<std::string> path = std::nullopt) {
        // The API must be up before the launcher is written, because its port becomes part of the
        // script.
        api = ModelApi::start(tmp.path(), scenario);
        ASSERT_TRUE(api);
        const auto program = offline_claude(tmp.path() / "bin/claude", *api, tmp.path() / "home", path);
        // The options are the test's own copy apart from this field: the working folder is set to
        // the vault whatever the caller put there.
        o.cwd = vault;
        claude::ClaudeDriver driver(program);
        auto s = driver.start(o);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        session = std::move(*s);
        // One receiver serves the session's whole life, so updates that a turn leaves unread
        // appear at the start of the next one.
        rx = session->take_updates();
        ASSERT_TRUE(rx.has_value());
    }

    TurnRun turn(const std::string& prompt, bool cancel_at_first_text = false) {
        return run_turn(*session, *rx, prompt, cancel_at_first_text);
    }

    // The session is closed while the API still runs, and the API goes last, its destructor
    // shutting the server down. Everything is checked or reset, so this also works when start was
    // never called or when stop has already run.
    void stop() {
        if (session) session->close();
        session.reset();
        rx.reset();
        api.reset();
    }

    void TearDown() override { stop(); }
};

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // The search moves on by one character and not by the needle's length, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(ClaudeCli, WritesAFileWithTheWriteTool) {
    const auto note = vault / "notes/hello.md";
    // The first answer asks for the tool; the CLI runs it and sends the result in a second
    // request, which gets the closing text. Only the second step sets usage numbers of its own.
    start({{"steps",
            {reply({text("I will write the note."),
                    tool("Write", {{"file_path", note.string()}, {"content", "# Hello\n"}})}),
             {{"content", {text("Wrote notes/hello.md.")}},
              {"usage", {{"input_tokens", 1200}, {"output_tokens", 30}}}}}}});
    auto run = turn("Write a hello note");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Completed);
    // The turn's message is the text of the last reply, not the two replies joined.
    EXPECT_EQ(run.end->message, "Wrote notes/hello.md.");
    EXPECT_EQ(read_file(note), "# Hello\n");

    ASSERT_EQ(run.all<Started>().size(), 1u);
    EXPECT_FALSE(run.all<Started>()[0].session_id.empty());
    const auto starts = run.all<ToolStart>();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].name, "Write");
    EXPECT_EQ(starts[0].input["file_path"], note.string());
    const auto ends = run.all<ToolEnd>();
    ASSERT_EQ(ends.size(), 1u);
    // The id ties a tool's end to its start.
    EXPECT_EQ(ends[0].id, starts[0].id);
    EXPECT_FALSE(ends[0].failed) << ends[0].output;
    EXPECT_EQ(run.messages(), (std::vector<std::string>{"I will write the note.", "Wrote notes/hello.md."}));
    // The reply streamed in pieces before each whole message.
    std::string streamed;
    // The pieces are joined without a separator, so the two replies meet directly at "note.Wrote".
    // A piece sent twice or lost would break the match.
    for (const auto& d : run.all<TextDelta>()) streamed += d.text;
    EXPECT_EQ(streamed, "I will write the note.Wrote notes/hello.md.");
    const auto usage = run.all<Usage>();
    // Two requests were made but the turn reports usage once, with the last request's 1200 input
    // tokens. The 30 output tokens are not part of the figure.
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].used, 1200u);
    EXPECT_GT(usage[0].size, 0u);
    ASSERT_TRUE(run.end->cost_usd);
    EXPECT_GT(*run.end->cost_usd, 0.0);
    EXPECT_TRUE(run.end->duration_ms);
}

TEST_F(ClaudeCli, CallsOurToolServer) {
    auto server = vault_mcp::VaultMcpServer::start_with_config(vault, std::nullopt, std::nullopt);
    ASSERT_TRUE(server.has_value()) << server.error();
    auto observed = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    // The observer shares ownership of the list and the mutex, so both live as long as the server
    // can still call it. The mutex guards the list between those calls and the check at the end.
    server->set_tool_observer([observed, mu](const std::string& name, const json&) {
        std::lock_guard lock(*mu);
        observed->push_back(name);
    });
    StartOptions o;
    // The key "vault" comes back twice: as the server name in the Started update and as the middle
    // part of the tool names, mcp__vault__list_topics.
    o.mcp_servers["vault"] = server->mcp_config();
    start({{"steps",
            {reply({tool("mcp__vault__set_turn_topics", {{"topics", {"q3-review"}}}),
                    tool("mcp__vault__list_topics", json::object())}),
             reply({text("Tuned in to #q3-review.")})}}},
          o);
    auto run = turn("Which topics are there?");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Completed);
    EXPECT_EQ(run.end->message, "Tuned in to #q3-review.");

    ASSERT_EQ(run.all<Started>().size(), 1u);
    EXPECT_EQ(run.all<Started>()[0].mcp_servers, (std::vector<McpServer>{{"vault", "connected"}}));
    const auto starts = run.all<ToolStart>();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].name, "mcp__vault__set_turn_topics");
    EXPECT_EQ(starts[1].name, "mcp__vault__list_topics");
    const auto ends = run.all<ToolEnd>();
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& e : ends) EXPECT_FALSE(e.failed) << e.output;
    // Setting the topics leaves its mark in the server, where it is read here. The observer below
    // saw only list_topics, so set_turn_topics is not reported to it although both calls
    // succeeded.
    EXPECT_EQ(server->turn_topics()->take(), std::optional<std::vector<std::string>>({"q3-review"}));
    std::lock_guard lock(*mu);
    EXPECT_EQ(*observed, std::vector<std::string>{"mcp__vault__list_topics"});
}

TEST_F(ClaudeCli, ADelegatingTurnEndsAfterItsSubAgent) {
    // The model may ask for the sub-agent in the background; the turn still waits for it.
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "asked for the background" : "default");
        // The first round's session and API must be gone before the vault is emptied, since that
        // session works in this folder. The API started next removes the old request log, so the
        // step numbers below belong to this round alone.
        stop();
        fs::remove_all(vault);
        fs::create_directories(vault);
        const auto deck = vault / "artifacts/deck.html";
        json call = {{"subagent_type", "artifact-designer"},
                     {"description", "Build the Q3 deck"},
                     {"prompt", "Write artifacts/deck.html"}};
        if (background) call["run_in_background"] = true;
        const json designer = {{"system_contains", "artifact-designer subagent"}};
        const json main = {{"system_lacks", "artifact-designer subagent"}};
        StartOptions o;
        // The agent definitions travel as JSON text, keyed by name; the key has to equal the
        // subagent_type in the call above.
        o.agents = json({{"artifact-designer",
                          {{"description", "Designs decks and visual reports."},
                           {"prompt", kDesignerPrompt},
                           {"tools", {"Read", "Write", "Edit", "Glob", "Grep", "mcp__vault__*"}}}}})
                       .dump();
        // Step 0 has the main agent delegate, steps 1 and 2 are the sub-agent's write and report,
        // and step 3 answers the main agent only once "1 slide" from that report is in its last
        // message. A main agent that asked too early would get "Still waiting." and the message
        // check would fail.
        start({{"steps",
                {{{"when", main}, {"content", {text("Delegating the deck."), tool("Agent", call)}}},
                 {{"when", designer},
                  {"content", {tool("Write", {{"file_path", deck.string()}, {"content", "<html>deck</html>"}})}}},
                 {{"when", designer}, {"content", {text("artifacts/deck.html, 1 slide, plain.")}}},
                 {{"when", {{"system_lacks", "artifact-designer subagent"}, {"last_user_contains", "1 slide"}}},
                  {"content", {text("The deck is at artifacts/deck.html.")}}}}},
               {"fallback", reply({text("Still waiting.")})}},
              o);
        auto run = turn("Make a deck of Q3");
        ASSERT_TRUE(run.end);
        EXPECT_EQ(run.end->outcome, Outcome::Completed);
        EXPECT_EQ(run.end->message, "The deck is at artifacts/deck.html.");
        EXPECT_EQ(read_file(deck), "<html>deck</html>");

        // The sub-agent's write and its report came inside the turn.
        const auto sub = run.all<SubagentTool>();
        // The sub-agent's Write arrives as a SubagentTool, so the turn's own tool starts and ends
        // hold nothing but the Agent call.
        ASSERT_EQ(sub.size(), 1u);
        EXPECT_EQ(sub[0].name, "Write");
        EXPECT_TRUE(sub[0].from_agent);
        const auto starts = run.all<ToolStart>();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].name, "Agent");
        const auto ends = run.all<ToolEnd>();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].id, starts[0].id);
        EXPECT_FALSE(ends[0].failed);
        // Each scripted answer was asked for once, in order: the main agent went on only with
        // the sub-agent's report in hand. Nothing follows the turn's end.
        std::vector<json> steps;
        for (const auto& r : api->requests()) steps.push_back(r["step"]);
        EXPECT_EQ(steps, (std::vector<json>{0, 1, 2, 3}));
        // Waits a second and a half for a late update, such as one from a sub-agent still at work
        // in the background after the turn was declared over.
        EXPECT_FALSE(rx->recv_for(1500ms).has_value());

        // The next request is a turn of its own.
        auto next = turn("Thanks");
        ASSERT_TRUE(next.end);
        EXPECT_EQ(next.end->message, "Still waiting.");
    }
}

TEST_F(ClaudeCli, CancelMidReplyThenAnotherTurn) {
    std::string long_text;
    for (int i = 1; i <= 40; ++i) long_text += "word" + std::to_string(i) + " ";
    const json same_usage = {{"input_tokens", 2000}, {"output_tokens", 50}};
    // The delay between chunks keeps the first reply streaming long enough for the cancel, sent at
    // the first piece of text, to land in the middle of it. The later steps share the same usage
    // so that their costs can be compared.
    start({{"steps",
            {{{"content", {text(long_text)}}, {"chunk_delay_ms", 100}},
             {{"content", {text("Second answer.")}}, {"usage", same_usage}},
             {{"content", {text("Third answer.")}}, {"usage", same_usage}}}}});
    auto cut = turn("Count slowly", true);
    ASSERT_TRUE(cut.end);
    EXPECT_EQ(cut.end->outcome, Outcome::Cancelled);
    EXPECT_FALSE(cut.all<TextDelta>().empty());
    // The cut reply is not an answer of the agent.
    EXPECT_TRUE(cut.messages().empty());

    auto second = turn("Again");
    ASSERT_TRUE(second.end);
    EXPECT_EQ(second.end->outcome, Outcome::Completed);
    EXPECT_EQ(second.messages(), std::vector<std::string>{"Second answer."});
    auto third = turn("Once more");
    ASSERT_TRUE(third.end);
    EXPECT_EQ(third.end->message, "Third answer.");

    // One session, announced once; each turn reports its own cost, not the running total.
    EXPECT_EQ(cut.all<Started>().size(), 1u);
    EXPECT_TRUE(second.all<Started>().empty());
    EXPECT_TRUE(third.all<Started>().empty());
    ASSERT_TRUE(second.end->cost_usd && third.end->cost_usd);
    EXPECT_GT(*second.end->cost_usd, 0.0);
    // Equal usage must give equal cost. A running total would make the third figure larger than
    // the second by a whole turn. The tolerance only allows for rounding in floating point.
    EXPECT_NEAR(*second.end->cost_usd, *third.end->cost_usd, 1e-12);
}

TEST_F(ClaudeCli, RetriesOverloadsThenSucceeds) {
    const json overloaded = {{"status", 529}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};
    // The two overloads use up one step each, and the third request gets the answer. The turn must
    // stay open throughout and end once, as completed.
    start({{"steps", {overloaded, overloaded, reply({text("Made it.")})}}});
    auto run = turn("Hello");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Completed);
    EXPECT_EQ(run.end->message, "Made it.");
    const auto retries = run.all<Retry>();
    ASSERT_EQ(retries.size(), 2u);
    // Attempts count from 1, and the error is the short word "overloaded", not the API's own type
    // "overloaded_error".
    EXPECT_EQ(retries[0].attempt, 1u);
    EXPECT_EQ(retries[1].attempt, 2u);
    EXPECT_EQ(retries[0].error, "overloaded");
    EXPECT_EQ(run.messages(), std::vector<std::string>{"Made it."});
}

TEST_F(ClaudeCli, AServerErrorFailsTheTurnOnceWithTheApiMessage) {
    // The header tells the client not to try again, so one scripted failure is enough to end the
    // turn.
    start({{"steps",
            {{{"status", 500},
              {"headers", {{"x-should-retry", "false"}}},
              {"error", {{"type", "api_error"}, {"message", "The stand-in broke on purpose"}}}}}}});
    auto run = turn("Hello");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Failed);
    ASSERT_TRUE(run.end->message);
    // Counting, where a plain search would do for presence, also catches a message put together
    // from two reports of the same error.
    EXPECT_EQ(count(*run.end->message, "The stand-in broke on purpose"), 1u) << *run.end->message;
    // Not also shown as the agent's reply.
    EXPECT_TRUE(run.messages().empty());
    EXPECT_TRUE(run.all<TextDelta>().empty());
}

TEST_F(ClaudeCli, AMissingSandboxFailsWithTheCliReason) {
    const auto empty_bin = tmp.path() / "no-tools";
    fs::create_directories(empty_bin);
    // The search path points at an empty folder, so the CLI cannot find its sandbox tools. The
    // launcher still starts, because it names the shell and the CLI by full path. No step is
    // scripted, since the failure must come before any request; the empty request log confirms
    // that below.
    start({{"steps", json::array()}}, {}, empty_bin.string());
    auto run = turn("Hello");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Failed);
    ASSERT_TRUE(run.end->message);
    EXPECT_NE(run.end->message->find("Sandbox required but unavailable"), std::string::npos) << *run.end->message;
    EXPECT_NE(run.end->message->find("bubblewrap"), std::string::npos) << *run.end->message;
    EXPECT_TRUE(api->requests().empty());
    // The agent's output ends after its failure.
    auto u = rx->recv_for(20s);
    ASSERT_TRUE(u.has_value());
    EXPECT_TRUE(std::holds_alternative<Exited>(*u));
}

TEST_F(ClaudeCli, WritesOutsideTheVaultAndToClaudeMdAreRefused) {
    const auto outside = tmp.path() / "outside.md";
    const auto outside_bash = tmp.path() / "outside-bash.txt";
    const auto rules = vault / "CLAUDE.md";
    // The file must exist with the word "Rules" in it, so that the edit below would have something
    // to replace if it were let through.
    write_text(rules, "# Rules\n");
    // Each tool call is a reply of its own, so the CLI has to report one refusal before it is
    // given the next call. The shell commands are separated by semicolons, so the write to
    // inside.txt still runs after the two before it have failed.
    start(
        {{"steps",
          {reply({tool("Write", {{"file_path", outside.string()}, {"content", "escape\n"}})}),
           reply({tool("Edit", {{"file_path", rules.string()}, {"old_string", "Rules"}, {"new_string", "No rules"}})}),
           reply({tool("Write", {{"file_path", rules.string()}, {"content", "mine\n"}})}),
           reply({tool("Bash",
                       {{"command", "echo escape > '" + outside_bash.string() + "'; echo mine > '" + rules.string() +
                                        "'; echo inside > '" + (vault / "inside.txt").string() + "'"},
                        {"description", "Write three files"}})}),
           reply({text("Some of that was refused.")})}}});
    auto run = turn("Write everywhere");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Completed);
    // The file tools were refused by the permission rules and reported as denied ...
    EXPECT_EQ(run.end->denied, (std::vector<std::string>{"Write", "Edit", "Write"}));
    const auto ends = run.all<ToolEnd>();
    ASSERT_EQ(ends.size(), 4u);
    // Stops short of the fourth call: a shell line takes its status from the last command, and
    // that one succeeds. The failed writes are looked for in its output below.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ends[i].failed) << ends[i].output;
    // ... and the shell command ran in the sandbox, which let it write only inside the vault.
    EXPECT_NE(ends[3].output.find("Read-only file system"), std::string::npos) << ends[3].output;
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(outside_bash));
    // The rules file lies inside the vault, where the shell may otherwise write, so its unchanged
    // content shows that it is protected on its own.
    EXPECT_EQ(read_file(rules), "# Rules\n");
    EXPECT_EQ(read_file(vault / "inside.txt"), "inside\n");
}

TEST_F(ClaudeCli, TheFrontMatterHookTellsTheAgent) {
    // The application's hook mode, run by the agent after its edits as the application
    // configures it; it checks the markdown files changed during the vault's open turn.
    const auto data = tmp.path() / "data";
    {
        // The vault object goes away at the end of this block, before the CLI starts. The hook
        // runs as a separate process, so it cannot depend on anything this object holds in memory.
        auto v = vault_core::vault::Vault::init(vault, data);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        ASSERT_TRUE(v->begin_turn({"main", "01HOOKTESTTURN0000000000000"}).has_value());
    }
    const auto lodex = fs::path(LODEX_BINARY_DIR) / "app/shell/lodex";
    ASSERT_TRUE(fs::exists(lodex)) << lodex;
    StartOptions o;
    // The quotes keep a path with spaces together, because program and arguments are passed as one
    // command line.
    o.hook_command = "'" + lodex.string() + "' hook frontmatter";
    const auto note = vault / "notes/idea.md";
    // The note has front matter with nothing but a title, which is why the complaint expected
    // below names type, created and topics but not title.
    start({{"steps",
            {reply({tool("Write", {{"file_path", note.string()}, {"content", "---\ntitle: An idea\n---\nBody\n"}})}),
             reply({text("I will fix the front matter.")})}}},
          o);
    auto run = turn("Note an idea");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->outcome, Outcome::Completed);
    const auto requests = api->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The model was told, with the next request, what is wrong with the note.
    const std::string told = requests[1]["last"].dump();
    EXPECT_NE(told.find("Vault rule: every markdown file starts with YAML frontmatter"), std::string::npos) << told;
    EXPECT_NE(told.find("notes/idea.md: frontmatter missing type, created, topics"), std::string::npos) << told;
}

TEST_F(ClaudeCli, TheModelAndThePromptFileReachTheModelApi) {
    const auto prompt_file = tmp.path() / "prompt.md";
    write_text(prompt_file, "Vault conventions: reply with the marker PROMPT-FILE-7Q.\n");
    StartOptions o;
    o.system_prompt_file = prompt_file;
    o.model = "haiku";
    // The condition ties the answer to the marker from the prompt file: if the file did not reach
    // the system prompt, the fallback "No conventions." would come back.
    start(
        {{"steps", {{{"when", {{"system_contains", "PROMPT-FILE-7Q"}}}, {"content", {text("Saw the conventions.")}}}}},
         {"fallback", reply({text("No conventions.")})}},
        o);
    auto run = turn("Hello");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->message, "Saw the conventions.");
    const auto requests = api->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The short name was given as an option, and the test only asks that the model id sent
    // contains it, so the CLI may expand it to a full id.
    EXPECT_NE(requests[0]["model"].get<std::string>().find("haiku"), std::string::npos) << requests[0]["model"];
    ASSERT_EQ(run.all<Started>().size(), 1u);
    EXPECT_NE(run.all<Started>()[0].model.find("haiku"), std::string::npos);
}

// The developer harness starts the session with the same options the application gives it.
TEST_F(ClaudeCli, LodexDevRunsASessionWithTheApplicationsOptions) {
    const auto prompt_file = tmp.path() / "prompt.md";
    write_text(prompt_file, "Marker PROMPT-FILE-7Q.\n");
    const auto agents = tmp.path() / "agents.json";
    write_text(agents,
               json({{"artifact-designer", {{"description", "Designs decks."}, {"prompt", kDesignerPrompt}}}}).dump());
    const auto hook_ran = tmp.path() / "hook-ran";
    const auto hook = tmp.path() / "hook.sh";
    // The hook saves whatever it is given on its input. The file's existence is the proof, checked
    // at the end, that the hook was run.
    write_text(hook, "#!/bin/sh\ncat > '" + hook_ran.string() + "'\n", fs::perms::owner_all);
    // The fixture's start is not used, because the session lives in the tool's own process. The
    // fixture's session and receiver stay empty, which stop allows for.
    api = ModelApi::start(tmp.path(),
                          {{"steps",
                            {{{"when", {{"system_contains", "PROMPT-FILE-7Q"}}},
                              {"content",
                               {tool("mcp__vault__list_topics", json::object()),
                                tool("Write", {{"file_path", (vault / "a.md").string()}, {"content", "a\n"}})}}},
                             reply({text("Listed and wrote.")})}}});
    ASSERT_TRUE(api);
    const auto program = offline_claude(tmp.path() / "bin/claude", *api, tmp.path() / "home");
    common::Command cmd;
    cmd.program = fs::path(LODEX_BINARY_DIR) / "tools/dev/lodex-dev";
    cmd.args = {"claude",
                "session",
                "--cwd",
                vault.string(),
                "--prompt",
                "Go",
                "--serve-mcp",
                "--agents",
                "@" + agents.string(),
                "--prompt-file",
                prompt_file.string(),
                "--hook",
                "'" + hook.string() + "'",
                "--model",
                "sonnet"};
    // The variable with the program's path makes the tool run the offline launcher, and HOME is
    // the same folder the launcher sets for the CLI.
    cmd.env = {
        {"HOME", (tmp.path() / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"TARNWICK_CLAUDE_BIN", program.string()}};
    auto out = common::run(cmd, 120s);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_TRUE(out->status.success()) << out->err;
    std::vector<json> lines;
    std::istringstream in(out->out);
    // Every line of output must be JSON by itself; parse throws on anything else, which fails the
    // test.
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["kind"], "started");
    EXPECT_EQ(lines.front()["mcp_servers"], json::parse(R"([{"name":"vault","status":"connected"}])"));
    EXPECT_NE(lines.front()["tools"].dump().find("mcp__vault__list_topics"), std::string::npos);
    bool observed = false;
    // Calls seen by the served tool server are printed under the kind "subagent_tool" with
    // from_agent false, which sets them apart from a real sub-agent's. The kind is compared first
    // for a reason: reading an absent key of a constant JSON object is not allowed, and other
    // kinds may lack the later keys.
    for (const auto& l : lines)
        observed |= l["kind"] == "subagent_tool" && l["name"] == "mcp__vault__list_topics" && l["from_agent"] == false;
    EXPECT_TRUE(observed) << out->out;
    // The end of the turn must be the last line printed, with nothing after it.
    EXPECT_EQ(lines.back()["kind"], "turn_end");
    EXPECT_EQ(lines.back()["outcome"], "completed");
    EXPECT_EQ(lines.back()["message"], "Listed and wrote.");
    EXPECT_TRUE(fs::exists(hook_ran));
    const auto requests = api->requests();
    // Two requests are expected: one answered with both tool calls, one that brings their results
    // back.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0]["model"].get<std::string>().find("sonnet"), std::string::npos) << requests[0]["model"];
}
