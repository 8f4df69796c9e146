/*
 * Opens, switches and tears down vault sessions while an update pump, a file watcher and a warm-up
 * run on other threads. A typical test opens a folder, installs a fake conversation, starts a turn
 * with ask and then plays the agent by sending updates; the pump turns these into events, which
 * the recorder keeps for the test to wait on. Tests and background threads share the session slot,
 * so a test that holds its guard stalls the pump and has to release it before waiting for results.
 * Outcomes produced elsewhere are polled, and several absences are checked after a short sleep.
 */
#include <sys/stat.h>
// Opening and switching vaults, the update pump, the watcher, and preparing the conversation.
#include "app_core/session.hpp"

#include <sys/stat.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app_core/agent_selection.hpp"
#include "common/fs.hpp"
#include "session_fixture.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using namespace app_core_test;
using session::AppState;

namespace {

// Counts this process's threads through /proc, where each thread has one entry under self/task.
// The result is a snapshot, and 0 means the folder couldn't be opened.
std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        // Names that start with a dot are the folder's own "." and "..": with three threads
        // readdir yields five entries and n ends at 3.
        while (auto* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

struct SessionTest : SessionFixture {};

// Reopening the folder that is already open has to give a new generation on the same root, cut off
// the old conversation's updates and leave the store writable.
TEST_F(SessionTest, OpenRecordsTheVaultAndReopeningTakesItOver) {
    // The result lives only inside the if statement, so the name r is free for the root path
    // below. FAIL returns from the test, so nothing after it runs without an open vault.
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const auto first = generation();
    const fs::path r = root();
    EXPECT_EQ(session::load_settings(*rec).last_vault, r);
    EXPECT_TRUE(fs::exists(r / ".vault" / "state.json"));
    EXPECT_TRUE(fs::exists(r / "CLAUDE.md"));
    // The Vibe hook file belongs to a vault opened with that agent selected, and no agent has been
    // chosen here.
    EXPECT_FALSE(fs::exists(r / ".vibe" / "hooks.toml"));

    fake_conversation();
    ASSERT_TRUE(ask("first"));
    ASSERT_TRUE(agent->send(harness::TextDelta{"hello"}));
    ASSERT_TRUE(rec->wait_for([](auto& ev) { return has_stream(ev, "delta"); }));

    // The same folder again: a new session, and the running pump of the old one goes quiet.
    agent->send(harness::TurnEnd{});  // the old conversation ends its turn ...
    // The pump applies the turn's end on its own thread. Reopening before the turn is gone would
    // be refused, as a running turn blocks a change of folder.
    ASSERT_TRUE(eventually([&] { return !(*state.session->lock().value())->running_turn(); }));
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    EXPECT_GT(generation(), first);
    EXPECT_EQ(root(), r);
    // Drops the "hello" delta recorded earlier, which would otherwise be found by the check for a
    // late one.
    rec->clear();
    agent->send(harness::TextDelta{"late"});
    // An event that must not come can't be waited for, so the old pump gets 100 ms in which to
    // emit it wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(has_stream(rec->emitted(), "delta"));

    // The taken-over vault still works: a note lands and the store commits.
    auto g = state.session->lock().value();
    auto& v = (*g)->vault;
    ASSERT_TRUE(v.ensure_topic("ops", "Ops", vault_core::events::Actor::app()));
    EXPECT_TRUE(v.add_note("taken over", {"ops"}, "user", vault_core::events::Actor::user()));
}

// Provokes three refusals in turn: a running turn, a path that is a file, and a missing data
// folder. After each one the root must still be the first vault.
TEST_F(SessionTest, RefusalsLeaveTheOpenVaultAsItWas) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    fake_conversation();
    auto req = ask("work");
    ASSERT_TRUE(req);

    auto refused = session::open(app, state, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), session::kRunningChangeFolders);
    EXPECT_EQ(root(), r);
    // Comparing with the id that ask returned shows the turn is the same one, neither ended nor
    // replaced by the refused switch.
    EXPECT_EQ((*state.session->lock().value())->running_turn(), req->turn);
    // The refusal comes before anything is written to the new folder.
    EXPECT_FALSE(fs::exists(b / ".vault"));

    // Ends the turn first, so that the next refusal can only be due to the path and not to a
    // running turn.
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(eventually([&] { return !(*state.session->lock().value())->running_turn(); }));

    // A folder the vault store refuses (a file) leaves the vault open and `last_vault` alone.
    std::ofstream(tmp.path() / "plain") << "x";
    auto bad = session::open(app, state, tmp.path() / "plain");
    EXPECT_FALSE(bad);
    EXPECT_EQ(root(), r);
    EXPECT_EQ(session::load_settings(*rec).last_vault, r);

    // Without a data folder nothing opens either.
    rec->set_data(std::nullopt);
    EXPECT_EQ(session::open(app, state, b).error(), "no data folder");
    EXPECT_EQ(root(), r);
}

// Open must look for a running turn again once the switch is under way. A check made only at the
// start would miss a request that begins in between, and its turn would lose its session.
TEST_F(SessionTest, ARequestStartedDuringTheSwitchKeepsItsTurn) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    fake_conversation();
    std::optional<std::string> turn;
    // The hook is called from inside open, which puts the request in the middle of the switch.
    session::set_switch_hook([&] {
        auto req = ask("slipped in");
        // ASSERT inside a lambda leaves only the lambda. The turn then stays empty, and the check
        // on it after open stops the test.
        ASSERT_TRUE(req) << req.error();
        turn = req->turn;
    });
    auto refused = session::open(app, state, b);
    // The hook outlives this test's scope and its lambda refers to locals, so it is cleared before
    // any assertion can return early.
    session::set_switch_hook({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), session::kRunningChangeFolders);
    ASSERT_TRUE(turn);
    EXPECT_EQ(root(), r);
    // The turn's file stays in the vault for as long as the turn runs, and goes away after its
    // end.
    EXPECT_TRUE(fs::exists(r / ".vault" / "turn.json"));

    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(rec->wait_for([](auto& ev) { return has_stream(ev, "entry", "turn_end"); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(r / ".vault" / "turn.json"); }));
}

// Updates still queued from an agent session that is gone reach nothing: not the session that
// replaced it, not the conversation that replaced its conversation.
struct QueuedUpdates : SessionTest {
    fs::path r;
    // Leaves each test with one completed turn and an agent session that is idle but still alive.
    // A fatal failure in here keeps the test body from running.
    void SetUp() override {
        SessionTest::SetUp();
        // This r is the open result and hides the member of the same name. Its scope ends with the
        // if statement, so the next line sets the member.
        if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
        r = root();
        fake_conversation();
        ASSERT_TRUE(ask("one"));
        agent->send(harness::TurnEnd{});
        ASSERT_TRUE(eventually([&] { return turn_ends().size() == 1; }));
    }
    // Reads the outcomes from the vault's stream log, not from the emitted events, so a turn end
    // that was recorded wrongly shows up even if nothing announced it.
    std::vector<std::string> turn_ends() {
        std::vector<std::string> outcomes;
        for (const auto& e : StreamLog(r).entries_from(""))
            if (auto* t = std::get_if<TurnEndEntry>(&e)) outcomes.emplace_back(harness::to_text(t->outcome));
        return outcomes;
    }
    // Starts a turn while the test holds the lock, as a request does, so the pump can't run.
    void ask_locked(session::Session& s, std::string_view text, std::optional<std::string> topic) {
        // Goes straight to the conversation because the caller already holds the session lock.
        auto asked = s.conversation->ask(s.vault, text, topic);
        ASSERT_TRUE(asked) << asked.error();
        // Updates are present only when the request needs a new pump. The pump is tied to the
        // current generation; without updates nothing is spawned.
        if (asked->updates) session::spawn_pump(app, state.session, s.generation, std::move(*asked->updates));
    }
};

TEST_F(QueuedUpdates, AnIdleExitNeverEndsTheNextSessionsTurn) {
    // The agent exits while idle; before the pump sees it, a request starts a new agent session.
    {
        // The guard lives until the end of this block. The exit and the new request therefore both
        // happen before the pump can take the lock, which is the order under test.
        auto g = state.session->lock().value();
        agent->send(harness::Exited{"bye"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // queued behind the lock
        ask_locked(**g, "two", "ops");                                // another topic: a new session
    }
    // With the lock free again, the pump gets 200 ms to handle the stale exit before the new turn
    // is inspected.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE((*state.session->lock().value())->running_turn()) << "the new turn was ended by the old exit";
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(eventually([&] { return turn_ends().size() == 2; }));
    // SetUp's turn and this one make two. An exit charged to the new turn would have ended it
    // before the agent's TurnEnd arrived.
    EXPECT_EQ(turn_ends(), (std::vector<std::string>{"completed", "completed"}));
}

TEST_F(QueuedUpdates, AReplacedConversationsUpdatesNeverReachItsSuccessor) {
    // The conversation is replaced (as an agent switch does) while an update of the old one waits.
    {
        // Holding the lock keeps the old agent's message queued until its conversation has been
        // replaced. The generation stays the same, so it can't be what tells the two conversations
        // apart.
        auto g = state.session->lock().value();
        agent->send(harness::Message{"from the old agent"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (*g)->conversation.reset();
        // The locked variant is used because the test owns the guard at this point.
        fake_conversation_locked(**g);
        ask_locked(**g, "two", std::nullopt);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(eventually([&] { return turn_ends().size() == 2; }));
    // The only message sent in this test came from the old agent, so an agent entry anywhere in
    // the log means that it leaked into the new conversation.
    for (const auto& e : StreamLog(r).entries_from(""))
        if (auto* m = std::get_if<AgentEntry>(&e)) ADD_FAILURE() << "applied to the new conversation: " << m->text;
}

// Sends one update of each common kind and compares the whole sequence of stream events, so a
// missing, doubled or reordered event fails the test.
TEST_F(SessionTest, ThePumpTurnsUpdatesIntoEventsInOrder) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    fake_conversation();
    auto req = ask("write it");
    ASSERT_TRUE(req);
    agent->send(harness::Started{"s1", "fake-model", {}, {}});
    agent->send(harness::TextDelta{"Do"});
    agent->send(harness::Message{"Done."});
    agent->send(harness::TurnEnd{});
    // The turn opens and closes with a "busy" event. Only the closing one has a null turn, so
    // requiring that as the last event means the sequence is complete.
    ASSERT_TRUE(rec->wait_for([](auto& ev) {
        return !ev.empty() && ev.back().event == "stream" && ev.back().payload["kind"] == "busy" &&
               ev.back().payload["turn"].is_null();
    }));
    // Flattens each stream event to one word, adding the entry's own kind where there is one, as
    // in "entry:agent". Events on other channels, such as vault changes, are left out.
    std::vector<std::string> kinds;
    for (const auto& e : rec->emitted())
        if (e.event == "stream")
            kinds.push_back(e.payload["kind"].get<std::string>() +
                            (e.payload.contains("entry") ? ":" + e.payload["entry"]["kind"].get<std::string>() : ""));
    // The first "busy" belongs to the request. Started gives "model", TextDelta gives "delta",
    // Message gives "entry:agent", and TurnEnd gives both "entry:turn_end" and the closing "busy".
    const std::vector<std::string> want = {"busy", "model", "delta", "entry:agent", "entry:turn_end", "busy"};
    EXPECT_EQ(kinds, want);
}

TEST_F(SessionTest, TheWatcherCommitsOutsideEditsAndAnnouncesThem) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(r / "outside.md") << "# Outside\n";
    // Matches a change event whose list is exactly this one path. The vault's own files in the
    // same event would make it fail.
    ASSERT_TRUE(rec->wait_for([](auto& ev) {
        for (const auto& e : ev)
            if (e.event == "vault-changed" && e.payload["paths"] == common::ojson::array({"outside.md"})) return true;
        return false;
    }));
    // Committed as an outside edit: the event log has it.
    auto log = common::read_file(r / ".vault" / "events.jsonl").value_or("");
    EXPECT_NE(log.find("outside.md"), std::string::npos);
}

// Compares thread counts to find leaked watchers and servers. The count taken with the second
// session fully set up is the ceiling for the third, since both have the same parts.
TEST_F(SessionTest, SwitchingTwiceLeavesOneWatcherAndOneToolServer) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const std::size_t base = thread_count();
    std::string first_url, first_token;
    {
        auto g = state.session->lock().value();
        // Preparing a conversation also brings up the tool server. /bin/false can stand in for the
        // agent because nothing is started until a request is made.
        ASSERT_TRUE(session::ensure_conversation(app, **g, harness::HarnessId::Claude, "/bin/false"));
        // Address and token are kept outside the block, as the session that owns the server is
        // gone by the time they are tried.
        first_url = (*g)->tool_server->url();
        first_token = (*g)->tool_server->token();
    }
    if (auto r = session::open(app, state, b); !r) FAIL() << r.error();
    {
        auto g = state.session->lock().value();
        ASSERT_TRUE(session::ensure_conversation(app, **g, harness::HarnessId::Claude, "/bin/false"));
    }
    // Taken while the session on b has its conversation and tool server, so it includes everything
    // one session needs.
    const std::size_t with_one = thread_count();
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    {
        auto g = state.session->lock().value();
        ASSERT_TRUE(session::ensure_conversation(app, **g, harness::HarnessId::Claude, "/bin/false"));
    }
    // Ended sessions are cleaned up in the background. Counting threads before that is done would
    // include some that are about to finish.
    ASSERT_TRUE(session::wait_for_ended_sessions(std::chrono::seconds(10)));
    // The old watchers notice their stop flag within half a second.
    EXPECT_TRUE(eventually([&] { return thread_count() <= with_one; }, std::chrono::seconds(3)))
        << thread_count() << " threads, " << with_one << " with one session, " << base << " at start";

    // The first tool server no longer answers: nothing listens on its port, or whatever took
    // the port since (another process's server) doesn't know its token.
    common::Command curl;
    curl.program = "/usr/bin/curl";
    // The header is read from standard input through "@-", so the token doesn't appear in the
    // process list. "-q" ignores the user's curl configuration, and "-w" makes the status code the
    // only output.
    curl.args = {"-q", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", "-H", "@-", first_url};
    curl.input = "Authorization: Bearer " + first_token + "\n";
    if (fs::exists(curl.program)) {
        // The limit of 5 seconds is longer than curl's own 2, so curl gives up by itself and still
        // prints its code.
        auto out = common::run(curl, std::chrono::seconds(5));
        ASSERT_TRUE(out);
        // curl prints 000 when it got no HTTP response, and 401 is a server that rejects the
        // token. A 200 would mean the first server is still alive.
        EXPECT_TRUE(out->out == "000" || out->out == "401") << out->out;
    }
}

TEST_F(SessionTest, EnsureConversationPreparesTheAgentWithoutStartingIt) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    Settings st = session::load_settings(*rec);
    // Models are stored per agent, so the "claude" entry has to turn up as the model option of a
    // Claude conversation.
    st.models = std::map<std::string, std::string>{{"claude", "opus-x"}};
    session::save_settings(*rec, st);
    const fs::path r = root();
    // Appends to the file that open created, so the rule has to travel from the vault into the
    // prompt file.
    std::ofstream(r / "CLAUDE.md", std::ios::app) << "\nHOUSE RULE: be brief.\n";

    // The guard is held to the end of the test. ensure_conversation takes the session itself, so
    // the caller has to own the lock.
    auto g = state.session->lock().value();
    auto& s = **g;
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false"));
    ASSERT_TRUE(s.conversation);
    ASSERT_TRUE(s.tool_server);
    const auto& o = s.conversation->options();
    EXPECT_EQ(o.cwd, r);
    EXPECT_EQ(o.model, "opus-x");
    EXPECT_EQ(o.hook_command, "'/usr/bin/true' hook frontmatter");
    ASSERT_TRUE(o.system_prompt_file);
    // The prompt file's path comes from the data folder and the vault id, which keeps the prompts
    // of two vaults apart.
    EXPECT_EQ(*o.system_prompt_file, session::prompt_file(data, s.vault.state.vault_id));
    EXPECT_NE(common::read_file(*o.system_prompt_file).value_or("").find("HOUSE RULE: be brief."), std::string::npos);
    ASSERT_EQ(o.mcp_servers.count("vault"), 1u);
    EXPECT_EQ(o.mcp_servers.at("vault"), s.tool_server->mcp_config());
    // The agents option is JSON text, so it is parsed before its tool list is compared.
    auto agents = common::json::parse(*o.agents);
    EXPECT_EQ(agents["artifact-designer"]["tools"],
              common::json::array({"Read", "Write", "Edit", "Glob", "Grep", "mcp__vault__*"}));
    // Options are ready but no agent process exists yet.
    EXPECT_FALSE(s.conversation->has_live());

    // A second call keeps the conversation it has.
    auto* before = s.conversation.get();
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false"));
    EXPECT_EQ(s.conversation.get(), before);

    // The next conversation writes the prompt file again from the current CLAUDE.md; the tool
    // server stays.
    const std::string url = s.tool_server->url();
    // Dropping the conversation is what makes the next call build a new one; with one in place the
    // call above returned without doing so.
    s.conversation.reset();
    std::ofstream(r / "CLAUDE.md", std::ios::app) << "\nSECOND RULE.\n";
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false"));
    const auto prompt = *s.conversation->options().system_prompt_file;
    EXPECT_NE(common::read_file(prompt).value_or("").find("SECOND RULE."), std::string::npos);
    EXPECT_EQ(s.tool_server->url(), url);
}

// The conventions go into the agent's system prompt: a link there could name any file of the
// user's, a FIFO would hold the session lock for ever, a huge file would fill memory.
TEST_F(SessionTest, TheConventionsAreReadOnlyFromARegularFileInTheVault) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    // The target exists and is readable, so following the link would succeed. The refusal must
    // come from the link itself.
    test_support::write_file(r.parent_path() / "secret.txt", "OUTSIDE SECRET\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // The large file has 1048577 bytes, one more than 1 MiB, which tests the limit right at its
    // edge.
    const Case cases[] = {
        {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(r.parent_path() / "secret.txt", p); },
         "CLAUDE.md is a link, or is behind one, so it isn\u2019t read."},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "CLAUDE.md isn\u2019t a regular file, so it isn\u2019t read."},
        {"a huge file", [](const fs::path& p) { test_support::write_file(p, std::string((1u << 20) + 1, 'x')); },
         "CLAUDE.md is larger than 1 MB, so it isn\u2019t read."},
    };
    auto g = state.session->lock().value();
    auto& s = **g;
    for (const auto& c : cases) {
        // Clears the path for the next case, since neither a link nor a FIFO can be created over
        // an existing name. Removing a link leaves its target alone.
        fs::remove(r / "CLAUDE.md");
        c.make(r / "CLAUDE.md");
        // A conversation left from before would be kept as it is, and CLAUDE.md would not be read
        // at all.
        s.conversation.reset();
        auto made = session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false");
        // The first case alone shows the outside file read into the prompt: stop there.
        ASSERT_FALSE(made) << c.what;
        EXPECT_EQ(made.error(), c.error) << c.what;
        EXPECT_FALSE(s.conversation) << c.what;
    }
    // A vault without the file is fine: only one that is present but unsuitable stops the
    // conversation.
    fs::remove(r / "CLAUDE.md");
    s.conversation.reset();
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false"));  // none at all
}

// Single quotes can't be escaped inside a single-quoted shell word, so each one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Without a path there is no
// command.
TEST(SessionStartOptions, HookCommandQuotesThePath) {
    EXPECT_EQ(session::hook_command(fs::path("/opt/it's here/lodex")), "'/opt/it'\\''s here/lodex' hook frontmatter");
    EXPECT_EQ(session::hook_command(std::nullopt), std::nullopt);
}

TEST_F(SessionTest, TheWarmUpPreparesOnlyTheSessionItWasStartedFor) {
    // A usable stored status for the selected agent is taken as it is.
    harness::HarnessStatus ready;
    // The status has to be in place before open, because open starts the warm-up that reads it.
    ready.id = harness::HarnessId::Claude;
    ready.binary = "/bin/false";
    **state.status->lock() = ready;
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    EXPECT_TRUE(eventually([&] { return (*state.session->lock().value())->conversation != nullptr; }));

    // A warm-up for a generation that has moved on does nothing.
    if (auto r = session::open(app, state, b); !r) FAIL() << r.error();
    // Waits for b's own warm-up to finish. If it were still running, it could fill the slot after
    // the reset and look like the stale one.
    ASSERT_TRUE(eventually([&] { return (*state.session->lock().value())->conversation != nullptr; }));
    (*state.session->lock().value())->conversation.reset();
    // One below the current generation names a session that has already been replaced.
    session::spawn_warm_up(app, state, generation() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ((*state.session->lock().value())->conversation, nullptr);
}

TEST_F(SessionTest, AWarmUpOvertakenByAnAgentSwitchPreparesNothing) {
    // Claude Code that says when it is being detected and takes a second to answer.
    const fs::path detecting = tmp.path() / "detecting", detected = tmp.path() / "detected";
    const fs::path claude = tmp.path() / "claude";
    std::ofstream(claude) << "#!/bin/sh\nif [ \"$1\" = --version ]; then touch '" << detecting.string()
                          << "'; sleep 1; echo '9.9.9 (Claude Code)'; exit 0; fi\ntouch '" << detected.string()
                          << "'\necho '{\"loggedIn\": true}'\n";
    ::chmod(claude.c_str(), 0755);
    ::setenv("TARNWICK_CLAUDE_BIN", claude.c_str(), 1);

    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    // Waits until the script is in its one-second sleep, so the switch of agent falls in the
    // middle of the detection.
    ASSERT_TRUE(eventually([&] { return fs::exists(detecting); }));
    // The user picks Vibe while the warm-up still detects Claude.
    ASSERT_TRUE(session::set_harness(app, state, harness::HarnessId::Mistral));
    // The last detection call has been reached, so from here on the warm-up has what it needs to
    // prepare the wrong agent.
    ASSERT_TRUE(eventually([&] { return fs::exists(detected); }));
    // When all is well this polls for the full 1.5 seconds, which gives the overtaken warm-up time
    // to show itself.
    EXPECT_FALSE(eventually([&] { return (*state.session->lock().value())->conversation != nullptr; },
                            std::chrono::milliseconds(1500)))
        << "a conversation with the agent that is no longer selected";
}

TEST_F(SessionTest, AConversationIsKeptOnlyForTheAgentItWasPreparedFor) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    auto g = state.session->lock().value();
    auto& s = **g;
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Claude, "/bin/false"));
    ASSERT_TRUE(s.conversation->options().system_prompt_file);
    // Same session, other agent: the existing conversation has to be replaced, not returned.
    ASSERT_TRUE(session::ensure_conversation(app, s, harness::HarnessId::Mistral, "/bin/false"));
    EXPECT_EQ(s.conversation_agent, harness::HarnessId::Mistral);
    // The Claude conversation had a prompt file and the Vibe one has none, so its absence proves
    // that the options were built anew.
    EXPECT_FALSE(s.conversation->options().system_prompt_file) << "still the Claude conversation";
}

}  // namespace

namespace {

TEST_F(SessionTest, WithVibeSelectedOpeningWritesItsFiles) {
    Settings st;
    st.harness = harness::HarnessId::Mistral;
    // Saved before open, which reads the selected agent to decide which files to write.
    session::save_settings(*rec, st);
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    for (const char* f : {".vibe/hooks.toml", ".vibe/config.toml", "CLAUDE.md", "AGENTS.md",
                          ".claude/agents/artifact-designer.md", ".vibe/agents/artifact-designer.toml"})
        EXPECT_TRUE(fs::exists(r / f)) << f;
    EXPECT_NE(common::read_file(r / ".vibe" / "hooks.toml").value_or("").find("'/usr/bin/true' hook frontmatter"),
              std::string::npos);
}

}  // namespace

namespace {

TEST_F(SessionTest, APoisonedSessionLockIsReported) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    // The stop flag is fetched while the lock still works; after the throw the session can't be
    // reached through the slot.
    auto watcher_stop = (*state.session->lock().value())->stop;
    try {
        auto g = state.session->lock().value();
        // Unwinding destroys the guard while an exception is in flight, and that is what poisons
        // the lock.
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    auto r = session::open(app, state, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPoisonedLock);
    EXPECT_FALSE(fs::exists(b / ".vault"));
    // Nothing can end the session now: stop its watcher, and give the teardown a fresh slot.
    watcher_stop->store(true);
    state.session = std::make_shared<session::SessionSlot>();
}

}  // namespace

namespace {

// The change is still announced while a turn runs, but it is credited to the turn and not
// committed as an outside edit.
TEST_F(SessionTest, DuringATurnTheWatcherLeavesChangesToTheTurn) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    fake_conversation();
    ASSERT_TRUE(ask("edit"));
    std::ofstream(r / "during.md") << "# During\n";
    ASSERT_TRUE(rec->wait_for([](auto& ev) {
        for (const auto& e : ev)
            if (e.event == "vault-changed" && e.payload["paths"] == common::ojson::array({"during.md"})) return true;
        return false;
    }));
    // Not committed as an outside edit: the turn's end lists it as the turn's own change.
    EXPECT_EQ(common::read_file(r / ".vault" / "events.jsonl").value_or("").find("during.md"), std::string::npos);
    agent->send(harness::TurnEnd{});
    ASSERT_TRUE(rec->wait_for([](auto& ev) { return has_stream(ev, "entry", "turn_end"); }));
    // The wait above guarantees that there is a turn_end entry, so this loop can't pass by finding
    // nothing.
    for (const auto& e : rec->emitted()) {
        if (e.event == "stream" && e.payload["kind"] == "entry" && e.payload["entry"]["kind"] == "turn_end") {
            // The operation is "create" because the file didn't exist when the turn began, and the
            // exact comparison rules out the vault's own files.
            EXPECT_EQ(e.payload["entry"]["changes"], common::ojson::parse(R"([{"path":"during.md","op":"create"}])"));
        }
    }
}

}  // namespace

namespace {

// The copy carries the original's .vault folder, so opening it involves the vault that is already
// open. When that fails, the original has to be in the slot again and still usable.
TEST_F(SessionTest, ACopyOfTheOpenVaultThatCantBeOpenedLeavesTheOpenOne) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const fs::path r = root();
    const fs::path copy = tmp.path() / "copy";
    fs::copy(r, copy, fs::copy_options::recursive);
    // A plain file where the store needs a folder makes the copy impossible to open.
    fs::remove_all(copy / ".vault" / "turns");
    std::ofstream(copy / ".vault" / "turns") << "not a folder";
    ASSERT_FALSE(session::open(app, state, copy));
    auto g = state.session->lock().value();
    // The slot can be empty, so this is checked before the session is used.
    ASSERT_TRUE(*g) << "no vault is open";
    EXPECT_EQ((*g)->vault.root, r);
    std::ofstream(r / "new.md") << "# New\n";
    // A commit shows that the vault still works, beyond merely being listed as open.
    EXPECT_TRUE((*g)->vault.sync_external());
}

TEST_F(SessionTest, ACopyOfTheOpenVaultOpensAfterTheOpenOneIsReleased) {
    if (auto r = session::open(app, state, a); !r) FAIL() << r.error();
    const auto id = (*state.session->lock().value())->vault.state.vault_id;
    const fs::path copy = tmp.path() / "copy";
    fs::copy(root(), copy, fs::copy_options::recursive);
    ASSERT_TRUE(session::open(app, state, copy));
    // The root is stored in canonical form, so the expected path is resolved too in case the
    // temporary folder lies behind a link.
    EXPECT_EQ(root(), fs::canonical(copy));
    // With an identity, and so a history, of its own: it never acts on the original's.
    EXPECT_NE((*state.session->lock().value())->vault.state.vault_id, id);
    std::ofstream(copy / "new.md") << "# New\n";
    auto g = state.session->lock().value();
    EXPECT_TRUE((*g)->vault.sync_external());
}

}  // namespace
