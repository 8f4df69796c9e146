// Quitting while calls are under way: the turn ends and the sign-ins stop before anything waits
// for those calls, and the wait for them is bounded.
#include <gtest/gtest.h>

#include <future>

#include "app_core/commands/frame.hpp"
#include "command_calls.hpp"
#include "commands/export_hook.hpp"

using namespace app_core;
using namespace app_core_test;
using namespace std::chrono_literals;

namespace {

struct Quit : CommandCalls {
    void TearDown() override {
        commands::set_export_render_hook({});
        CommandCalls::TearDown();
    }
    std::future<std::expected<std::string, std::string>> start(const std::string& name, ojson args) {
        auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
        auto answer = done->get_future();
        dispatcher->handle({name, std::move(args), std::nullopt, {}}, [done](auto a) { done->set_value(a); });
        return answer;
    }
};

}  // namespace

TEST_F(Quit, TheTurnEndsFirstAndRunningCallsAreWaitedForBriefly) {
    const fs::path r = open();
    put("deliverables/plan.md", "# Plan\n\nFirst draft.\n");
    fake_conversation();
    ASSERT_TRUE(ask("write it"));

    // An export that is still being made when the user quits.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    commands::set_export_render_hook([&entered, released] {
        entered.set_value();
        released.wait();
    });
    auto exported = start("export_doc", {{"path", "deliverables/plan.md"}, {"format", "docx"}});
    entered.get_future().wait();

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(commands::quit(*dispatcher, state, 300ms)) << "the export is still running";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    // The turn ended as cancelled while the export ran, and the session is gone.
    bool cancelled = false;
    for (const auto& e : StreamLog(r).entries_from(""))
        if (auto* t = std::get_if<TurnEndEntry>(&e)) cancelled = t->outcome == harness::Outcome::Cancelled;
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(*state.session->lock().value());
    // Nothing new starts.
    EXPECT_EQ(err("busy_turn"), "the application is closing");
    EXPECT_EQ(err("stream_items"), "the application is closing");

    release.set_value();
    ASSERT_EQ(exported.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(exported.get(), std::unexpected(std::string("no vault is open")));
    EXPECT_TRUE(dispatcher->drain(10s));
}
