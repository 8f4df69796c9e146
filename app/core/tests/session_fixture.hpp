#pragma once
// A test with an application handle, the application state, two empty folders and a fake agent.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "app_core/session.hpp"
#include "fake_driver.hpp"
#include "recording_app.hpp"
#include "test_support/temp_dir.hpp"

namespace app_core_test {

namespace fs = std::filesystem;
using app_core::App;
using app_core::session::AppState;

struct SessionFixture : ::testing::Test {
    test_support::TempDir tmp;
    fs::path data, a, b;
    std::shared_ptr<RecordingApp> rec;
    App app;
    AppState state;
    std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();

    void SetUp() override {
        data = tmp.path() / "data";
        a = tmp.path() / "a";
        b = tmp.path() / "b";
        fs::create_directories(a);
        fs::create_directories(b);
        // No agent is found, so the warm-up prepares nothing behind the test's back.
        ::setenv("TARNWICK_CLAUDE_BIN", (tmp.path() / "no-claude").c_str(), 1);
        ::setenv("TARNWICK_VIBE_BIN", (tmp.path() / "no-vibe").c_str(), 1);
        ::setenv("HOME", tmp.path().c_str(), 1);
        rec = std::make_shared<RecordingApp>(data);
        app = rec;
    }
    void TearDown() override {
        app_core::session::set_switch_hook({});
        state.session->lock().value()->reset();
        EXPECT_TRUE(app_core::session::wait_for_ended_sessions(std::chrono::seconds(10)));
    }

    std::uint64_t generation() { return (*state.session->lock().value())->generation; }
    fs::path root() { return (*state.session->lock().value())->vault.root; }

    // Gives the open session a conversation with the fake agent.
    void fake_conversation() {
        auto g = state.session->lock().value();
        fake_conversation_locked(**g);
    }
    void fake_conversation_locked(app_core::session::Session& s) {
        harness::StartOptions o;
        o.cwd = s.vault.root;
        s.conversation = std::make_unique<app_core::Conversation>(std::make_shared<FakeDriver>(agent), o, nullptr);
    }

    // What a request does: the turn, `busy` under the lock, the pump for the first request.
    std::expected<app_core::RequestEntry, std::string> ask(std::string_view text) {
        std::optional<app_core::ConversationUpdates> rx;
        std::uint64_t gen = 0;
        app_core::RequestEntry request;
        {
            auto g = state.session->lock();
            if (!g) return std::unexpected(g.error());
            auto& s = **g;
            if (!s) return std::unexpected(std::string("no vault is open"));
            auto r = s->conversation->ask(s->vault, text, std::nullopt);
            if (!r) return std::unexpected(r.error());
            app_core::session::emit_stream(*app, {app_core::BusyEvent{r->request.turn}});
            gen = s->generation;
            rx = std::move(r->updates);
            request = r->request;
        }
        if (rx) app_core::session::spawn_pump(app, state.session, gen, std::move(*rx));
        return request;
    }
};

}  // namespace app_core_test
