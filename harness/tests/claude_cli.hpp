#pragma once
// Test helpers for running the real Claude Code CLI offline: the scripted stand-in of the
// model's Messages API (tests/peers/model-api), a launcher script that points the CLI at it,
// and a turn runner that collects a session's updates.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "harness/agent.hpp"
#include "peers.hpp"

namespace harness_test {

// The CLI's own program, from the platform package that `npm ci` in tests/peers/claude-code
// installs.
inline fs::path claude_cli() {
    return fs::path(LODEX_SOURCE_DIR) /
           "tests/peers/claude-code/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
}

// The stand-in model API on 127.0.0.1, answering from a scenario (see server.mjs).
class ModelApi {
public:
    // Starts the server and waits for its port; an empty optional (with a test failure) when
    // it does not come up.
    static std::unique_ptr<ModelApi> start(const fs::path& dir, const nlohmann::json& scenario) {
        auto api = std::unique_ptr<ModelApi>(new ModelApi);
        api->log_ = dir / "model-requests.jsonl";
        fs::remove(api->log_);
        const fs::path sc = dir / "model-scenario.json";
        write_text(sc, scenario.dump());
        common::Command cmd;
        cmd.program = "node";
        cmd.args = {(fs::path(LODEX_SOURCE_DIR) / "tests/peers/model-api/server.mjs").string(), "--scenario",
                    sc.string(), "--log", api->log_.string()};
        cmd.inherit_env = true;
        auto* raw = api.get();
        common::LineHandlers h;
        h.on_stdout = [raw](std::string_view line) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            std::lock_guard lock(raw->mu_);
            if (j.is_object() && j.contains("port") && j["port"].is_number_integer()) raw->port_ = j["port"].get<int>();
            raw->cv_.notify_all();
        };
        h.on_stdout_eof = [raw] {
            std::lock_guard lock(raw->mu_);
            raw->ended_ = true;
            raw->cv_.notify_all();
        };
        auto child = common::Child::spawn(cmd, std::move(h));
        if (!child) {
            ADD_FAILURE() << "the model stand-in did not start: " << child.error();
            return nullptr;
        }
        api->child_.emplace(std::move(*child));
        std::unique_lock lock(api->mu_);
        api->cv_.wait_for(lock, std::chrono::seconds(20), [&] { return api->port_ != 0 || api->ended_; });
        if (api->port_ == 0) {
            ADD_FAILURE() << "the model stand-in gave no port";
            return nullptr;
        }
        return api;
    }

    ~ModelApi() {
        if (child_) child_->shutdown(std::chrono::seconds(2));
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // One entry per request answered: {"n","path","model","step","tools","system","last"}.
    std::vector<nlohmann::json> requests() const { return read_log(log_); }

private:
    ModelApi() = default;
    std::mutex mu_;
    std::condition_variable cv_;
    int port_ = 0;
    bool ended_ = false;
    fs::path log_;
    std::optional<common::Child> child_;
};

// A launcher at `at` that runs the CLI against `api` with a home folder of its own. The
// session clears the environment, so the settings travel inside the script; `path` replaces
// the search path the CLI is given (to take its sandbox tools away, for example).
inline fs::path offline_claude(const fs::path& at, const ModelApi& api, const fs::path& home,
                               std::optional<std::string> path = std::nullopt) {
    fs::create_directories(home);
    std::string script = "#!/bin/sh\n";
    script += "export HOME='" + home.string() + "' ANTHROPIC_BASE_URL='" + api.url() + "'\n";
    script +=
        "export ANTHROPIC_API_KEY=stand-in-key CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1\n";
    if (path) script += "export PATH='" + *path + "'\n";
    script += "exec '" + claude_cli().string() + "' \"$@\"\n";
    write_text(at, script, fs::perms::owner_all);
    return at;
}

struct TurnRun {
    std::vector<harness::Update> updates;
    std::optional<harness::TurnEnd> end;
    bool exited = false;

    template <class T>
    std::vector<T> all() const {
        std::vector<T> r;
        for (const auto& u : updates)
            if (auto* v = std::get_if<T>(&u)) r.push_back(*v);
        return r;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> r;
        for (const auto& m : all<harness::Message>()) r.push_back(m.text);
        return r;
    }
};

// Sends the prompt and collects updates until the turn ends or the agent's output does;
// cancels at the first piece of reply text when asked to.
inline TurnRun run_turn(harness::HarnessSession& s, harness::UpdateReceiver& rx, const std::string& prompt,
                        bool cancel_at_first_text = false) {
    TurnRun run;
    if (auto r = s.prompt(prompt); !r) ADD_FAILURE() << "prompt: " << r.error().message();
    bool cancelled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        common::RecvStatus st;
        auto u = rx.recv_for(std::chrono::milliseconds(500), &st);
        if (st == common::RecvStatus::Closed) {
            run.exited = true;
            return run;
        }
        if (!u) continue;
        run.updates.push_back(*u);
        if (cancel_at_first_text && !cancelled && std::holds_alternative<harness::TextDelta>(*u)) {
            cancelled = true;
            if (auto r = s.cancel(); !r) ADD_FAILURE() << "cancel: " << r.error().message();
        }
        if (auto* end = std::get_if<harness::TurnEnd>(&*u)) {
            run.end = *end;
            return run;
        }
        if (std::holds_alternative<harness::Exited>(*u)) {
            run.exited = true;
            return run;
        }
    }
    ADD_FAILURE() << "the turn did not end in 90 s";
    return run;
}

}  // namespace harness_test
