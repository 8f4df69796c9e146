#pragma once
// The user's settings file `settings.json` in the application's per-user data folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "harness/agent.hpp"

namespace app_core {

// The application's identifier: the name of its per-user data folder.
inline constexpr std::string_view kAppId = "dev.tarnwick.stream";

// `$XDG_DATA_HOME/dev.tarnwick.stream`, else `$HOME/.local/share/dev.tarnwick.stream`; nothing
// when neither variable names an absolute folder.
std::optional<std::filesystem::path> data_dir();

struct Settings {
    std::optional<std::filesystem::path> last_vault;
    std::optional<harness::HarnessId> harness;
    std::optional<std::map<std::string, std::string>> models;
    std::optional<std::string> model;  // the legacy single model id (of Claude)
    std::optional<std::string> pixabay_api_key;
    bool operator==(const Settings&) const = default;
};

// What the settings view shows of the stock-photo key; the key itself never leaves the core.
struct AppSettings {
    bool pixabay_configured = false;
    std::optional<std::string> pixabay_key_hint;
};

struct HarnessInfo {
    harness::HarnessId id = harness::HarnessId::Claude;
    std::string name;
};

struct Models {
    std::vector<harness::ModelChoice> choices;
    std::optional<std::string> selected;
    std::optional<harness::ModelChoice> default_choice;  // JSON key `default`
    bool has_default = false;
};

// `settings.json` in the data folder; nothing without one.
std::optional<std::filesystem::path> settings_path(const std::optional<std::filesystem::path>& data_dir);

// The file's text read field by field (legacy `model` moved into `models`): a value of the wrong
// type or an unknown agent leaves its field unset; `whole` is false then, and for a text that is
// not one JSON object (not JSON, a key given twice).
struct SettingsRead {
    Settings settings;
    bool whole = true;
};
SettingsRead read_settings(std::string_view text);
// The settings when the text reads whole; nothing otherwise.
std::optional<Settings> parse_settings(std::string_view text);
// The settings as the file's pretty-printed text; fails when `last_vault` is not valid UTF-8.
std::expected<std::string, std::string> render_settings(const Settings& settings);

// Never fails: a missing, unreadable or malformed file gives the defaults, and each field that
// can be read keeps its value.
Settings load_settings(const std::optional<std::filesystem::path>& data_dir);
// Replaces the file atomically; the file is created at mode 0600 and never wider. A file that
// doesn't read whole is first moved aside as `settings.unreadable-<time>.json`; when it can't be,
// nothing is written. The error is a sentence for the user.
std::expected<void, std::string> save_settings(const std::optional<std::filesystem::path>& data_dir,
                                               const Settings& settings);

// Loads the settings, lets `change` change them and saves them, all under one process-wide lock,
// so two changes made at once never undo each other. The saved settings, or the save's sentence
// (the file then stays as it was).
std::expected<Settings, std::string> update_settings(const std::optional<std::filesystem::path>& data_dir,
                                                     const std::function<void(Settings&)>& change);

// The selected agent, Claude when none.
harness::HarnessId selected_harness(const std::optional<std::filesystem::path>& data_dir);
AppSettings app_settings(const std::optional<std::filesystem::path>& data_dir);
// "••••" and the key's last four characters; "••••" alone for four or fewer; nothing for a
// blank key.
std::optional<std::string> key_hint(std::string_view key);

HarnessInfo harness_info(harness::HarnessId id);
// The selected agent's record.
HarnessInfo current_harness(const std::optional<std::filesystem::path>& data_dir);

common::ojson to_json(const AppSettings& s);
common::ojson to_json(const HarnessInfo& info);
common::ojson to_json(const Models& models);

}  // namespace app_core
