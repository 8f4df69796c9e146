/*
 * Checks the readers and editors of config.toml, .env and trusted_folders.toml in a home's .vibe
 * folder. Each test makes a temporary home, puts text into one of these files, calls the functions
 * on it and compares what is then on disk. The comparison is mostly by exact text, so kept
 * comments, the order of keys and line breaks are part of what is checked. Repeating an edit must
 * not add a duplicate, and a refused edit must leave the file unchanged.
 */
#include "harness/vibe/detect.hpp"

#include <toml++/toml.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace harness;
using namespace harness::vibe::detect;
namespace fs = std::filesystem;

namespace {
// Members are initialised in the order they are declared, so tmp has to stay first: both paths are
// built from it.
struct Home {
    test_support::TempDir tmp;
    fs::path home = tmp.path();
    fs::path vibe = tmp.path() / ".vibe";
    // VIBE_HOME is cleared for the whole process, so a value from the developer's shell plays no
    // part in these tests.
    Home() {
        ::unsetenv("VIBE_HOME");
        fs::create_directories(vibe);
    }
    void put(const std::string& name, const std::string& text) { test_support::write_file(vibe / name, text); }
    // The marker tells a file that could not be read from one that is empty.
    std::string get(const std::string& name) { return common::read_file(vibe / name).value_or("<absent>"); }
};
}  // namespace

TEST(VibeConfig, Readers) {
    // The first table has no name and is dropped. The second loses its carriage return but keeps
    // the single quotes around its alias. The [providers] header ends that table, so "ignored"
    // does not replace "a". The last one has no spaces around = and no final line break.
    auto models = read_models(
        "active_model = \"x\"\n[[models]]\nalias = \"no name\"\n[[models]]\nname = \"a\"\nalias = 'b'\r\n"
        "[providers]\nname = \"ignored\"\n[[models]]\nname=\"c\"\nprovider = \"openrouter\"");
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0], (ConfiguredModel{"a", "'b'", std::nullopt}));
    EXPECT_EQ(models[1], (ConfiguredModel{"c", std::nullopt, "openrouter"}));

    EXPECT_EQ(root_active_model("  active_model = \"m\"\n[x]\n"), "m");
    // A longer name that begins the same way and comes first gives no model, even though the exact
    // key follows.
    EXPECT_EQ(root_active_model("active_models = \"no\"\nactive_model = \"m\"\n"), std::nullopt);
    // Below a table header the key belongs to that table and is not the root setting.
    EXPECT_EQ(root_active_model("[x]\nactive_model = \"m\"\n"), std::nullopt);

    Home h;
    h.put("config.toml",
          "[[providers]]\nname = \"p\"\napi_base = \"u\"\n[[providers]]\n[[models]]\nname = \"m\"\n"
          "provider = \"mistral\"\n[[models]]\nname = \"o\"\nalias = \"O\"\nprovider = \"openrouter\"\n");
    auto providers = read_providers(h.vibe);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0], (Provider{"p", "u", ""}));
    // An empty table still counts as a provider with empty fields, unlike a model without a name.
    EXPECT_EQ(providers[1], (Provider{}));
    // "m" is left out because its provider is mistral. For the other model both name and alias are
    // returned, since either can be used to refer to it.
    EXPECT_EQ(custom_provider_model_ids(h.home), (std::vector<std::string>{"o", "O"}));
    // Without an alias the name serves as the label too.
    EXPECT_EQ(configured_models(h.home), (std::vector<ModelChoice>{{"m", "m"}, {"o", "O"}}));
}

TEST(VibeConfig, AddModelsAndProviders) {
    Home h;
    // The last line has no line break, so the edit must end it before adding a blank line and the
    // table.
    h.put("config.toml", "# mine\nfoo = 1");
    // Ids are trimmed before they are compared: " a " and "a" are one model, and the blank id is
    // skipped.
    ASSERT_TRUE(add_models(h.home, "openrouter", {" a ", "", "a"}));
    const std::string once = "# mine\nfoo = 1\n\n[[models]]\nname = \"a\"\nprovider = \"openrouter\"\nalias = \"a\"\n";
    EXPECT_EQ(h.get("config.toml"), once);
    ASSERT_TRUE(add_models(h.home, "openrouter", {"a"}));
    EXPECT_EQ(h.get("config.toml"), once);

    ASSERT_TRUE(ensure_provider(h.home, "local", "http://localhost:8080/v1", ""));
    auto with_provider = once +
                         "\n[[providers]]\nname = \"local\"\napi_base = \"http://localhost:8080/v1\"\n"
                         "api_key_env_var = \"\"\n";
    EXPECT_EQ(h.get("config.toml"), with_provider);
    // Providers are matched by name alone. An existing one keeps its address and key variable,
    // whatever the new call passes.
    ASSERT_TRUE(ensure_provider(h.home, "local", "http://elsewhere/v1", "K"));
    EXPECT_EQ(h.get("config.toml"), with_provider);

    // A quote or a line break in an id stays inside its string: no key or table is added.
    ASSERT_TRUE(add_models(h.home, "openrouter", {"evil\"\n[x]\nactive_model = \"x"}));
    EXPECT_EQ(h.get("config.toml"),
              with_provider +
                  "\n[[models]]\nname = \"evil\\\"\\n[x]\\nactive_model = \\\"x\"\n"
                  "provider = \"openrouter\"\nalias = \"evil\\\"\\n[x]\\nactive_model = \\\"x\"\n");
    EXPECT_EQ(root_active_model(h.get("config.toml")), std::nullopt);
    auto parsed = toml::parse(h.get("config.toml"));  // a TOML reader gets the id back exactly
    auto* models = parsed["models"].as_array();
    ASSERT_TRUE(models);
    EXPECT_EQ((*models->back().as_table())["name"].value<std::string>(), "evil\"\n[x]\nactive_model = \"x");
}

TEST(VibeConfig, SetActiveModel) {
    Home h;
    // The same key stands at the root and inside the model's table; only the root one may change.
    h.put("config.toml",
          "active_model = \"old\"\r\n# keep\r\n[[models]]\r\nname = \"n\"\r\nalias = \"Nice\"\r\n"
          "active_model = \"inner\"\r\n");
    // The model is found by its name "n" but written as its alias "Nice". Rewriting also turns
    // every CR LF into LF.
    ASSERT_TRUE(set_active_model(h.home, "n"));
    EXPECT_EQ(
        h.get("config.toml"),
        "active_model = \"Nice\"\n# keep\n[[models]]\nname = \"n\"\nalias = \"Nice\"\nactive_model = \"inner\"\n");
    // An id that no model has is written as given, with its quote escaped.
    ASSERT_TRUE(set_active_model(h.home, "we\"ird"));
    EXPECT_TRUE(h.get("config.toml").starts_with("active_model = \"we\\\"ird\"\n# keep\n"));
    // Passing no model removes the whole line instead of leaving an empty value.
    ASSERT_TRUE(set_active_model(h.home, std::nullopt));
    EXPECT_TRUE(h.get("config.toml").starts_with("# keep\n"));
}

TEST(VibeConfig, EnvKeys) {
    Home h;
    h.put(".env", "OPENROUTER_API_KEY=old\nOTHER=1\n");
    ASSERT_TRUE(set_env_key(h.home, "OPENROUTER_API_KEY", "new"));
    // A replaced key keeps its position, and the text then ends without a line break; an appended
    // key, as below, ends with one.
    EXPECT_EQ(h.get(".env"), "OPENROUTER_API_KEY=new\nOTHER=1");
    // The mode is loosened to 0644 first, so the 0600 found below proves that saving also tightens
    // a file that already exists.
    h.put(".env", "OTHER=1");
    ::chmod((h.vibe / ".env").c_str(), 0644);
    ASSERT_TRUE(set_env_key(h.home, "OPENROUTER_API_KEY", "k"));
    EXPECT_EQ(h.get(".env"), "OTHER=1\nOPENROUTER_API_KEY=k\n");
    struct stat st {};
    ::stat((h.vibe / ".env").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A line break in the value would start a second entry. A space in the name and bytes that are
    // not UTF-8 are refused as well.
    EXPECT_FALSE(set_env_key(h.home, "K", "a\nEVIL=1"));
    EXPECT_FALSE(set_env_key(h.home, "BAD NAME", "v"));
    EXPECT_FALSE(set_env_key(h.home, "K", "ab\xff"));
    EXPECT_EQ(h.get(".env"), "OTHER=1\nOPENROUTER_API_KEY=k\n");
}

TEST(VibeConfig, SetEnvKeyNeverFollowsALink) {
    Home h;
    const auto target = h.tmp.path() / "dotfiles-env";
    test_support::write_file(target, "OTHER=1\n");
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, h.vibe / ".env");
    auto r = set_env_key(h.home, "K", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), (h.vibe / ".env").string() + " is a symbolic link; the key was not saved");
    // The target began as 0644, so finding the same mode, text and link shows that neither the
    // permission change nor the write went through the link.
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(fs::is_symlink(h.vibe / ".env"));
    EXPECT_EQ(common::read_file(target).value_or(""), "OTHER=1\n");
}

TEST(VibeConfig, TrustFolder) {
    Home h;
    // Entries are compared as text, so the folder is resolved first; on macOS the temporary
    // directory lies behind a symbolic link.
    auto dir = fs::canonical(h.tmp.path());
    fs::create_directories(dir / "v1");
    fs::create_directories(dir / "v2");
    // Starting with no file makes the first call create it, with both lists.
    fs::remove(h.vibe / "trusted_folders.toml");
    ASSERT_TRUE(trust_folder(h.home, dir / "v1"));
    const std::string e1 = "\"" + (dir / "v1").string() + "\"", e2 = "\"" + (dir / "v2").string() + "\"";
    EXPECT_EQ(h.get("trusted_folders.toml"), "trusted = [" + e1 + "]\nuntrusted = []\n");
    // A new folder goes to the front of the list.
    ASSERT_TRUE(trust_folder(h.home, dir / "v2"));
    EXPECT_EQ(h.get("trusted_folders.toml"), "trusted = [" + e2 + ", " + e1 + "]\nuntrusted = []\n");
    // The path is resolved before the lookup, so this spelling matches the v1 entry and adds
    // nothing.
    ASSERT_TRUE(trust_folder(h.home, dir / "v1/../v1"));
    EXPECT_EQ(h.get("trusted_folders.toml"), "trusted = [" + e2 + ", " + e1 + "]\nuntrusted = []\n");
    // An untrusted entry wins: the call fails instead of moving the folder to the other list.
    h.put("trusted_folders.toml", "trusted = []\nuntrusted = [" + e2 + "]\n");
    auto refused = trust_folder(h.home, dir / "v2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), (dir / "v2").string() + " is marked untrusted in Vibe's settings");
    EXPECT_EQ(h.get("trusted_folders.toml"), "trusted = []\nuntrusted = [" + e2 + "]\n");
    h.put("trusted_folders.toml", "untrusted = []\ntrusted = []\n");
    ASSERT_TRUE(trust_folder(h.home, dir / "v1"));
    EXPECT_EQ(h.get("trusted_folders.toml"), "untrusted = []\ntrusted = [" + e1 + "]\n");
}

TEST(VibeConfig, TrustFolderEditsWhereTomlPutsTheList) {
    Home h;
    auto dir = fs::canonical(h.tmp.path());
    fs::create_directories(dir / "v1");
    const std::string e1 = "\"" + (dir / "v1").string() + "\"";
    struct Case {
        std::string before, after;
    };
    // A plain search for "trusted = [" would hit the comment, the string value or the end of
    // "untrusted". The other cases cover missing spaces, an entry already there, a quoted key
    // after a character longer than one byte, and a file without the key, where the list is
    // appended after a blank line.
    const Case cases[] = {
        {"trusted=[]\n", "trusted=[" + e1 + "]\n"},
        {"trusted=[\"/x\"]\n", "trusted=[" + e1 + ", \"/x\"]\n"},
        {"# mind trusted = [ the list ]\ntrusted = []\n", "# mind trusted = [ the list ]\ntrusted = [" + e1 + "]\n"},
        {"note = \"trusted = [\"\ntrusted = [ ]\n", "note = \"trusted = [\"\ntrusted = [" + e1 + " ]\n"},
        {"x = \"\u00e9\"\n\"trusted\" = []\n", "x = \"\u00e9\"\n\"trusted\" = [" + e1 + "]\n"},
        {"untrusted = []\n", "untrusted = []\n\ntrusted = [" + e1 + "]\n"},
    };
    for (const auto& c : cases) {
        h.put("trusted_folders.toml", c.before);
        ASSERT_TRUE(trust_folder(h.home, dir / "v1")) << c.before;
        EXPECT_EQ(h.get("trusted_folders.toml"), c.after) << c.before;
        // Parsing the result again proves that the edit left valid TOML with the new folder first.
        auto t = toml::parse(h.get("trusted_folders.toml"));
        EXPECT_EQ(t["trusted"][0].value<std::string>(), (dir / "v1").string()) << c.before;
    }
    // Refused, and the file left as it was: not TOML, a list that is not one, a name TOML can't hold.
    for (const std::string bad : {"trusted = [\n", "trusted = \"x\"\n", "\xff = 1\n"}) {
        h.put("trusted_folders.toml", bad);
        EXPECT_FALSE(trust_folder(h.home, dir / "v1")) << bad;
        EXPECT_EQ(h.get("trusted_folders.toml"), bad);
    }
    h.put("trusted_folders.toml", "trusted = []\n");
    // On Linux a folder name is plain bytes and need not be UTF-8, but a TOML string must be.
    fs::create_directories(dir / "bad\xff");
    auto refused = trust_folder(h.home, dir / "bad\xff");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the folder's name is not valid UTF-8, so Vibe's settings can't list it");
    EXPECT_EQ(h.get("trusted_folders.toml"), "trusted = []\n");
}
