#pragma once
// The application handle of the developer tools: events and opened URLs are printed as JSON
// lines on standard output.
#include <filesystem>
#include <memory>
#include <optional>

#include "app_core/app_handle.hpp"
#include "app_core/settings.hpp"
#include "args.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace lodex_dev {

class DevApp final : public app_core::AppHandle {
public:
    DevApp(std::optional<std::filesystem::path> data, std::filesystem::path exe)
        : data_(std::move(data)), exe_(std::move(exe)) {}
    std::expected<std::filesystem::path, std::string> data_dir() const override {
        if (!data_)
            return std::unexpected(std::string("there is no data folder: set XDG_DATA_HOME or HOME, or pass --data"));
        return *data_;
    }
    std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) override {
        common::ojson line;
        line["event"] = event;
        line["payload"] = payload;
        print_json(line);
        return {};
    }
    std::expected<void, std::string> open_url(std::string_view url) override {
        common::ojson line;
        line["open_url"] = url;
        print_json(line);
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
    auto r = parse_args(a, {.usage = usage, .options = {"--data", "--exe"}, .max_positionals = 0});
    if (!r) return std::unexpected(r.error());
    std::optional<std::filesystem::path> data = app_core::data_dir();
    if (auto d = r->value("--data")) data = std::filesystem::path(*d);
    std::optional<std::filesystem::path> exe;
    if (auto e = r->value("--exe")) exe = std::filesystem::path(*e);
    if (!exe) {
        auto found = application_executable();
        if (!found) return std::unexpected(fail(found.error()));
        exe = *found;
    }
    return std::make_shared<DevApp>(data, *exe);
}

}  // namespace lodex_dev
