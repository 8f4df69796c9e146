/*
 * Checks the hook mode within the test's own process, by calling run_hook with the input, project
 * folder and error output supplied here. hook() wraps a call and records the exit code, the error
 * text and whether the input was read. Vaults holds one vault in an open turn and one plain folder
 * with the same note, so a code of 2 or 0 tells which root was picked. The last test makes the
 * same call on threads with a small stack.
 */
#include "app_core/hook.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>

#include "test_support/temp_dir.hpp"
#include "vault_core/hooks.hpp"
#include "vault_core/vault.hpp"

using namespace app_core;

namespace {

struct Run {
    // Empty when run_hook doesn't take the arguments as its own; 0 means that the hook ran and had
    // nothing to report.
    std::optional<int> code;
    std::string err;
    bool read = false;
};

Run hook(std::vector<std::string> args, std::string input = "", std::optional<std::string> project_dir = {}) {
    Run r;
    HookIo io;
    // The callbacks refer to r and input, which last only until hook() returns.
    io.read_input = [&] {
        r.read = true;
        return input;
    };
    io.project_dir = std::move(project_dir);
    io.error = [&](std::string_view t) { r.err += t; };
    r.code = run_hook(args, io);
    return r;
}

// A vault with an open turn in which the agent wrote a note without front matter, and a vault
// with no open turn holding the same note.
struct Vaults {
    // Declared first and so destroyed last: the folder is still there while the Vault in open is
    // destroyed.
    test_support::TempDir tmp;
    std::string busy;
    std::string idle;
    std::optional<vault_core::vault::Vault> open;

    Vaults() {
        auto v = vault_core::vault::Vault::init(tmp.path() / "busy", tmp.path() / "data");
        EXPECT_TRUE(v) << v.error().message();
        open.emplace(std::move(*v));
        EXPECT_TRUE(open->begin_turn({"s1", "t1"}));
        busy = open->root.string();
        std::filesystem::create_directories(open->root / "notes");
        std::ofstream(open->root / "notes/x.md") << "just text\n";
        idle = (tmp.path() / "idle").string();
        std::filesystem::create_directories(tmp.path() / "idle/notes");
        std::ofstream(tmp.path() / "idle/notes/x.md") << "just text\n";
    }
    std::string feedback() const {
        return vault_core::hooks::frontmatter_feedback(vault_core::hooks::check_turn_frontmatter(busy)) + "\n";
    }
};

std::string cwd_json(const std::string& dir) { return R"({"hook_event_name":"PostToolUse","cwd":")" + dir + "\"}"; }

}  // namespace

TEST(Hook, OnlyTheHookModeAnswers) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"convert", "a.docx"}, {"HOOK", "frontmatter"}}) {
        auto r = hook(args);
        EXPECT_EQ(r.code, std::nullopt);
        EXPECT_FALSE(r.read);
    }
    auto unknown = hook({"hook", "stop"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, "unknown hook: Some(\"stop\")\n");
    EXPECT_FALSE(unknown.read);
    auto bare = hook({"hook"});
    EXPECT_EQ(bare.code, 1);
    EXPECT_EQ(bare.err, "unknown hook: None\n");
}

TEST(Hook, FrontmatterFeedbackDuringATurn) {
    Vaults v;
    // The expected text comes from the same vault_core calls, so it is checked once here: if it
    // were empty, the comparisons below would prove little.
    ASSERT_NE(v.feedback().find("notes/x.md: no frontmatter"), std::string::npos);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::optional<std::string> project_dir;
        int code;
    };
    // Where a row gives two roots, they point at opposite folders, and the code shows which one
    // won: idle as argument with busy as project folder must give 0. Together the rows fix the
    // order: argument, project folder, then the input's cwd.
    const Case cases[] = {
        {"root argument", {"hook", "frontmatter", v.busy}, "", {}, 2},
        {"argument before the project folder", {"hook", "frontmatter", v.idle}, "", v.busy, 0},
        {"project folder", {"hook", "frontmatter"}, cwd_json(v.idle), v.busy, 2},
        {"project folder before the input's cwd", {"hook", "frontmatter"}, cwd_json(v.busy), v.idle, 0},
        {"input's cwd", {"hook", "frontmatter"}, cwd_json(v.busy), {}, 2},
        {"no open turn", {"hook", "frontmatter", v.idle}, "", {}, 0},
        {"no root anywhere", {"hook", "frontmatter"}, "", {}, 0},
        {"input not JSON", {"hook", "frontmatter"}, "cwd: " + v.busy, {}, 0},
        {"cwd not a string", {"hook", "frontmatter"}, R"({"cwd":7})", {}, 0},
        {"extra arguments", {"hook", "frontmatter", v.busy, "more"}, "", {}, 2},
    };
    for (const auto& c : cases) {
        auto r = hook(c.args, c.input, c.project_dir);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.err, c.code == 2 ? v.feedback() : "") << c.name;
    }
}

TEST(Hook, HostileInputOnASmallStack) {
    struct Job {
        std::string input;
        std::optional<int> code;
    };
    std::vector<Job> jobs;
    for (std::string input :
         {std::string(200'000, '[') + std::string(200'000, ']'), R"({"cwd":")" + std::string(100'000, '{') + "\"}",
          std::string("{\"cwd\":\"\xFF\xFE\"}"), std::string(4'000'000, '{')})
        jobs.push_back(Job{std::move(input), std::nullopt});
    for (auto& job : jobs) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // With 512 KiB for 200,000 nested brackets there are fewer than 3 bytes of stack a level,
        // so a parser that calls itself for each bracket would overflow.
        pthread_attr_setstacksize(&attr, 512 * 1024);
        pthread_t t;
        // The lambda captures nothing, because pthread_create takes a plain function pointer; the
        // job travels through the void pointer.
        auto body = [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->code = hook({"hook", "frontmatter"}, j->input).code;
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&t, &attr, body, &job), 0);
        // The thread writes job.code without a lock, so it is read only after the join.
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(job.code, 0) << job.input.substr(0, 20);
    }
}
