/*
 * Pins down the text that passes between the page's script and the shell. Calls come in by name
 * and are routed, then admitted by key; answers and events go out as JSON or as a script line. The
 * tests call the bridge's free functions directly and share no state, so the order they run in
 * doesn't matter.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

namespace app_shell {
namespace {

using nlohmann::json;

// Names are matched exactly, with case and trailing blanks counting. What happens to a near miss
// depends on its prefix: "launch_vault " falls through to the commands, while
// "plugin:window|set_title " is refused because it starts with "plugin:".
TEST(Bridge, OnlyTheFolderDialogTheWindowTitleAndTheLaunchBesidesCommands) {
    struct Case {
        const char* name;
        bridge::Route route;
    };
    const Case cases[] = {
        {"ask", bridge::Route::Command},
        {"Ask", bridge::Route::Command},  // the core decides what it knows
        {"", bridge::Route::Command},
        {"plugin:dialog|open", bridge::Route::FolderDialog},
        {"plugin:window|set_title", bridge::Route::SetWindowTitle},
        {"launch_vault", bridge::Route::Launch},
        {"launch_vault ", bridge::Route::Command},
        {"plugin:dialog|save", bridge::Route::Refused},
        {"plugin:dialog|message", bridge::Route::Refused},
        {"plugin:opener|open_url", bridge::Route::Refused},
        {"plugin:window|close", bridge::Route::Refused},
        {"plugin:window|set_title ", bridge::Route::Refused},
        {"plugin:event|listen", bridge::Route::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::route(c.name), c.route) << c.name;
}

// The handler is reachable from every frame of the page; only the main frame's bridge script
// knows the key its calls carry.
TEST(Bridge, CallsAreTakenOnlyWithThePagesKey) {
    const auto key = bridge::new_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(bridge::new_key(), key);
    const auto script = bridge::page_script(key);
    // The first and last find agree when the key occurs once, but also when it is missing and both
    // are npos. The next check rules out the second case.
    EXPECT_EQ(script.find(key), script.rfind(key));
    EXPECT_NE(script.find("'" + key + "'"), std::string::npos);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    struct Case {
        std::string sent, key;
        bool ok;
    };
    // Both a 31-character prefix and a 33-character extension of the key fail, so neither side may
    // be compared as a prefix of the other.
    const Case cases[] = {
        {key, key, true},
        {"", key, false},
        {key.substr(0, 31), key, false},
        {key + "0", key, false},
        {std::string(32, '0'), key, false},
        {"", "", false},  // a shell without a key takes nothing
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::from_page(c.sent, c.key), c.ok) << c.sent;
}

TEST(Bridge, AnswerText) {
    struct Case {
        const char* what;
        Answer answer;
        const char* text;
    };
    // A success already holds JSON text, and its keys keep their order: "root" stays before
    // "name", though nlohmann's default object would sort them. An error is plain text that has to
    // be quoted and escaped. The byte 0xFF can't occur in UTF-8, so it becomes U+FFFD, the bytes
    // EF BF BD.
    const Case cases[] = {
        {"a record", Answer(R"({"root":"/v","name":"v"})"), R"({"ok":{"root":"/v","name":"v"}})"},
        {"null", Answer("null"), R"({"ok":null})"},
        {"text", Answer(R"("attachments/a.png")"), R"({"ok":"attachments/a.png"})"},
        {"not JSON", Answer("{oops"), R"({"err":"the command's answer is not JSON"})"},
        {"a sentence", std::unexpected(std::string("no vault is open")), R"({"err":"no vault is open"})"},
        {"quotes and a line break", std::unexpected(std::string("say \"hi\"\nthen")), R"({"err":"say \"hi\"\nthen"})"},
        {"invalid UTF-8", std::unexpected(std::string("bad \xff")), "{\"err\":\"bad \xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::answer_text(c.answer), c.text) << c.what;
        EXPECT_TRUE(json::accept(bridge::answer_text(c.answer))) << c.what;
    }
}

TEST(Bridge, ShellOperationArguments) {
    EXPECT_EQ(bridge::folder_dialog_args(
                  json{{"options", {{"directory", true}, {"title", "Choose a folder for your vault"}}}})
                  ->title,
              "Choose a folder for your vault");
    // A missing title, or one that isn't text, falls back to the default. Options that aren't an
    // object, or a raw payload, fail the call instead.
    EXPECT_EQ(bridge::folder_dialog_args(json::object())->title, "Choose a folder");
    EXPECT_EQ(bridge::folder_dialog_args(json{{"options", {{"title", 3}}}})->title, "Choose a folder");
    EXPECT_FALSE(bridge::folder_dialog_args(json{{"options", "x"}}));
    EXPECT_FALSE(bridge::folder_dialog_args(std::string("raw bytes")));

    EXPECT_EQ(bridge::window_title_args(json{{"label", "main"}, {"value", "lodex/Q3 · Stream"}}), "lodex/Q3 · Stream");
    // The window title has no default, unlike the dialog's, so a payload without a text "value" is
    // an error.
    const Payload refused[] = {json::object(), json{{"value", nullptr}}, json{{"value", 1}}, json::array(),
                               std::string("raw")};
    for (const auto& p : refused)
        EXPECT_EQ(bridge::window_title_args(p).error(),
                  "invalid args `value` for command `plugin:window|set_title`: missing or of the wrong kind");
}

TEST(Bridge, DeliverScript) {
    EXPECT_EQ(bridge::deliver_script("stream", R"({"kind":"busy","turn":null})"),
              R"(window.__lodexDeliver("stream",{"kind":"busy","turn":null});)");
    // The event name is a string literal whatever it holds; a payload that is not JSON never
    // becomes script.
    EXPECT_EQ(bridge::deliver_script("a\");alert(1);(\"", "1"), R"(window.__lodexDeliver("a\");alert(1);(\"",1);)");
    // Pasted in unchecked, this payload would close the call early and run alert(1) as a second
    // statement. The empty script means there is nothing to run, and an empty payload gets the
    // same result.
    EXPECT_EQ(bridge::deliver_script("stream", "1);alert(1"), "");
    EXPECT_EQ(bridge::deliver_script("stream", ""), "");
}

}  // namespace
}  // namespace app_shell
