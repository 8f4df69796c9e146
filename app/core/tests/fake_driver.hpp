#pragma once
// An agent driver for tests: records what it is asked (start options, prompts, cancels, closes)
// and lets the test play the agent's updates into the live session's channel.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/agent.hpp"

namespace app_core_test {

class FakeSession;

// What every session of one fake driver shares with the test.
struct FakeAgent {
    std::mutex mu;
    std::vector<harness::StartOptions> starts;
    std::vector<std::string> prompts;
    int cancels = 0;
    int closes = 0;
    std::optional<std::string> fail_start;
    std::optional<std::string> fail_prompt;
    std::optional<std::string> fail_cancel;
    // A cancel makes the agent end its turn as cancelled.
    bool end_on_cancel = true;
    // Runs when a session is closed, outside the agent's lock.
    std::function<void()> on_close;
    FakeSession* live = nullptr;

    // Plays an update of the newest open session; false when none is open.
    bool send(harness::Update update);
    std::size_t start_count() {
        std::lock_guard lock(mu);
        return starts.size();
    }
    std::vector<std::string> prompt_list() {
        std::lock_guard lock(mu);
        return prompts;
    }
};

class FakeSession final : public harness::HarnessSession {
public:
    explicit FakeSession(std::shared_ptr<FakeAgent> agent) : agent_(std::move(agent)) {
        auto [tx, rx] = common::channel<harness::Update>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    ~FakeSession() override { close(); }

    harness::Result<void> prompt(std::string_view text) override {
        std::lock_guard lock(agent_->mu);
        agent_->prompts.emplace_back(text);
        if (agent_->fail_prompt) return std::unexpected(harness::Error::message(*agent_->fail_prompt));
        return {};
    }
    harness::Result<void> cancel() override {
        std::lock_guard lock(agent_->mu);
        ++agent_->cancels;
        if (agent_->fail_cancel) return std::unexpected(harness::Error::message(*agent_->fail_cancel));
        if (agent_->end_on_cancel)
            tx_.send(harness::TurnEnd{harness::Outcome::Cancelled, std::nullopt, {}, std::nullopt, {}});
        return {};
    }
    std::optional<harness::UpdateReceiver> take_updates() override {
        auto rx = std::move(rx_);
        rx_.reset();
        return rx;
    }
    void close() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(agent_->mu);
            if (closed_) return;
            closed_ = true;
            ++agent_->closes;
            if (agent_->live == this) agent_->live = nullptr;
            tx_ = harness::UpdateSender{};
            hook = agent_->on_close;
        }
        if (hook) hook();
    }
    bool send(harness::Update u) { return tx_.send(std::move(u)); }

private:
    std::shared_ptr<FakeAgent> agent_;
    harness::UpdateSender tx_;
    std::optional<harness::UpdateReceiver> rx_;
    bool closed_ = false;
};

inline bool FakeAgent::send(harness::Update update) {
    std::lock_guard lock(mu);
    return live && live->send(std::move(update));
}

class FakeDriver final : public harness::HarnessDriver {
public:
    explicit FakeDriver(std::shared_ptr<FakeAgent> agent) : agent_(std::move(agent)) {}
    std::string name() const override { return "Fake"; }
    harness::Result<std::unique_ptr<harness::HarnessSession>> start(
        const harness::StartOptions& options) const override {
        std::lock_guard lock(agent_->mu);
        agent_->starts.push_back(options);
        if (agent_->fail_start) return std::unexpected(harness::Error::message(*agent_->fail_start));
        auto session = std::make_unique<FakeSession>(agent_);
        agent_->live = session.get();
        return session;
    }
    std::vector<harness::ModelChoice> models() const override { return {{"fake-1", "Fake One"}}; }

private:
    std::shared_ptr<FakeAgent> agent_;
};

}  // namespace app_core_test
