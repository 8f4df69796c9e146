#include <gtest/gtest.h>

#include <fstream>

#include "common/process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

common::Output run_lodex(std::vector<std::string> args, common::EnvList env,
                         std::string program = LODEX_BINARY_DIR "/app/shell/lodex") {
    common::Command cmd;
    cmd.program = std::move(program);
    cmd.args = std::move(args);
    cmd.env = std::move(env);
    auto out = common::run(cmd, std::chrono::seconds(30));
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : common::Output{};
}

// The hook mode comes first and answers for every "hook" command line.
TEST(Cli, HookMode) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    const Case cases[] = {
        {{"hook"}, 1, "unknown hook: None\n"},
        {{"hook", "Frontmatter"}, 1, "unknown hook: Some(\"Frontmatter\")\n"},
        {{"hook", "convert", "a.pdf"}, 1, "unknown hook: Some(\"convert\")\n"},
        {{"hook", "a\"b\\c\n"}, 1, "unknown hook: Some(\"a\\\"b\\\\c\\n\")\n"},
        // No root from the arguments, the environment or the input: nothing to check.
        {{"hook", "frontmatter"}, 0, ""},
    };
    for (const auto& c : cases) {
        auto out = run_lodex(c.args, {});
        EXPECT_EQ(out.status.code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(out.err, c.err) << testing::PrintToString(c.args);
        EXPECT_EQ(out.out, "");
    }
}

// Any argument list that names no mode starts the application, which without a display ends at
// once with the start-up failure.
TEST(Cli, WithoutAModeTheApplicationStarts) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"report.md"}, {"--automation"}, {"Hook", "frontmatter"}, {"CONVERT", "a.pdf"}, {"--vault", "/tmp"},
    };
    for (const auto& args : cases) {
        auto out = run_lodex(args, {});
        EXPECT_EQ(out.status.code, 101) << testing::PrintToString(args);
        EXPECT_EQ(out.err, "error while running the app: no display is available (DISPLAY is not set)\n")
            << testing::PrintToString(args);
        EXPECT_EQ(out.out, "");
    }
    auto out = run_lodex({}, {{"DISPLAY", ":987"}});
    EXPECT_EQ(out.status.code, 101);
    EXPECT_EQ(out.err, "error while running the app: cannot open display :987\n");
}

// A window module that is there but can't be loaded is reported with the loader's reason for it.
TEST(Cli, AModuleThatFailsToLoadIsReportedWithTheLoadersReason) {
    test_support::TempDir dir;
    const auto exe = dir.path() / "lodex";
    std::filesystem::copy_file(LODEX_BINARY_DIR "/app/shell/lodex", exe);
    std::ofstream(dir.path() / "lodex-window.so") << "not a module";
    auto out = run_lodex({}, {}, exe.string());
    EXPECT_EQ(out.status.code, 1);
    EXPECT_NE(out.err.find((dir.path() / "lodex-window.so").string()), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("No such file"), std::string::npos) << out.err;
}

}  // namespace
