#pragma once
// An application handle for tests: a data folder of its own, and a record of every event
// emitted and every URL opened, safe to read while the session's threads emit.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_core/app_handle.hpp"
#include "common/json.hpp"

namespace app_core_test {

struct Emitted {
    std::string event;
    common::ojson payload;
};

class RecordingApp final : public app_core::AppHandle {
public:
    explicit RecordingApp(std::filesystem::path data, std::filesystem::path exe = "/usr/bin/true")
        : data_(std::move(data)), exe_(std::move(exe)) {}

    std::expected<std::filesystem::path, std::string> data_dir() const override {
        if (!data_) return std::unexpected(std::string("no data folder"));
        return *data_;
    }
    std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) override {
        {
            std::lock_guard lock(mu_);
            emitted_.push_back({std::string(event), payload});
        }
        cv_.notify_all();
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
        if (fail_open_) return std::unexpected(*fail_open_);
        return {};
    }
    std::expected<std::filesystem::path, std::string> executable() const override { return exe_; }

    std::vector<Emitted> emitted() {
        std::lock_guard lock(mu_);
        return emitted_;
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mu_);
        return urls_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        emitted_.clear();
    }
    // Waits until `pred` holds for the emitted events, up to `timeout`.
    bool wait_for(const std::function<bool(const std::vector<Emitted>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(emitted_); });
    }
    void set_data(std::optional<std::filesystem::path> d) { data_ = std::move(d); }
    void fail_open(std::string why) { fail_open_ = std::move(why); }

private:
    std::optional<std::filesystem::path> data_;
    std::filesystem::path exe_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> urls_;
    std::optional<std::string> fail_open_;
};

// Whether a `stream` event of the kind (and, for entries, the entry kind) was emitted.
inline bool has_stream(const std::vector<Emitted>& events, std::string_view kind, std::string_view entry_kind = {}) {
    for (const auto& e : events) {
        if (e.event != "stream" || e.payload.value("kind", "") != kind) continue;
        if (entry_kind.empty() || e.payload["entry"].value("kind", "") == entry_kind) return true;
    }
    return false;
}

// Polls `pred` until it holds, up to `timeout`.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace app_core_test
