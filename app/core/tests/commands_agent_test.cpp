// The agent and model commands and Vibe's provider commands, called as the page calls them.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app_core/commands/sign_in.hpp"
#include "command_calls.hpp"
#include "common/fs.hpp"
#include "harness/vibe/detect.hpp"

namespace fs = std::filesystem;
using namespace app_core;
using namespace app_core_test;
using common::ojson;

namespace {

// An application whose executable can't be located; everything else is the recording one.
class NoExecutable final : public AppHandle {
public:
    explicit NoExecutable(std::shared_ptr<RecordingApp> inner) : inner_(std::move(inner)) {}
    std::expected<fs::path, std::string> data_dir() const override { return inner_->data_dir(); }
    std::expected<void, std::string> emit(std::string_view e, const ojson& p) override { return inner_->emit(e, p); }
    std::expected<void, std::string> open_url(std::string_view url) override { return inner_->open_url(url); }
    std::expected<fs::path, std::string> executable() const override {
        return std::unexpected(std::string("the running program can't be found"));
    }

private:
    // Shared with the fixture, so settings saved through this wrapper are the ones the tests read
    // back through `rec`.
    std::shared_ptr<RecordingApp> inner_;
};

// Removes the variables that could point Vibe at another folder or supply a key from the
// developer's shell, and turns the keyring off, so that detection depends on the test's own files.
struct AgentCommands : CommandCalls {
    void SetUp() override {
        CommandCalls::SetUp();
        ::unsetenv("VIBE_HOME");
        ::unsetenv("MISTRAL_API_KEY");
        ::unsetenv("OPENROUTER_API_KEY");
        ::setenv("TARNWICK_NO_KEYRING", "1", 1);
    }
    void TearDown() override {
        // The list source is set through a free function and would otherwise stay in force for the
        // tests that follow.
        commands::set_openrouter_list({});
        CommandCalls::TearDown();
    }

    // Writes the setting directly, without `set_harness`, so the stored status, the agent files
    // and the conversation stay as they are.
    void select(harness::HarnessId id) {
        Settings s = session::load_settings(*rec);
        s.harness = id;
        session::save_settings(*rec, s);
    }
    // Returns a copy, and the lock is released before the caller looks at it.
    std::optional<harness::HarnessStatus> stored_status() { return **state.status->lock(); }
    // Needs an open vault, because the session pointer is followed without a check.
    bool has_conversation() { return (*state.session->lock().value())->conversation != nullptr; }
    fs::path vibe_home() { return tmp.path() / ".vibe"; }
    std::string vibe_file(const char* name) { return common::read_file(vibe_home() / name).value_or("<none>"); }
    std::optional<std::string> active_model() {
        return harness::vibe::detect::root_active_model(vibe_file("config.toml"));
    }
    std::vector<std::string> model_names() {
        std::vector<std::string> out;
        for (const auto& m : harness::vibe::detect::read_models(vibe_file("config.toml"))) out.push_back(m.name);
        return out;
    }
    // The end of a turn is handled elsewhere, so this waits until the session has no running turn.
    // A test that asked again too early could meet the old turn still running.
    void end_turn() {
        agent->send(harness::TurnEnd{});
        ASSERT_TRUE(eventually([&] { return !(*state.session->lock().value())->running_turn(); }));
    }
};

// With no vault open, the choice is still saved and the detection result stored, even though the
// agent's program isn't found.
TEST_F(AgentCommands, SetHarnessWithoutAVaultSavesDetectsAndStores) {
    auto status = ok("set_harness", {{"harness", "mistral"}});
    EXPECT_EQ(status["id"], "mistral");
    EXPECT_EQ(status["problem"], "not_found");
    EXPECT_EQ(ok("current_harness"), (ojson{{"id", "mistral"}, {"name", "Mistral"}}));
    ASSERT_TRUE(stored_status());
    EXPECT_EQ(stored_status()->id, harness::HarnessId::Mistral);
    // Neither folder is open as a vault, so no agent files may appear in them.
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::is_empty(b));

    // The agent that isn't selected is reported without touching the stored status.
    *state.status->lock().value() = harness::HarnessStatus{harness::HarnessId::Mistral, "/marker", {}, "3.0.0", {}, {}};
    // The marker put in the stored status survives a question about the other agent. A null
    // harness then means the selected one, and the fresh detection replaces the marker, which
    // leaves no binary.
    EXPECT_EQ(ok("harness_status", {{"harness", "claude"}})["id"], "claude");
    EXPECT_EQ(stored_status()->binary, fs::path("/marker"));
    EXPECT_EQ(ok("harness_status", {{"harness", nullptr}})["id"], "mistral");
    EXPECT_EQ(stored_status()->binary, std::nullopt);
}

// Opening the vault writes CLAUDE.md. Removing it first shows that choosing the same agent again
// writes the file anew, and the conversation is dropped although the agent didn't change.
TEST_F(AgentCommands, SetHarnessToTheSelectedAgentStillRefreshesTheVault) {
    open();
    fake_conversation();
    ASSERT_TRUE(fs::exists(root() / "CLAUDE.md"));
    fs::remove(root() / "CLAUDE.md");
    EXPECT_EQ(ok("set_harness", {{"harness", "claude"}})["id"], "claude");
    EXPECT_TRUE(fs::exists(root() / "CLAUDE.md"));
    EXPECT_FALSE(has_conversation());
}

TEST_F(AgentCommands, SetHarnessFailuresKeepTheConversationAndTheStoredStatus) {
    open();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    // The cases share one vault and run in this order. Nothing here turns the .vibe file back into
    // a folder before the second case.
    const Case cases[] = {
        {"agent files",
         [&] {
             fs::remove_all(root() / ".vibe");
             std::ofstream(root() / ".vibe") << "a file where a folder belongs\n";
         },
         ".vibe is a link, or not a folder."},
        {"no executable",
         [&] {
             // The old dispatcher is shut down by hand because `TearDown` reaches only the one
             // held at the end.
             dispatcher->shut_down();
             dispatcher = std::make_unique<commands::Dispatcher>(std::make_shared<NoExecutable>(rec), state);
         },
         "the running program can't be found"},
    };
    for (const auto& c : cases) {
        // The case before this one saved Mistral despite its error, so Claude has to be selected
        // again to make the next call a real change.
        select(harness::HarnessId::Claude);
        fake_conversation();
        // No detection would report the path /marker, so finding it afterwards proves that the
        // stored status wasn't replaced.
        const harness::HarnessStatus marker{harness::HarnessId::Claude, "/marker", {}, "2.1.308", {}, {}};
        *state.status->lock().value() = marker;
        c.arrange();
        EXPECT_EQ(err("set_harness", {{"harness", "mistral"}}), c.error) << c.name;
        // The choice itself was saved before the failing step.
        EXPECT_EQ(session::load_settings(*rec).harness, harness::HarnessId::Mistral) << c.name;
        EXPECT_TRUE(has_conversation()) << c.name;
        ASSERT_TRUE(stored_status()) << c.name;
        EXPECT_EQ(stored_status()->binary, marker.binary) << c.name;
    }
}

TEST_F(AgentCommands, SetModelChecksTheListItWasShownAndSaves) {
    // Absent and null alike forget the choice.
    EXPECT_EQ(ok("set_model"), nullptr);
    // Forgetting a choice leaves no entry for the agent, not an entry with an empty name.
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{}));
    EXPECT_EQ(err("set_model", {{"model", "gpt-5"}}), "unknown model: gpt-5");
    // Before the picker asked for a list, a fresh one decides and is not kept.
    EXPECT_EQ(ok("set_model", {{"model", "opus"}}), nullptr);
    // The slot stays empty even though a list was just fetched to check "opus".
    EXPECT_FALSE(**state.models->lock());

    // The stored choice is reported even when the agent no longer offers it.
    Settings s = session::load_settings(*rec);
    // Choices are kept per agent, under the agent's id.
    s.models = std::map<std::string, std::string>{{"claude", "retired-model"}};
    session::save_settings(*rec, s);
    EXPECT_EQ(
        common::dump_compact(ok("models")),
        R"({"choices":[{"id":"opus","name":"Opus"},{"id":"sonnet","name":"Sonnet"},{"id":"haiku","name":"Haiku"}],)"
        R"("selected":"retired-model","default":null,"has_default":true})");

    // From then on the list the picker showed decides.
    Models shown;
    shown.choices = {{"only", "Only"}};
    **state.models->lock() = shown;
    // The agent does offer "sonnet", as the list above shows, but the list in the slot has just
    // "only" and takes precedence.
    EXPECT_EQ(err("set_model", {{"model", "sonnet"}}), "unknown model: sonnet");
    EXPECT_EQ(ok("set_model", {{"model", "only"}}), nullptr);
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{{"claude", "only"}}));

    // A poisoned list slot is passed over by `models` and reported by `set_model`.
    try {
        // The guard is destroyed while the exception passes through, and that is what marks the
        // lock as poisoned.
        auto g = state.models->lock().value();
        throw std::runtime_error("failed while holding the list");
    } catch (const std::runtime_error&) {
    }
    // The selected model comes from the saved settings, so it can be answered without the slot.
    // `set_model` needs the list for its check and has to fail.
    EXPECT_EQ(ok("models")["selected"], "only");
    EXPECT_EQ(err("set_model", {{"model", "opus"}}), "poisoned lock: another task failed inside");
}

// Counts how often the agent is started. Each change of model is followed by a question before the
// count is read, and each turn is ended before the next call.
TEST_F(AgentCommands, SetModelReplacesTheLiveSessionOnlyForAnotherModel) {
    open();
    fake_conversation();
    ASSERT_TRUE(ask("one"));
    end_turn();
    // The conversation starts without a model: null is the same choice, so the session stays.
    EXPECT_EQ(ok("set_model", {{"model", nullptr}}), nullptr);
    ASSERT_TRUE(ask("two"));
    end_turn();
    // Two questions with no change of model between them share one start.
    EXPECT_EQ(agent->start_count(), 1u);

    EXPECT_EQ(ok("set_model", {{"model", "haiku"}}), nullptr);
    ASSERT_TRUE(ask("three"));
    end_turn();
    EXPECT_EQ(agent->start_count(), 2u);
    EXPECT_EQ(ok("set_model", {{"model", "haiku"}}), nullptr);
    ASSERT_TRUE(ask("four"));
    end_turn();
    // Choosing "haiku" a second time is no change, so the fourth question goes to the session
    // started for the third.
    EXPECT_EQ(agent->start_count(), 2u);
    // Going back to the agent's default is a change of its own.
    EXPECT_EQ(ok("set_model"), nullptr);
    ASSERT_TRUE(ask("five"));
    end_turn();
    EXPECT_EQ(agent->start_count(), 3u);
    // The starts are read under the agent's own mutex.
    std::lock_guard lock(agent->mu);
    EXPECT_EQ(agent->starts.back().model, std::nullopt);
}

TEST_F(AgentCommands, SetModelForVibeNamesItsActiveModel) {
    select(harness::HarnessId::Mistral);
    fs::create_directories(vibe_home());
    // The model is already listed in Vibe's file, so `set_model` only has to name it as the active
    // one.
    std::ofstream(vibe_home() / "config.toml")
        << "[[models]]\nname = \"devstral-local\"\nprovider = \"local\"\nalias = \"devstral-local\"\n";
    EXPECT_EQ(ok("set_model", {{"model", "devstral-local"}}), nullptr);
    EXPECT_EQ(active_model(), "devstral-local");
    EXPECT_EQ(ok("set_model", {{"model", nullptr}}), nullptr);
    // Null takes the active model out of Vibe's file and the entry out of the settings, so neither
    // keeps a stale choice.
    EXPECT_EQ(active_model(), std::nullopt);
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{}));

    // Vibe's file can't be rewritten: the choice is saved all the same and the error told.
    open();
    fake_conversation();
    fs::remove(vibe_home() / "config.toml");
    // A folder in place of config.toml makes the write fail without relying on file permissions.
    fs::create_directories(vibe_home() / "config.toml");
    Models shown;
    shown.choices = {{"devstral-local", "Devstral"}};
    **state.models->lock() = shown;
    // Only the presence of an error is checked, not its wording.
    EXPECT_FALSE(err("set_model", {{"model", "devstral-local"}}).empty());
    EXPECT_EQ(session::load_settings(*rec).models, (std::map<std::string, std::string>{{"mistral", "devstral-local"}}));
    // The live conversation keeps its options when Vibe's file can't be updated, although the
    // settings already hold the new choice.
    EXPECT_EQ((*state.session->lock().value())->conversation->options().model, std::nullopt);
}

TEST_F(AgentCommands, VibeLocalRefusesWhatWouldLeaveTheMachineOrBreakItsFiles) {
    const std::string remote =
        "The local endpoint must be an http:// address on this computer (localhost, 127.0.0.1 or [::1]); any other "
        "address would send your vault\u2019s content to another machine.";
    struct Case {
        const char* endpoint;
        const char* model;
        std::string error;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8080", "qwen3", remote},
        {"http://localhost@models.example.com", "qwen3", remote},
        {"http://127.0.0.1.example.com", "qwen3", remote},
        {"http://example.com/127.0.0.1", "qwen3", remote},
        {"http://0x7f.0.0.1", "qwen3", remote},
        {"http://[::2]:8080", "qwen3", remote},
        {"http://[::1", "qwen3", remote},
        {"http://localhost:80a", "qwen3", remote},
        {"127.0.0.1:8080", "qwen3", remote},
        {"ftp://127.0.0.1", "qwen3", remote},
        {"", "qwen3", remote},
        {"http://127.0.0.1:8080/\"x", "qwen3", "The endpoint contains invalid characters."},
        {"http://127.0.0.1:8080/\\", "qwen3", "The endpoint contains invalid characters."},
        {"http://127.0.0.1:8080", "qw\"en", "The model id contains invalid characters."},
        {"http://127.0.0.1:8080", "qw'en", "The model id contains invalid characters."},
        {"http://127.0.0.1:8080", "qw\\en", "The model id contains invalid characters."},
        {"http://127.0.0.1:8080", "qw\nen", "The model id contains invalid characters."},
        {"http://127.0.0.1:8080", "qw\x7f", "The model id contains invalid characters."},
        {"http://127.0.0.1:8080", "qw\xff", "The model id contains invalid characters."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err("vibe_local", {{"endpoint", c.endpoint}, {"model", c.model}}), c.error)
            << c.endpoint << " " << c.model;
    // All the refusals come before the first write, so Vibe's folder isn't even created.
    EXPECT_FALSE(fs::exists(vibe_home()));

    for (const char* endpoint : {"http://localhost:11434", "HTTP://LocalHost:11434/", "http://127.1.2.3:8080",
                                 "http://[::1]:8080/", "https://127.0.0.1", "http://[::ffff:127.0.0.1]:80"})
        EXPECT_EQ(ok("vibe_local", {{"endpoint", endpoint}, {"model", "m"}})["id"], "mistral") << endpoint;
}

TEST_F(AgentCommands, VibeLocalAddsTheProviderOnceAndMakesTheModelActive) {
    auto status = ok("vibe_local", {{"endpoint", " http://127.0.0.1:8080/// "}, {"model", " qwen3-coder "}});
    EXPECT_EQ(status["id"], "mistral");
    using harness::vibe::detect::Provider;
    EXPECT_EQ(harness::vibe::detect::read_providers(vibe_home()),
              (std::vector<Provider>{{"local", "http://127.0.0.1:8080/v1", ""}}));
    EXPECT_EQ(model_names(), (std::vector<std::string>{"qwen3-coder"}));
    EXPECT_EQ(active_model(), "qwen3-coder");

    // A later endpoint leaves the provider as it was; the model is added and made active.
    ok("vibe_local", {{"endpoint", "http://localhost:9000/v1"}, {"model", "llama3"}});
    // The provider named "local" already exists, so port 9000 from the second call isn't written
    // and both models use the first address.
    EXPECT_EQ(harness::vibe::detect::read_providers(vibe_home()),
              (std::vector<Provider>{{"local", "http://127.0.0.1:8080/v1", ""}}));
    EXPECT_EQ(model_names(), (std::vector<std::string>{"qwen3-coder", "llama3"}));
    EXPECT_EQ(active_model(), "llama3");
    // Claude is selected: Vibe's status is answered but not stored.
    EXPECT_FALSE(stored_status());

    select(harness::HarnessId::Mistral);
    ok("vibe_local", {{"endpoint", "http://localhost:9000"}, {"model", "llama3"}});
    // The same kind of call now stores its status, because the agent it reports on is the selected
    // one.
    ASSERT_TRUE(stored_status());
    EXPECT_EQ(stored_status()->id, harness::HarnessId::Mistral);
}

TEST_F(AgentCommands, VibeOpenRouterChecksIdsAgainstTheList) {
    // A fixed list takes the place of the one from OpenRouter, so the test needs no network.
    commands::set_openrouter_list([] {
        return std::vector<harness::vibe::CatalogEntry>{{"mistralai/devstral-small"}, {"qwen/qwen3-coder"}};
    });
    // The suffix ":free" is set aside and the rest is found in the list, but ":beta" isn't
    // accepted as a suffix. The message names the unknown ids in the order given, and one bad id
    // refuses the whole request.
    EXPECT_EQ(err("vibe_openrouter",
                  {{"key", "sk-or-1"}, {"models", {"qwen/qwen3-coder:free", "nope/model", "qwen/qwen3-coder:beta"}}}),
              "OpenRouter has no endpoints for: nope/model, qwen/qwen3-coder:beta. Check the model ids against "
              "openrouter.ai/models.");
    EXPECT_FALSE(fs::exists(vibe_home()));

    // The key loses its spaces and newline, the blank model id is skipped, and the first id that
    // remains becomes the active model.
    auto status =
        ok("vibe_openrouter",
           {{"key", "  sk-or-1\n"}, {"models", {" mistralai/devstral-small:free ", "", "qwen/qwen3-coder:nitro"}}});
    EXPECT_EQ(status["id"], "mistral");
    EXPECT_EQ(vibe_file(".env"), "OPENROUTER_API_KEY=sk-or-1\n");
    struct stat st {};
    ASSERT_EQ(::stat((vibe_home() / ".env").c_str(), &st), 0);
    // The file holds the key, so only its owner may read or write it. The mask leaves out the bits
    // for the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    using harness::vibe::detect::Provider;
    // The provider entry holds the name of the variable, and the key itself is in .env alone.
    EXPECT_EQ(harness::vibe::detect::read_providers(vibe_home()),
              (std::vector<Provider>{{"openrouter", "https://openrouter.ai/api/v1", "OPENROUTER_API_KEY"}}));
    EXPECT_EQ(model_names(), (std::vector<std::string>{"mistralai/devstral-small:free", "qwen/qwen3-coder:nitro"}));
    EXPECT_EQ(active_model(), "mistralai/devstral-small:free");

    // No models: the key is replaced and the active model stays.
    ok("vibe_openrouter", {{"key", "sk-or-2"}, {"models", ojson::array()}});
    // "OPENROUTER_API_KEY=" has 19 characters and the key has 7, so 26 cover the whole entry and
    // whatever follows it is left open.
    EXPECT_EQ(vibe_file(".env").substr(0, 26), "OPENROUTER_API_KEY=sk-or-2");
    EXPECT_EQ(active_model(), "mistralai/devstral-small:free");

    // Text that Vibe's files can't hold is refused before anything is written.
    const std::string env = vibe_file(".env"), config = vibe_file("config.toml");
    struct Case {
        const char* key;
        std::vector<std::string> models;
        const char* error;
    };
    // A newline inside the key is refused, while the one at its end was trimmed off above. In the
    // fourth case a valid id comes first, and the bad one after it still stops the request.
    const Case cases[] = {
        {"sk\"or", {}, "The OpenRouter API key contains invalid characters."},
        {"sk\\or", {}, "The OpenRouter API key contains invalid characters."},
        {"sk\nor", {}, "The OpenRouter API key contains invalid characters."},
        {"sk-or-3", {"qwen/qwen3-coder", "a\"b"}, "A model id contains invalid characters."},
        {"sk-or-3", {"qwen/qwen3-coder\tx"}, "A model id contains invalid characters."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(err("vibe_openrouter", {{"key", c.key}, {"models", c.models}}), c.error) << c.key;
    // Both files must match their earlier text exactly, so not even the valid key "sk-or-3" was
    // written before the model ids were checked.
    EXPECT_EQ(vibe_file(".env"), env);
    EXPECT_EQ(vibe_file("config.toml"), config);

    // Without a list to check against, the ids are written as given.
    commands::set_openrouter_list([] { return std::vector<harness::vibe::CatalogEntry>{}; });
    ok("vibe_openrouter", {{"key", "sk-or-2"}, {"models", {"anything/at-all"}}});
    // An empty list means the ids can't be checked, not that every id is unknown.
    EXPECT_EQ(active_model(), "anything/at-all");
}

}  // namespace
