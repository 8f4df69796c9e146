// The hook mode as the agents run it: the application's own executable.
#include <gtest/gtest.h>

#include <fstream>

#include "common/process.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

namespace {

const std::filesystem::path kLodex = std::filesystem::path(LODEX_BINARY_DIR) / "app/shell/lodex";

// Runs the executable with the given input. A run that fails is recorded by EXPECT_TRUE and gives
// back a default Output, so the caller's checks go on without reading an errored result.
common::Output lodex(std::vector<std::string> args, std::string input, common::EnvList env = {}) {
    common::Command cmd;
    cmd.program = kLodex;
    cmd.args = std::move(args);
    cmd.env = std::move(env);
    cmd.input = std::move(input);
    auto r = common::run(cmd, std::chrono::seconds(30));
    EXPECT_TRUE(r) << r.error();
    return r.value_or(common::Output{});
}

}  // namespace

TEST(HookProcess, ExitCodesAndFeedback) {
    test_support::TempDir tmp;
    auto v = vault_core::vault::Vault::init(tmp.path() / "v", tmp.path() / "data");
    ASSERT_TRUE(v) << v.error().message();
    const std::string root = v->root.string();

    auto quiet = lodex({"hook", "frontmatter"}, R"({"cwd":")" + root + "\"}");
    EXPECT_EQ(quiet.status.code, 0);
    EXPECT_EQ(quiet.err, "");

    // The turn is opened before the note is written, so that the note counts as made during it.
    ASSERT_TRUE(v->begin_turn({"s", "t"}));
    std::filesystem::create_directories(v->root / "notes");
    std::ofstream(v->root / "notes/n.md") << "# A note\n";
    // This input names no cwd, so the root has to come from the environment.
    auto fed = lodex({"hook", "frontmatter"}, "{}", {{"CLAUDE_PROJECT_DIR", root}});
    EXPECT_EQ(fed.status.code, 2);
    EXPECT_NE(fed.err.find("notes/n.md: no frontmatter\n"), std::string::npos) << fed.err;
    EXPECT_EQ(fed.out, "");

    // A megabyte of input that isn't JSON comes with a root argument: the exit code must still be
    // 2.
    auto from_arg = lodex({"hook", "frontmatter", root}, std::string(1 << 20, 'x'));
    EXPECT_EQ(from_arg.status.code, 2);

    auto unknown = lodex({"hook", "other"}, "");
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_EQ(unknown.err, "unknown hook: Some(\"other\")\n");
}
