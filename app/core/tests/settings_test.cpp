/*
 * Saves and loads settings.json in temporary data folders and compares exact text, file modes and
 * the fields read back. Loading is forgiving: bad fields fall back to unset one by one, and a
 * broken file gives defaults. Saving is strict: it reports an error when it can't write, and it
 * sets aside a file that couldn't be read in full. Updating joins the two, loading what is
 * readable, applying a change and saving the result.
 */
#include "app_core/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace app_core;

namespace {

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// can't be examined gives 0 and fails a comparison with 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Settings, SavesPrettyInKeyOrderAtMode0600) {
    test_support::TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    // An existing file with the wider mode 0644 shows that a save sets 0600 itself and doesn't
    // keep the mode it finds.
    test_support::write_file(file, "{}");
    ::chmod(file.c_str(), 0644);
    Settings s;
    s.last_vault = "/home/me/Vault";
    s.harness = harness::HarnessId::Mistral;
    s.models = std::map<std::string, std::string>{{"mistral", "devstral"}};
    s.pixabay_api_key = "secret";
    ASSERT_TRUE(save_settings(tmp.path(), s));
    EXPECT_EQ(test_support::read_file(file), R"({
  "last_vault": "/home/me/Vault",
  "harness": "mistral",
  "models": {
    "mistral": "devstral"
  },
  "pixabay_api_key": "secret"
})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(load_settings(tmp.path()), s);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // no sibling left

    // Missing parent folders are created. Unset fields differ: the vault, the agent and the models
    // are written as null, while the key and the legacy model are left out.
    ASSERT_TRUE(save_settings(tmp.path() / "new" / "dir", Settings{}));
    EXPECT_EQ(test_support::read_file(tmp.path() / "new" / "dir" / "settings.json"),
              "{\n  \"last_vault\": null,\n  \"harness\": null,\n  \"models\": null\n}");
    EXPECT_EQ(mode_of(tmp.path() / "new" / "dir" / "settings.json"), 0600u);
}

TEST(Settings, LoadsLegacyAndMalformedFiles) {
    struct Case {
        const char* text;
        std::optional<std::map<std::string, std::string>> models;
        std::optional<std::string> model;
        std::optional<harness::HarnessId> harness;
    };
    using M = std::map<std::string, std::string>;
    // A lone legacy "model" moves into the models under "claude". If "models" is present, even
    // empty, the legacy value stays where it is. A repeated key or broken JSON discards
    // everything, while a value of the wrong type costs only its own field.
    const Case cases[] = {
        {R"({"model":"opus"})", M{{"claude", "opus"}}, std::nullopt, std::nullopt},
        {R"({"models":{},"model":"opus","harness":"claude"})", M{}, "opus", harness::HarnessId::Claude},
        {R"({"harness":"mistral","unknown":[1,2]})", std::nullopt, std::nullopt, harness::HarnessId::Mistral},
        {R"({"harness":"mistral","harness":"claude"})", std::nullopt, std::nullopt, std::nullopt},  // key twice
        {"not json", std::nullopt, std::nullopt, std::nullopt},
        {R"({"harness":"gemini"})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"models":{"claude":3}})", std::nullopt, std::nullopt, std::nullopt},
        // Each field on its own: an agent this version doesn't know keeps the models.
        {R"({"harness":"gemini","models":{"claude":"opus"}})", M{{"claude", "opus"}}, std::nullopt, std::nullopt},
        {R"({"harness":"mistral","models":[1],"model":7})", std::nullopt, std::nullopt, harness::HarnessId::Mistral},
        {R"([1])", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case has its own folder, so no file carries over from the one before.
        test_support::TempDir tmp;
        test_support::write_file(tmp.path() / "settings.json", c.text);
        auto s = load_settings(tmp.path());
        EXPECT_EQ(s.models, c.models) << c.text;
        EXPECT_EQ(s.model, c.model) << c.text;
        EXPECT_EQ(s.harness, c.harness) << c.text;
    }
    // The legacy key is written as `models` by the next save.
    test_support::TempDir tmp;
    test_support::write_file(tmp.path() / "settings.json", R"({"model":"opus"})");
    ASSERT_TRUE(save_settings(tmp.path(), load_settings(tmp.path())));
    EXPECT_EQ(test_support::read_file(tmp.path() / "settings.json"),
              "{\n  \"last_vault\": null,\n  \"harness\": null,\n  \"models\": {\n    \"claude\": \"opus\"\n  }\n}");
    // With `models` present the legacy key stays and is written back.
    test_support::write_file(tmp.path() / "settings.json", R"({"models":{},"model":"opus"})");
    ASSERT_TRUE(save_settings(tmp.path(), load_settings(tmp.path())));
    EXPECT_EQ(test_support::read_file(tmp.path() / "settings.json"),
              "{\n  \"last_vault\": null,\n  \"harness\": null,\n  \"models\": {},\n  \"model\": \"opus\"\n}");
    // Without a data folder, loading gives defaults and no error.
    EXPECT_EQ(load_settings(std::nullopt), Settings{});
    // With nothing stored, Claude is the agent selected.
    EXPECT_EQ(selected_harness(tmp.path() / "missing"), harness::HarnessId::Claude);
}

TEST(Settings, KeyHint) {
    struct Case {
        const char* key;
        std::optional<std::string> hint;
    };
    // Length is counted in characters, not bytes: "éééé" is eight bytes but four characters, so it
    // shows dots only. Five or more characters show the last four, as in the Japanese key. A key
    // that is empty or all spaces has no hint.
    const Case cases[] = {
        {"abcd", "••••"},   {"abcdefgh", "••••efgh"},     {"   ", std::nullopt},
        {"", std::nullopt}, {"ключ-доступа", "••••тупа"}, {"日本語の鍵", "••••本語の鍵"},
        {"éééé", "••••"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_hint(c.key), c.hint) << c.key;

    test_support::TempDir tmp;
    Settings s;
    // Spaces around the key count towards the hint, so the last four characters here are 6, 7, 8
    // and a space.
    s.pixabay_api_key = "  12345678 ";
    ASSERT_TRUE(save_settings(tmp.path(), s));
    EXPECT_EQ(common::dump_compact(to_json(app_settings(tmp.path()))),
              R"({"pixabay_configured":true,"pixabay_key_hint":"••••678 "})");
    EXPECT_EQ(common::dump_compact(to_json(app_settings(tmp.path() / "none"))),
              R"({"pixabay_configured":false,"pixabay_key_hint":null})");
}

TEST(Settings, FailedSaveReportsItsError) {
    test_support::TempDir tmp;
    test_support::write_file(tmp.path() / "file", "x");
    // A settings file can't be created below a plain file, so this fails even for root, unlike the
    // permission case further down.
    auto r = save_settings(tmp.path() / "file", Settings{});  // the data folder is a file
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not be saved"), std::string::npos) << r.error();
    EXPECT_FALSE(save_settings(std::nullopt, Settings{}));

    // Root may write to a folder without write permission, so the rest would not fail as expected.
    // The skip leaves the test here, which is why this part comes last.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    fs::create_directories(tmp.path() / "ro");
    ::chmod((tmp.path() / "ro").c_str(), 0555);
    r = save_settings(tmp.path() / "ro", Settings{});
    ::chmod((tmp.path() / "ro").c_str(), 0755);
    // The folder's mode is restored before this check, so the temporary folder can be removed even
    // if the assertion returns early.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Permission denied"), std::string::npos) << r.error();
}

TEST(Settings, AnUnwritableVaultPathIsRefused) {
    test_support::TempDir tmp;
    Settings s;
    // The byte 0xff is never valid in UTF-8, so the path can't be written as JSON text. The save
    // has to refuse it before creating a file.
    s.last_vault = fs::path(std::string("/v/\xff"));
    auto r = save_settings(tmp.path(), s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json"));
}

TEST(Settings, AFileThatDoesNotReadWholeIsKeptAsideByTheNextSave) {
    struct Case {
        const char* text;
        bool kept_aside;
    };
    // An unknown agent, a repeated key and a cut-off text all count as not read whole. An unknown
    // extra key does not, so the last case leaves nothing aside.
    const Case cases[] = {
        {R"({"harness":"gemini","models":{"claude":"opus"},"pixabay_api_key":"secret-key"})", true},
        {R"({"harness":"claude","harness":"claude","pixabay_api_key":"secret-key"})", true},  // key twice
        {"{\"pixabay_api_key\":\"secret-key\"", true},                                        // cut short
        {R"({"harness":"claude","pixabay_api_key":"secret-key","newer":1})", false},
    };
    for (const auto& c : cases) {
        test_support::TempDir tmp;
        const fs::path file = tmp.path() / "settings.json";
        test_support::write_file(file, c.text);
        ::chmod(file.c_str(), 0600);
        // What can be read is kept through a change of another field.
        auto saved = update_settings(tmp.path(), [](Settings& s) { s.last_vault = "/v"; });
        ASSERT_TRUE(saved) << c.text;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().starts_with("settings.unreadable-")) aside.push_back(e.path());
        // Stops here on a wrong count, since the checks below index the first element.
        ASSERT_EQ(aside.size(), c.kept_aside ? 1u : 0u) << c.text;
        if (c.kept_aside) {
            // The kept file must match the original byte for byte and stay private, because it can
            // still hold the key.
            EXPECT_EQ(test_support::read_file(aside[0]), c.text);
            EXPECT_EQ(mode_of(aside[0]), 0600u);
        }
        EXPECT_EQ(load_settings(tmp.path()).last_vault, fs::path("/v")) << c.text;
    }
    // The readable fields of the first case survive the save.
    test_support::TempDir tmp;
    test_support::write_file(tmp.path() / "settings.json", cases[0].text);
    // The change does nothing, so whatever survives was carried over by the load and the save
    // alone.
    ASSERT_TRUE(update_settings(tmp.path(), [](Settings&) {}));
    auto s = load_settings(tmp.path());
    EXPECT_EQ(s.pixabay_api_key, "secret-key");
    EXPECT_EQ(s.models, (std::map<std::string, std::string>{{"claude", "opus"}}));
}
