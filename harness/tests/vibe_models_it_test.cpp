/*
 * Checks the model lists end to end with fake curl and agent programs that write down each call.
 * OpenRouterCatalog and ModelProbe keep their results for a fixed time; a clock moved by hand and
 * the number of logged calls show when a program was really started again. VibeDriver then joins
 * the agent's answer with the cached plan catalogue and config.toml, and its lists and default
 * depend on whether a Mistral key is present.
 */
#include <gtest/gtest.h>

#include "harness/vibe/models.hpp"
#include "vibe_support.hpp"

using namespace harness;
using namespace harness::vibe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vibe_test::Env;
using vibe_test::fake_vibe;
using vibe_test::read_log;
using vibe_test::TempDir;
using vibe_test::write_text;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    // The time sits behind a shared pointer so that the function given to a cache and the test's
    // own copy see the same moment.
    std::shared_ptr<std::chrono::steady_clock::time_point> t =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // Captures the pointer by value, so the returned function stays valid even after the FakeClock
    // is gone.
    Clock clock() const {
        return [t = t] { return *t; };
    }
    void advance(std::chrono::seconds s) const { *t += s; }
};

// Counts the messages the agent received ("in") with this method. The default "" lets entries
// without a method, such as replies, pass without a match. For "initialize" the result is the
// number of probes made.
std::size_t count_calls(const fs::path& log, const std::string& method) {
    std::size_t n = 0;
    for (const auto& e : read_log(log))
        if (e.contains("in") && e["in"].is_object() && e["in"].value("method", "") == method) ++n;
    return n;
}

// The three options stay the same while current changes, so a test can name a current model that
// the options do not list.
nlohmann::json probe_scenario(const fs::path& log, const std::string& current) {
    return {{"log", log.string()},
            {"model", current},
            {"new_extra",
             {{"configOptions",
               {{{"id", "model"},
                 {"options",
                  {{{"value", "m1"}, {"name", "Mistral Medium"}},
                   {{"value", "agent-only"}, {"name", "Agent Only"}},
                   {{"value", "or/x"}, {"name", "X"}}}}}}}}}};
}

}  // namespace

// Five reads, at 0, 299, 300, 599 and 600 seconds, must cause just three downloads: a result is
// kept through second 299 and fetched again at 300.
TEST(VibeModelsIt, OpenRouterListIsFetchedWithCurlAndKeptFor300Seconds) {
    TempDir d;
    const fs::path fixture = d.path() / "models.json", log = d.path() / "curl.log";
    FakeClock clock;
    OpenRouterCatalog cache(vibe_test::fake_curl(d.path() / "curl", fixture, log), clock.clock());

    // A failed download is kept as an empty list for the whole lifetime.
    EXPECT_TRUE(cache.get().empty());
    // The list is good from here on, yet the empty result is still served until its time is up. Of
    // the four entries only the two with a string id count.
    write_text(fixture, R"({"data": [{"id": "a"}, {"id": 5}, {"name": "n"}, {"id": "b:free"}]})");
    clock.advance(299s);
    EXPECT_TRUE(cache.get().empty());
    clock.advance(1s);
    EXPECT_EQ(cache.get(), (std::vector<CatalogEntry>{{"a"}, {"b:free"}}));
    // When the next download cannot be parsed, an empty list replaces the old one; the earlier ids
    // are not kept.
    write_text(fixture, "not json");
    clock.advance(299s);
    EXPECT_EQ(cache.get().size(), 2u);
    clock.advance(1s);
    EXPECT_TRUE(cache.get().empty());

    const auto calls = read_log(log);
    ASSERT_EQ(calls.size(), 3u);
    // curl heeds -q only as its first argument. It keeps the user's own curlrc from changing the
    // request.
    EXPECT_EQ(calls[0], nlohmann::json({"-q", "-sS", "--max-time", "8", "https://openrouter.ai/api/v1/models"}));
}

TEST(VibeModelsIt, ProbeAsksANewSessionAndIsKeptFor60SecondsPerProgram) {
    TempDir d;
    FakeClock clock;
    ModelProbe probe(clock.clock());
    const fs::path log = d.path() / "agent.log";
    const fs::path agent = fake_vibe(d.path() / "vibe-acp", probe_scenario(log, "agent-only"));

    auto got = probe.get(agent);
    EXPECT_EQ(got.options,
              (std::vector<ModelChoice>{{"m1", "Mistral Medium"}, {"agent-only", "Agent Only"}, {"or/x", "X"}}));
    // The session reports only the id; the label is looked up among the options.
    EXPECT_EQ(got.current, (ModelChoice{"agent-only", "Agent Only"}));
    clock.advance(30s);
    EXPECT_EQ(probe.get(agent).options.size(), 3u);
    EXPECT_EQ(count_calls(log, "initialize"), 1u);

    // The first two messages are the handshake and the request for a new session, in that order.
    const auto in = read_log(log);
    const auto init = in[0]["in"]["params"];
    EXPECT_EQ(
        init,
        nlohmann::json::parse(
            R"({"clientCapabilities": {}, "clientInfo": {"name": "tarnwick", "version": "0.1.0"}, "protocolVersion": 1})"));
    const auto created = in[1]["in"]["params"];
    EXPECT_EQ(created["cwd"], fs::temp_directory_path().string());
    EXPECT_EQ(created["mcpServers"], nlohmann::json::array());

    // 30 and 30 seconds make exactly 60, the moment the kept result expires, so the agent is
    // started a second time.
    clock.advance(30s);
    probe.get(agent);
    EXPECT_EQ(count_calls(log, "initialize"), 2u);

    // Another program is probed at once; one that fails gives an empty result, kept as well.
    const fs::path bad_log = d.path() / "bad.log";
    const fs::path bad = fake_vibe(d.path() / "bad-acp", {{"log", bad_log.string()}, {"on_initialize", "exit"}});
    got = probe.get(bad);
    EXPECT_TRUE(got.options.empty());
    EXPECT_FALSE(got.current);
    probe.get(bad);
    EXPECT_EQ(count_calls(bad_log, "initialize"), 1u);
}

TEST(VibeModelsIt, PickerListAndDefaultFollowThePlanSignIn) {
    TempDir d;
    Env env;
    // HOME points to the temporary folder, and the keys, the override and the keychain are
    // switched off, so .env alone decides about the plan.
    env.set("HOME", d.path().string()).set("VIBE_HOME", std::nullopt).set("TARNWICK_NO_KEYRING", "1");
    env.set("MISTRAL_API_KEY", std::nullopt)
        .set("OPENROUTER_API_KEY", std::nullopt)
        .set("TARNWICK_VIBE_BIN", std::nullopt);
    const fs::path vh = d.path() / ".vibe";
    // "m1-copy" repeats the label of "m1" and must not appear in the picker.
    write_text(vh / "model_catalog_cache.json", R"({"k": {"payload": {"models": [
        {"id": "m1", "label": "Mistral Medium"}, {"id": "m2", "label": "Devstral", "recommended": true},
        {"id": "m1-copy", "label": "Mistral Medium"}]}}})");
    write_text(vh / "config.toml",
               "[[models]]\nname = \"or/x\"\nalias = \"X\"\nprovider = \"openrouter\"\n\n"
               "[[models]]\nname = \"mistral-small\"\nalias = \"Small\"\nprovider = \"mistral\"\n");

    struct Case {
        const char* current;
        bool plan;
        std::optional<ModelChoice> want;
    };
    // With the plan, "mistral-small" stays because it is configured for the provider mistral, but
    // its label is its id since the agent's options lack it. Without the plan the label is the
    // alias from config.toml, and a model that is not configured gives no default.
    const Case cases[] = {
        {"m1", true, ModelChoice{"m1", "Mistral Medium"}},
        {"agent-only", true, ModelChoice{"m2", "Devstral"}},  // unknown to the lists: the recommended one
        {"mistral-small", true, ModelChoice{"mistral-small", "mistral-small"}},
        {"or/x", true, std::nullopt},  // a custom provider's model
        {"mistral-small", false, ModelChoice{"mistral-small", "Small"}},
        {"agent-only", false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.plan)
            write_text(vh / ".env", "MISTRAL_API_KEY=k\n");
        else
            fs::remove(vh / ".env");
        // Probe results are kept per program, so each case gets its own path and cannot see an
        // earlier answer.
        const fs::path agent =
            fake_vibe(d.path() / ("agent" + std::to_string(n++)), probe_scenario(d.path() / "log", c.current));
        VibeDriver driver(agent);
        EXPECT_EQ(driver.default_model(), c.want) << c.current << (c.plan ? " with" : " without") << " the plan";
        EXPECT_EQ(driver.default_is_separate(), c.plan);
    }

    VibeDriver driver(d.path() / "agent0");
    write_text(vh / ".env", "MISTRAL_API_KEY=k\n");
    // The plan's catalogue comes first, then the configured mistral model, then what only the
    // agent offers. "or/x" is left out although the agent lists it, because it belongs to a custom
    // provider.
    EXPECT_EQ(
        driver.models(),
        (std::vector<ModelChoice>{
            {"m1", "Mistral Medium"}, {"m2", "Devstral"}, {"mistral-small", "Small"}, {"agent-only", "Agent Only"}}));
    fs::remove(vh / ".env");
    // Without the plan only the models in config.toml remain, in file order and under their
    // aliases.
    EXPECT_EQ(driver.models(), (std::vector<ModelChoice>{{"or/x", "X"}, {"mistral-small", "Small"}}));
}

TEST(VibeModelsIt, DriverStartsASessionWithItsProgram) {
    TempDir d;
    auto drv = driver(HarnessId::Mistral, fake_vibe(d.path() / "vibe-acp", nlohmann::json::object()));
    ASSERT_TRUE(drv);
    EXPECT_EQ(drv->name(), "Mistral");
    StartOptions opts;
    opts.cwd = d.path();
    auto s = drv->start(opts);
    ASSERT_TRUE(s) << s.error().message();
    (*s)->close();

    // Creating a driver for a program that does not exist succeeds; the failure appears only at
    // start, as an Io error.
    auto missing = driver(HarnessId::Mistral, d.path() / "missing")->start(opts);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
}
