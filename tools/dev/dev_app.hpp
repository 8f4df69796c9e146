#pragma once
// The application handle of the developer tools: events and opened URLs are printed as JSON
// lines on standard output.
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app_core/app_handle.hpp"
#include "app_core/settings.hpp"
#include "common/json.hpp"
#include "registry.hpp"

namespace lodex_dev {

inline std::mutex out_mu;
inline void print(const common::ojson& line) {
    std::lock_guard lock(out_mu);
    std::cout << common::dump_compact(line) << '\n' << std::flush;
}

class DevApp final : public app_core::AppHandle {
public:
    DevApp(std::optional<std::filesystem::path> data, std::filesystem::path exe) : data_(std::move(data)), exe_(std::move(exe)) {}
    std::expected<std::filesystem::path, std::string> data_dir() const override {
        if (!data_) return std::unexpected(std::string("there is no data folder: set XDG_DATA_HOME or HOME, or pass --data"));
        return *data_;
    }
    std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) override {
        common::ojson line;
        line["event"] = event;
        line["payload"] = payload;
        print(line);
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        common::ojson line;
        line["open_url"] = url;
        print(line);
        return {};
    }
    std::expected<std::filesystem::path, std::string> executable() const override { return exe_; }

private:
    std::optional<std::filesystem::path> data_;
    std::filesystem::path exe_;
};


// The application's own executable when it is built beside this one (it runs the hook and the
// document converter), else this program.
inline std::expected<std::filesystem::path, std::string> application_executable() {
    auto self = app_core::current_executable();
    if (!self) return std::unexpected(self.error());
    const auto lodex = self->parent_path().parent_path().parent_path() / "app" / "shell" / "lodex";
    return std::filesystem::exists(lodex) ? lodex : *self;
}

// The handle made from the arguments "[--data DIR] [--exe PATH]" (by default the application's
// data folder and its executable), or the exit code of a usage error or a failure to find it.
inline std::expected<std::shared_ptr<DevApp>, int> dev_app_from(const Args& a, const std::string& usage) {
    std::optional<std::filesystem::path> data = app_core::data_dir();
    std::optional<std::filesystem::path> exe;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--data" && i + 1 < a.size()) data = std::filesystem::path(a[++i]);
        else if (a[i] == "--exe" && i + 1 < a.size()) exe = std::filesystem::path(a[++i]);
        else return std::unexpected(usage_error(usage));
    }
    if (!exe) {
        auto found = application_executable();
        if (!found) return std::unexpected(fail(found.error()));
        exe = *found;
    }
    return std::make_shared<DevApp>(data, *exe);
}

}  // namespace lodex_dev
