// One vault, one owner: a second lodex-dev process is refused the vault another process has
// open, whatever path and data folder it uses, until the first ends, even by SIGKILL.
#include <signal.h>

#include <gtest/gtest.h>

#include "app_core/vault_lock.hpp"
#include "dev_process.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using common::ojson;

namespace {

// The two headless front ends: the page's commands (`cmd`) and the scripted session (`core`).
struct Tool {
    std::string name;
    std::function<ojson(const fs::path&)> open_line;
    // The answer of a reply line: its error sentence, or empty for success; nothing for other lines.
    std::function<std::optional<std::string>(const ojson&)> answer;
};

const Tool kCmd{"cmd",
                [](const fs::path& p) {
                    return ojson{{"cmd", "open_vault"}, {"args", {{"path", p.string()}}}};
                },
                [](const ojson& l) -> std::optional<std::string> {
                    if (l.contains("ok")) return std::string();
                    if (l.contains("err")) return l["err"].get<std::string>();
                    return std::nullopt;
                }};
const Tool kCore{"core",
                 [](const fs::path& p) {
                     return ojson{{"op", "open"}, {"args", {{"path", p.string()}}}};
                 },
                 [](const ojson& l) -> std::optional<std::string> {
                     if (!l.contains("reply")) return std::nullopt;
                     return l.contains("error") ? l["error"].get<std::string>() : std::string();
                 }};

struct Opener {
    const Tool& tool;
    DevProcess process;
    std::size_t replies = 0;

    Opener(const Tool& t, const fs::path& data, const fs::path& home)
        : tool(t),
          process({t.name, "--data", data.string()}, {{"HOME", home.string()},
                                                      {"PATH", "/usr/bin:/bin"},
                                                      {"TARNWICK_CLAUDE_BIN", (home / "no-claude").string()},
                                                      {"TARNWICK_VIBE_BIN", (home / "no-vibe").string()}}) {}

    // The open's answer: empty on success, else the error sentence.
    std::string open(const fs::path& folder) {
        process.send(tool.open_line(folder));
        auto line = process.wait_for([&](const ojson& l) { return tool.answer(l).has_value(); }, ++replies);
        if (!line) return "no answer: " + process.output();
        return *tool.answer(*line);
    }
};

TEST(VaultOwner, ASecondProcessIsRefusedUntilTheFirstIsKilled) {
    struct Case {
        const Tool& first;
        const Tool& second;
    };
    for (const Case& c : {Case{kCmd, kCmd}, Case{kCore, kCore}, Case{kCmd, kCore}}) {
        SCOPED_TRACE(c.first.name + " then " + c.second.name);
        test_support::TempDir tmp;
        const fs::path vault = tmp.path() / "vault", other = tmp.path() / "other", link = tmp.path() / "link";
        fs::create_directories(vault);
        fs::create_directory_symlink(vault, link);

        Opener a(c.first, tmp.path() / "data-a", tmp.path());
        ASSERT_EQ(a.open(vault), "");
        // Reopening the open folder in the same process keeps working.
        EXPECT_EQ(a.open(vault), "");

        // Another data folder and another path to the same folder: still the same vault.
        Opener b(c.second, tmp.path() / "data-b", tmp.path());
        EXPECT_EQ(b.open(link), app_core::vault_lock::kOpenElsewhere);
        EXPECT_EQ(b.open(vault), app_core::vault_lock::kOpenElsewhere);
        EXPECT_EQ(b.open(other), "");

        // Killed, the first process lets the vault go: the kernel drops its lock.
        ASSERT_EQ(::kill(a.process.pid(), SIGKILL), 0);
        a.process.child()->wait();
        EXPECT_EQ(b.open(vault), "");
        Opener again(c.first, tmp.path() / "data-a", tmp.path());
        EXPECT_EQ(again.open(vault), app_core::vault_lock::kOpenElsewhere);
    }
}

// Reopening the last vault while another process holds it says so and names the folder: choosing
// it again would not help.
TEST(VaultOwner, ReopeningTheLastVaultHeldElsewhereNamesItsFolder) {
    test_support::TempDir tmp;
    const fs::path vault = tmp.path() / "vault";
    fs::create_directories(vault);
    Opener a(kCmd, tmp.path() / "data", tmp.path());
    ASSERT_EQ(a.open(vault), "");
    Opener b(kCmd, tmp.path() / "data", tmp.path());
    b.process.send(ojson{{"cmd", "current_vault"}, {"args", ojson::object()}});
    auto line = b.process.wait_for([&](const ojson& l) { return kCmd.answer(l).has_value(); });
    ASSERT_TRUE(line) << b.process.output();
    EXPECT_EQ(*kCmd.answer(*line),
              std::string(app_core::vault_lock::kOpenElsewhere) + " (" + fs::canonical(vault).string() + ")");
}

}  // namespace
