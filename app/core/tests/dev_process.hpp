#pragma once
// A lodex-dev session kept running while a test drives it line by line: its output lines are
// collected as they come, and a test waits for the line it needs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/process.hpp"
#include "dev_tool.hpp"

class DevProcess {
public:
    // `lodex-dev <args...>` with `env` as its whole environment.
    DevProcess(std::vector<std::string> args, common::EnvList env) {
        common::Command c;
        c.program = kLodexDev;
        c.args = std::move(args);
        c.env = std::move(env);
        auto child = common::Child::spawn(
            c,
            {[this](std::string_view line) { add(line); }, [this](std::string_view line) { add_err(line); }, {}, {}});
        if (!child) {
            ADD_FAILURE() << child.error();
            return;
        }
        child_.emplace(std::move(*child));
    }

    int pid() const { return child_ ? child_->pid() : -1; }
    void send(const common::ojson& line) {
        if (child_) child_->write(common::dump_compact(line) + "\n");
    }
    // The `nth` line (from 1) that `match` accepts, waiting up to `timeout` for it.
    std::optional<common::ojson> wait_for(const std::function<bool(const common::ojson&)>& match, std::size_t nth = 1,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        std::optional<common::ojson> found;
        cv_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& l : lines_)
                if (match(l) && ++seen == nth) return found.emplace(l), true;
            return false;
        });
        return found;
    }
    std::string output() {
        std::lock_guard lock(mu_);
        std::string out;
        for (const auto& l : lines_) out += common::dump_compact(l) + "\n";
        return out + err_;
    }
    // Closes its input and waits for it to end.
    common::ExitStatus finish() {
        if (!child_) return {};
        return child_->shutdown(std::chrono::seconds(20));
    }
    std::optional<common::Child>& child() { return child_; }

private:
    void add(std::string_view line) {
        {
            std::lock_guard lock(mu_);
            if (auto j = common::parse_ordered(line)) lines_.push_back(std::move(*j));
        }
        cv_.notify_all();
    }
    void add_err(std::string_view line) {
        std::lock_guard lock(mu_);
        err_ += std::string(line) + "\n";
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<common::ojson> lines_;
    std::string err_;
    std::optional<common::Child> child_;
};
