/*
 * Commands run through a Dispatcher built on the session fixture's app and state, and call turns
 * the callback answer into a plain return value by blocking on a future; ok and err wrap it and
 * fail the test when the answer is of the other kind.
 */
#pragma once
// A session test that calls commands through the dispatcher, as the page does.
#include <future>

#include "app_core/commands/frame.hpp"
#include "session_fixture.hpp"

namespace app_core_test {

struct DispatchFixture : SessionFixture {
    std::unique_ptr<app_core::commands::Dispatcher> dispatcher;

    void SetUp() override {
        SessionFixture::SetUp();
        dispatcher = std::make_unique<app_core::commands::Dispatcher>(app, state);
    }
    void TearDown() override {
        // Reverse of SetUp: the dispatcher was built on app and state, so it stops before the base
        // fixture ends.
        dispatcher->shut_down();
        SessionFixture::TearDown();
    }

    // Calls a command and waits for its answer: compact JSON text or the error sentence.
    std::expected<std::string, std::string> call(const std::string& name, common::ojson args = common::ojson::object()) {
        std::promise<std::expected<std::string, std::string>> answered;
        auto answer = answered.get_future();
        app_core::commands::Invocation inv{name, std::move(args), std::nullopt, {}};
        // The callback refers to a local promise, which get() keeps alive by waiting. A false
        // return means no answer will come, so waiting would hang.
        if (!dispatcher->handle(std::move(inv), [&](auto a) { answered.set_value(std::move(a)); }))
            return std::unexpected(std::string("<unknown>"));
        return answer.get();
    }
    common::ojson ok(const std::string& name, common::ojson args = common::ojson::object()) {
        auto r = call(name, std::move(args));
        // The streamed text is evaluated only on failure, when r does hold an error.
        EXPECT_TRUE(r) << name << ": " << r.error();
        return r ? common::ojson::parse(*r) : common::ojson();
    }
    std::string err(const std::string& name, common::ojson args = common::ojson::object()) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r) << name << " answered " << (r ? *r : "");
        return r ? "" : r.error();
    }
};

}  // namespace app_core_test
