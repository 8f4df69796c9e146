/*
 * Checks the rules that turn cached files, config.toml and an agent's reply into model lists, and
 * that choose the active model. Most tests feed text or JSON to one function, including entries of
 * the wrong shape, which must be skipped without an error. The tests of
 * ensure_active_model_checked and session_model also depend on the sign-in that the environment,
 * .env and the configured providers add up to. Which model is kept, replaced or removed follows
 * from that sign-in.
 */
#include <gtest/gtest.h>

#include "harness/vibe/detect.hpp"
#include "harness/vibe/models.hpp"
#include "vibe_support.hpp"

using namespace harness;
using namespace harness::vibe;
using vibe_test::Listener;
using vibe_test::read_file;
using vibe_test::write_text;

namespace {

// A home whose Vibe sign-in is decided only by what each test writes: no keychain, no keys.
struct Home : vibe_test::TempHome {
    Home() { env.set("OPENROUTER_API_KEY", std::nullopt); }
    void config(const std::string& text) const { write_text(vibe() / "config.toml", text); }
    std::string config() const { return read_file(vibe() / "config.toml"); }
};

// Together with a value in OPENROUTER_API_KEY this provider makes the sign-in an OpenRouter one;
// without a value it does not qualify.
const char* kOpenRouterProvider =
    "[[providers]]\nname = \"openrouter\"\napi_base = \"https://openrouter.ai/api/v1\"\napi_key_env_var = "
    "\"OPENROUTER_API_KEY\"\n";

}  // namespace

TEST(VibeModels, PushUniqueDropsExcludedAndRepeatedIdsOrNames) {
    std::vector<ModelChoice> list{{"a", "Alpha"}};
    const std::vector<std::string> excluded{"x", "Hidden"};
    struct Case {
        ModelChoice choice;
        bool appended;
    };
    // The cases share one list and run in order: "Beta" is in it as a name by the time the last
    // case uses it as an id. Ids are compared with ids and names with names, so that case is
    // appended. An excluded word, in contrast, blocks a choice by either its id or its name.
    const Case cases[] = {
        {{"b", "Beta"}, true}, {{"a", "Other"}, false},  {{"c", "Alpha"}, false},
        {{"x", "Ex"}, false},  {{"h", "Hidden"}, false}, {{"Beta", "d"}, true},  // ids and names are separate
    };
    for (const auto& c : cases) {
        auto before = list.size();
        push_unique(list, c.choice, excluded);
        EXPECT_EQ(list.size() > before, c.appended) << c.choice.id;
    }
}

TEST(VibeModels, PlanCatalogReadsValuesInKeyOrderLessHiddenOnes) {
    Home h;
    // Only e1 has the full path down to the hide list. The number in that list and the entries of
    // another shape are passed over.
    write_text(
        h.vibe() / "experiment_eval_cache.json",
        R"({"e1": {"payload": {"features": {"vibe_cli_model_catalog_filter": {"defaultValue": {"hide": ["secret", 3]}}}}},
                   "e2": {"payload": {}}, "e3": [1], "e4": {"payload": [{"features": 1}]}})");
    // "b" is written first, but nlohmann::json sorts object keys, so "a" is read first and m1 is
    // called "One", not "Again". "secret" is hidden and therefore cannot be the recommended model
    // either, which leaves m2. m3 has no label and uses its id.
    write_text(h.vibe() / "model_catalog_cache.json", R"({
        "b": {"payload": {"models": [{"id": "m2", "label": "Two", "recommended": true}, {"id": "m1", "label": "Again"}]}},
        "a": {"payload": {"models": [{"id": "m1", "label": "One"}, {"id": "secret", "recommended": true},
                                     {"id": 7}, {"id": "m3"}]}},
        "c": {"nothing": 1}, "d": [1, 2], "e": {"payload": ["models"]}, "f": {"payload": {"models": {"id": "x"}}}})");
    auto cat = plan_catalog(h.dir.path());
    EXPECT_EQ(cat.models, (std::vector<ModelChoice>{{"m1", "One"}, {"m3", "m3"}, {"m2", "Two"}}));
    EXPECT_EQ(cat.recommended, "m2");

    // A file that is valid JSON but not an object gives an empty catalogue.
    write_text(h.vibe() / "model_catalog_cache.json", "[1, 2]");
    cat = plan_catalog(h.dir.path());
    EXPECT_TRUE(cat.models.empty());
    EXPECT_FALSE(cat.recommended);
}

TEST(VibeModels, InvalidModelsKnowsFreeAndNitroVariants) {
    // "a:free" and "a:nitro" are accepted because "a" is listed. ":beta" is not stripped like
    // that: "c:beta" passes only because the list has it in full, and "a:beta" is reported.
    const std::vector<CatalogEntry> list{{"a"}, {"c:beta"}};
    EXPECT_EQ(invalid_models({"a:free", "a:beta", "b", "a:nitro", "c:beta", "a"}, list),
              (std::vector<std::string>{"a:beta", "b"}));
    EXPECT_TRUE(invalid_models({"anything", "b"}, {}).empty());  // the list could not be fetched
}

TEST(VibeModels, SessionModelsFromTheModelConfigOption) {
    struct Case {
        const char* result;
        std::vector<ModelChoice> options;
        std::optional<ModelChoice> current;
    };
    // models.currentModelId wins over the option's currentValue: the first case has m2 against m1
    // and yields m2. An option without a name is labelled with its value, and one whose value is
    // no string is dropped. A current id that is not among the options is still returned, with
    // itself as label. If the model option is missing or its options are no array, the current id
    // is ignored as well.
    const Case cases[] = {
        {R"({"models": {"currentModelId": "m2"}, "configOptions": [{"id": "mode", "options": []},
             {"id": "model", "currentValue": "m1", "options": [{"value": "m1", "name": "One"}, {"value": 5}, {"value": "m2"}]}]})",
         {{"m1", "One"}, {"m2", "m2"}},
         ModelChoice{"m2", "m2"}},
        {R"({"configOptions": [{"id": "model", "currentValue": "m1", "options": [{"value": "m1", "name": "One"}]}]})",
         {{"m1", "One"}},
         ModelChoice{"m1", "One"}},
        {R"({"models": {"currentModelId": "gone"}, "configOptions": [{"id": "model", "options": [{"value": "m1"}]}]})",
         {{"m1", "m1"}},
         ModelChoice{"gone", "gone"}},
        {R"({"configOptions": [{"id": "model", "options": [{"value": "m1"}]}]})", {{"m1", "m1"}}, std::nullopt},
        {R"({"models": {"currentModelId": "m"}, "configOptions": [{"id": "model", "options": {}}]})", {}, std::nullopt},
        {R"({"models": {"currentModelId": "m"}})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = session_models_from(nlohmann::json::parse(c.result));
        EXPECT_EQ(got.options, c.options) << c.result;
        EXPECT_EQ(got.current, c.current) << c.result;
    }
}

TEST(VibeModels, EnsureActiveModelFollowsTheSignIn) {
    // "y" is known to OpenRouter and "x" is not, so a replacement has to skip the first configured
    // model and take the second.
    const std::vector<CatalogEntry> list{{"y"}, {"mistral-large"}};
    const std::string models =
        "\n[[models]]\nname = \"x\"\nprovider = \"openrouter\"\n"
        "\n[[models]]\nname = \"y\"\nprovider = \"openrouter\"\nalias = \"y-alias\"\n";
    struct Case {
        const char* what;
        std::string config;
        std::optional<std::string> openrouter_key, mistral_key;
        std::vector<CatalogEntry> list;
        // Empty when the root key must be absent afterwards.
        std::optional<std::string> active_after;  // root active_model afterwards
    };
    // With OpenRouter, "gone" becomes "y-alias", while an active "y" is known by its name and is
    // not rewritten to the alias. An empty list means that nothing can be judged, so even "gone"
    // stays. With the plan, "y-alias" is traced to its openrouter model and the line is removed,
    // whereas "mistral-large" has no custom provider and stays.
    const Case cases[] = {
        {"openrouter: unknown active model replaced by the first known one, written as its alias",
         "active_model = \"gone\"\n" + std::string(kOpenRouterProvider) + models,
         "k",
         {},
         list,
         "y-alias"},
        {"openrouter: a known active model stays",
         "active_model = \"y\"\n" + std::string(kOpenRouterProvider) + models,
         "k",
         {},
         list,
         "y"},
        {"openrouter: none known, the first configured one all the same",
         std::string(kOpenRouterProvider) + models,
         "k",
         {},
         std::vector<CatalogEntry>{{"z"}},
         "x"},
        {"openrouter: an empty list accepts the active model",
         "active_model = \"gone\"\n" + std::string(kOpenRouterProvider) + models,
         "k",
         {},
         {},
         "gone"},
        {"no sign-in: a missing active model becomes the first configured one", models, {}, {}, list, "x"},
        {"no sign-in, no models: nothing", "[other]\nk = 1\n", {}, {}, list, std::nullopt},
        {"plan: a custom provider's model is removed",
         "active_model = \"y-alias\"\n" + models,
         {},
         "k",
         list,
         std::nullopt},
        {"plan: a plan model stays", "active_model = \"mistral-large\"\n" + models, {}, "k", list, "mistral-large"},
    };
    for (const auto& c : cases) {
        Home h;
        h.config(c.config);
        h.env.set("OPENROUTER_API_KEY", c.openrouter_key).set("MISTRAL_API_KEY", c.mistral_key);
        ASSERT_TRUE(ensure_active_model_checked(h.dir.path(), c.list)) << c.what;
        EXPECT_EQ(vibe::detect::root_active_model(h.config()), c.active_after) << c.what;
    }
}

TEST(VibeModels, EnsureActiveModelLeavesALocalProviderAlone) {
    Home h;
    // Must stay open for the whole test, because the sign-in is local only while this port accepts
    // connections.
    Listener l;
    const std::string text =
        "active_model = \"gone\"\n[[providers]]\nname = \"local\"\napi_base = \"http://127.0.0.1:" +
        std::to_string(l.port) + "/v1\"\napi_key_env_var = \"\"\n\n[[models]]\nname = \"x\"\nprovider = \"local\"\n";
    h.config(text);
    // Confirms the local sign-in first; otherwise an unchanged file could have some other cause.
    ASSERT_EQ(vibe::detect::auth_status(h.dir.path()).auth_method, "local:local");
    ASSERT_TRUE(ensure_active_model_checked(h.dir.path(), {{"y"}}));
    // "gone" is neither configured nor in the list, and still the text has to be identical.
    EXPECT_EQ(h.config(), text);
}

TEST(VibeModels, SessionModelIsTheFirstConfiguredOneUnlessThePlanSignsIn) {
    Home h;
    h.config(
        std::string(kOpenRouterProvider) +
        "[[models]]\nname = \"first\"\nalias = \"First\"\nprovider = \"openrouter\"\n[[models]]\nname = \"second\"\n");
    h.env.set("OPENROUTER_API_KEY", "k");
    // The result is the model's name, not its alias "First".
    EXPECT_EQ(session_model(h.dir.path()), "first");
    // The OpenRouter key is still set, but the Mistral key takes precedence, and then no model
    // from config.toml is named for the session.
    write_text(h.vibe() / ".env", "MISTRAL_API_KEY=k\n");
    EXPECT_EQ(session_model(h.dir.path()), std::nullopt);
}
