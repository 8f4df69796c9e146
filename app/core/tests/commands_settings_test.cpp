// The brand, font, settings and link commands, called as the page calls them.
#include <stdlib.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "../../../vault-mcp/tests/http_client.hpp"
#include "app_core/fonts.hpp"
#include "command_calls.hpp"
#include "common/fs.hpp"
#include "vault_mcp/images.hpp"

// fontconfig keeps what it matched for the life of the process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fs = std::filesystem;
using namespace app_core;
using namespace app_core_test;
using common::ojson;

namespace {

struct SettingsCommands : CommandCalls {
    // Writes the key without going through the command, so a test can store what the command would
    // refuse or trim. The settings are loaded first so that the other fields survive the save.
    void store_key(std::optional<std::string> key) {
        Settings s = session::load_settings(*rec);
        s.pixabay_api_key = std::move(key);
        session::save_settings(*rec, s);
    }
    std::optional<std::string> stored_key() { return session::load_settings(*rec).pixabay_api_key; }
};

TEST_F(SettingsCommands, GetSettingsShowsOnlyAHintOfTheKey) {
    struct Case {
        std::optional<std::string> stored;
        ojson answer;
    };
    // A blank key counts as none. The hint is four dots, then the last four characters of a longer
    // key; a key of just four shows dots alone, since the hint would otherwise be the whole key.
    // It counts characters, not bytes: the last four bytes of "cødé" would start in the middle of
    // the "ø".
    const Case cases[] = {
        {std::nullopt, {{"pixabay_configured", false}, {"pixabay_key_hint", nullptr}}},
        {"   ", {{"pixabay_configured", false}, {"pixabay_key_hint", nullptr}}},
        {"abcd", {{"pixabay_configured", true}, {"pixabay_key_hint", "••••"}}},
        {"12345-abcde", {{"pixabay_configured", true}, {"pixabay_key_hint", "••••bcde"}}},
        {"clé-ünïcødé", {{"pixabay_configured", true}, {"pixabay_key_hint", "••••cødé"}}},
    };
    for (const auto& c : cases) {
        store_key(c.stored);
        EXPECT_EQ(ok("get_settings"), c.answer) << c.stored.value_or("(none)");
    }
}

TEST_F(SettingsCommands, SetPixabayKeyTrimsChecksAndRemoves) {
    const std::string invalid = "The Pixabay API key contains invalid characters.";
    struct Case {
        ojson args;
        std::optional<std::string> stored;  // after the call; the error leaves the previous key
        std::string error;
    };
    // The rows run in order on one settings file, so a refused row expects the key stored by the
    // first. Blanks around the key are trimmed, while a space, tab, quote, backslash or \x01
    // inside it is refused; \x7f and letters beyond ASCII pass. The literal is split after \x01
    // because the escape would otherwise swallow the digits that follow. An empty, null or absent
    // key removes the stored one, so "abc" is stored again in between to give the later removals
    // something to remove.
    const Case cases[] = {
        {{{"key", "  k3y-1234\t"}}, "k3y-1234", ""},
        {{{"key", "k3y 1234"}}, "k3y-1234", invalid},
        {{{"key", "k3y\t1234"}}, "k3y-1234", invalid},
        {{{"key", "k3y\"1234"}}, "k3y-1234", invalid},
        {{{"key", "k3y\\1234"}}, "k3y-1234", invalid},
        {{{"key",
           "k3y\x01"
           "1234"}},
         "k3y-1234",
         invalid},
        {{{"key",
           "k\x7f"
           "ünï"}},
         "k\x7f"
         "ünï",
         ""},
        {{{"key", ""}}, std::nullopt, ""},
        {{{"key", "abc"}}, "abc", ""},
        {{{"key", nullptr}}, std::nullopt, ""},
        {{{"key", "abc"}}, "abc", ""},
        {ojson::object(), std::nullopt, ""},
    };
    // No vault is open: only the settings file changes.
    for (const auto& c : cases) {
        // An empty `error` marks a row that must succeed.
        if (c.error.empty()) {
            auto answer = ok("set_pixabay_api_key", c.args);
            EXPECT_EQ(answer["pixabay_configured"], c.stored.has_value()) << c.args.dump();
        } else {
            EXPECT_EQ(err("set_pixabay_api_key", c.args), c.error) << c.args.dump();
        }
        EXPECT_EQ(stored_key(), c.stored) << c.args.dump();
    }
    // The answer has the same shape as that of get_settings, and its hint is taken from the
    // trimmed key: "k3y-1234" ends in 1234.
    EXPECT_EQ(ok("set_pixabay_api_key", {{"key", "  k3y-1234 "}}),
              (ojson{{"pixabay_configured", true}, {"pixabay_key_hint", "••••1234"}}));
}

// The open vault's tool server, whose stock-photo search says whether it has a key. The
// stock-photo service is a program that isn't there: a search with a key fails fast, and never
// reaches the network.
struct StockSearch {
    // The stock service is a setting of the whole process. The current one is copied here, before
    // the body replaces it, so that the destructor can put it back for later tests.
    explicit StockSearch(SettingsCommands& t) : service(vault_mcp::images::stock_service()) {
        // Only the program's path changes; the endpoint and the prefixes stay as they were.
        vault_mcp::images::set_stock_service(
            {t.tmp.path() / "no-curl", service.search_endpoint, service.download_prefix, service.image_prefix});
        std::string url, token;
        {
            // Needs an open vault, so a test calls open() first. The lock is held just while the
            // server is put in the session and its address and token are read; no request is made
            // under it.
            auto g = t.state.session->lock().value();
            auto server = vault_mcp::VaultMcpServer::start_with_config((*g)->vault.root, std::nullopt, std::nullopt);
            EXPECT_TRUE(server) << server.error();
            (*g)->tool_server.emplace(std::move(*server));
            url = (*g)->tool_server->url();
            token = (*g)->tool_server->token();
        }
        // The port is what follows the last colon. stoi stops at the first character that isn't a
        // digit, so an ending like ":4312/x" gives 4312.
        client.emplace(static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1))));
        headers = {
            {"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
        // The protocol starts with an initialize request. The session id in its answer has to go
        // with the later calls, so it joins the shared headers below.
        auto init =
            client->request("POST", headers,
                            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                            R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(init.status, 200) << init.body;
        headers.emplace_back("Mcp-Session-Id", init.headers["mcp-session-id"]);
    }
    ~StockSearch() { vault_mcp::images::set_stock_service(service); }

    // Makes one tool call with a fresh request id and returns its `result`, which is null when the
    // body isn't JSON.
    ojson search() {
        auto r = client->request(
            "POST", headers,
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
                R"(,"method":"tools/call","params":{"name":"search_stock_images","arguments":{"query":"fox"}}})");
        return common::parse_ordered(r.body).value_or(ojson())["result"];
    }
    // Looks for the one phrase that reports a missing key, so another outcome, such as a search
    // that failed to run, counts as having one.
    bool configured() {
        return search()["content"][0]["text"].get<std::string>().find(R"("configured":false)") == std::string::npos;
    }

    vault_mcp::images::StockService service;
    // Empty until the server has started, because the port isn't known before that.
    std::optional<HttpClient> client;
    std::vector<std::pair<std::string, std::string>> headers;
    // The initialize request used 1.
    int id = 2;
};

TEST_F(SettingsCommands, ANewKeyReachesTheRunningToolServer) {
    open();
    StockSearch stock(*this);
    EXPECT_FALSE(stock.configured());
    // The server isn't restarted between the steps, so the change has to reach the one already
    // running.
    ok("set_pixabay_api_key", {{"key", "live-key"}});
    auto with_key = stock.search();
    // With a key the search gets as far as starting the missing program, and that failure shows
    // the key was taken up.
    EXPECT_EQ(with_key["isError"], true) << with_key.dump();
    EXPECT_TRUE(stock.configured());
    ok("set_pixabay_api_key", {{"key", nullptr}});
    EXPECT_FALSE(stock.configured());
}

TEST_F(SettingsCommands, ASettingThatCantBeSavedIsNotTakenAsDone) {
    open();
    StockSearch stock(*this);
    // Nothing can be put in place of a folder.
    const fs::path file = data / "settings.json";
    // The vault is opened and the server started before this point, while the settings could still
    // be saved.
    fs::remove(file);
    fs::create_directories(file);
    // Only the start of the message is compared; what follows the colon is left open, as it gives
    // the cause.
    const std::string sentence = "the settings could not be saved to " + file.string() + ": ";
    struct Case {
        const char* command;
        ojson args;
    };
    // Four commands that each have to save the settings, so each must report the failure instead
    // of answering ok.
    const Case cases[] = {
        {"set_model", {{"model", nullptr}}},
        {"set_harness", {{"harness", "mistral"}}},
        {"set_pixabay_api_key", {{"key", "new-key"}}},
        {"open_vault", {{"path", b.string()}}},
    };
    for (const auto& c : cases) {
        const std::string e = err(c.command, c.args);
        EXPECT_TRUE(e.starts_with(sentence)) << c.command << ": " << e;
        // The key that wasn't saved isn't used either.
        if (std::string_view(c.command) == "set_pixabay_api_key") {
            // No key was set before, so the search must still say it has none.
            EXPECT_FALSE(stock.configured());
        }
    }
}

TEST_F(SettingsCommands, ChangesMadeAtOnceAreAllKept) {
    // The two models the loop switches between are listed before either is chosen.
    Models list;
    list.choices = {{"m1", "One"}, {"m2", "Two"}};
    **state.models->lock() = list;
    // Each round runs two commands that change different fields of the same settings. If both
    // loaded the old settings and then saved, the later save would undo the earlier one. The
    // values alternate, m2 with key-0, then m1 with key-1, so a value left from the round before
    // can't pass for the new one. Forty rounds give such an overlap many chances to happen.
    for (int i = 0; i < 40; ++i) {
        const std::string model = i % 2 ? "m1" : "m2";
        const std::string key = "key-" + std::to_string(i);
        auto a = std::async(std::launch::async, [&] { return call("set_model", {{"model", model}}); });
        auto b = std::async(std::launch::async, [&] { return call("set_pixabay_api_key", {{"key", key}}); });
        // Both answers are awaited before the settings are read, so neither change can still be on
        // its way.
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
        const Settings s = session::load_settings(*rec);
        ASSERT_EQ(s.pixabay_api_key, key) << "round " << i;
        ASSERT_TRUE(s.models);
        // The chosen model is kept under the agent's id, here "claude".
        ASSERT_EQ(s.models->at("claude"), model) << "round " << i;
    }
}

TEST_F(SettingsCommands, OpenUrlOpensOnlyHttpsLinks) {
    const std::string refused = "Only https:// links can be opened.";
    struct Case {
        const char* url;
        const char* opened;  // null: refused before the opener
    };
    const Case cases[] = {
        {"  https://example.com/a?b=c  ", "https://example.com/a?b=c"},
        {"https://", "https://"},
        {"HTTPS://example.com", nullptr},
        {"http://example.com", nullptr},
        {"https://example.com/a b", nullptr},
        {"https://example.com/\x7f", nullptr},
        {"https://example.com/\x01", nullptr},
        {"https:/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Comparing the count before and after shows that a refused link never got to the opener,
        // and that an accepted one got there once.
        const auto before = rec->urls().size();
        if (c.opened) {
            EXPECT_EQ(ok("open_url", {{"url", c.url}}), nullptr) << c.url;
            ASSERT_EQ(rec->urls().size(), before + 1) << c.url;
            EXPECT_EQ(rec->urls().back(), c.opened);
        } else {
            EXPECT_EQ(err("open_url", {{"url", c.url}}), refused) << c.url;
            EXPECT_EQ(rec->urls().size(), before) << c.url;
        }
    }
    // A valid link whose opening fails returns the opener's own message, not the refusal.
    rec->fail_open("no browser could be started");
    EXPECT_EQ(err("open_url", {{"url", "https://example.com"}}), "no browser could be started");
}

TEST(FontFamilies, OneSortedEntryPerVisibleFamily) {
    // Names are trimmed, the no-break space included, and then empty ones and those starting with
    // a dot are dropped. " Arial " and "Arial" become one entry, but "arial" stays separate
    // because case counts. The order is by bytes: capitals, then small letters, then letters
    // beyond ASCII, so "arial" comes after "Zapfino".
    EXPECT_EQ(fonts::family_list({"Zapfino", " Arial ", "arial", ".SF NS", "Arial", "", "  ",
                                  "\xC2\xA0"
                                  "Éclair",
                                  "Z", ".Hidden", "Ärger"}),
              (std::vector<std::string>{"Arial", "Z", "Zapfino", "arial", "Ärger", "Éclair"}));
}

TEST(FontFamilies, ScannedFromTheFontDatabase) {
    // A font folder of our own: copies of two DejaVu families, one face given a hidden name and
    // one a padded name as fontconfig scans them.
    test_support::TempDir tmp;
    const fs::path fonts = tmp.path() / "fonts";
    fs::create_directories(fonts);
    const fs::path system = "/usr/share/fonts/truetype/dejavu";
    // Four faces but three families: the regular and the bold Sans share a name and must give one
    // entry.
    for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"})
        fs::copy_file(system / face, fonts / face);
    const fs::path conf = tmp.path() / "fonts.conf";
    // The configuration names only this folder and a cache of its own, so the machine's other
    // fonts stay out of the result. The edits apply while fonts are scanned, so the database holds
    // the changed names. The stream is a temporary and closes at the end of the statement, so the
    // file is complete before it is used.
    std::ofstream(conf) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>)" << fonts.string()
                        << R"(</dir>
  <cachedir>)" << (tmp.path() / "cache").string()
                        << R"(</cachedir>
  <match target="scan">
    <test name="family"><string>DejaVu Sans Mono</string></test>
    <edit name="family" mode="assign" binding="same"><string>.Hidden Mono</string></edit>
  </match>
  <match target="scan">
    <test name="family"><string>DejaVu Serif</string></test>
    <edit name="family" mode="assign" binding="same"><string>  a Serif  </string></edit>
  </match>
</fontconfig>
)";
    const char* before = std::getenv("FONTCONFIG_FILE");
    // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    // The variable points to the test's file for this one call and is put back before anything is
    // checked, so a failure can't leave it set for other tests.
    auto families = fonts::scan_families();
    if (saved)
        ::setenv("FONTCONFIG_FILE", saved->c_str(), 1);
    else
        ::unsetenv("FONTCONFIG_FILE");
    // The monospaced family now starts with a dot and is left out, the serif one loses its
    // padding, and the capital D sorts before the small a.
    EXPECT_EQ(families, (std::vector<std::string>{"DejaVu Sans", "a Serif"}));
}

TEST_F(SettingsCommands, InstalledFontsAnswersTheSameListEveryTime) {
    auto first = ok("installed_fonts");
    ASSERT_TRUE(first.is_array());
    std::vector<std::string> names;
    for (const auto& n : first) names.push_back(n.get<std::string>());
    // The machine's fonts aren't known here, so only rules that hold for any list are checked, an
    // empty one included.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Finding equal neighbours is enough to find duplicates because the list is sorted.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const auto& n : names) EXPECT_FALSE(n.empty() || n.front() == '.') << n;
    EXPECT_EQ(ok("installed_fonts"), first);
}

TEST_F(SettingsCommands, SetUpBrandCreatesTheBrandOnce) {
    EXPECT_EQ(err("set_up_brand"), "no vault is open");
    EXPECT_EQ(err("brand_templates"), "no vault is open");
    open();
    // The second name is written first, so choosing a.dotx shows that path order decides, not the
    // order of creation. The contents aren't Office packages, and `imported` stays empty.
    put("brand/templates/b.potx", "not a package");
    put("brand/templates/a.dotx", "not a package");
    EXPECT_EQ(ok("set_up_brand"),
              (ojson{{"created", true}, {"template", "brand/templates/a.dotx"}, {"imported", ojson::array()}}));
    auto text = common::read_file(root() / "brand/brand.md");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("type: brand"), std::string::npos) << *text;
    // The answer once something is at brand/brand.md: nothing created, and no template named
    // although both are still there.
    const ojson nothing{{"created", false}, {"template", nullptr}, {"imported", ojson::array()}};
    EXPECT_EQ(ok("set_up_brand"), nothing);
    EXPECT_EQ(common::read_file(root() / "brand/brand.md"), text);

    // Anything already at the path is left alone, a folder too.
    fs::remove(root() / "brand/brand.md");
    fs::create_directories(root() / "brand/brand.md");
    EXPECT_EQ(ok("set_up_brand"), nothing);
    EXPECT_TRUE(fs::is_directory(root() / "brand/brand.md"));
}

TEST_F(SettingsCommands, BrandTemplatesListsOfficeTemplatesInPathOrder) {
    open();
    // A vault without a templates folder gives an empty list, not an error.
    EXPECT_EQ(ok("brand_templates"), ojson::array());
    // The extension is compared without regard to case, and subfolders are searched. Left out are
    // a text file, a name that merely contains .potx, and a document outside the templates folder.
    for (const char* f :
         {"brand/templates/Corporate.POTX", "brand/templates/notes.txt", "brand/templates/old/letter.dotx",
          "brand/templates/deck.pptx", "brand/templates/Report.Docx", "brand/templates/x.potx.bak", "brand/cover.docx"})
        put(f, "x");
    // Path order is by bytes, so the names with capitals, Corporate and Report, come before deck.
    EXPECT_EQ(ok("brand_templates"), (ojson{"brand/templates/Corporate.POTX", "brand/templates/Report.Docx",
                                            "brand/templates/deck.pptx", "brand/templates/old/letter.dotx"}));
}

}  // namespace
