#pragma once
// Finding Mistral Vibe's ACP agent, checking its version, and working out whether Vibe can sign
// in: from the Mistral key, a provider's key, or a local model endpoint that listens; and reading
// and editing Vibe's own files. Detection changes no file, and a key's value is never read: only
// its presence counts.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "harness/agent.hpp"

namespace harness::vibe::detect {

inline constexpr Version kMinVersion{3, 0, 0};
// The keychain stand-in; a missing program means "no key".
inline constexpr std::string_view kKeychainTool = "/usr/bin/secret-tool";
// Vibe's own keychain service first, then the short name.
inline constexpr std::array<std::string_view, 2> kKeychainServices{"ai.mistral.vibe", "vibe"};

// The fixed install places that hold a file, then the login shell's answer when it is new.
std::vector<std::filesystem::path> find_binaries(const std::filesystem::path& home);
// `TARNWICK_VIBE_BIN` when set, else the first of `find_binaries`; no version is asked.
std::optional<std::filesystem::path> resolve_binary(const std::filesystem::path& home);
// `--version` from the first digit of its output.
std::optional<Version> version(const std::filesystem::path& program);
// The agent's environment: a short pass-through list and a fixed PATH led by its own folder.
common::EnvList clean_env(const std::filesystem::path& program);

// Whether the variable holds a key: in the environment, in Vibe's `.env`, or (unless
// `TARNWICK_NO_KEYRING` is set) in the keychain, asked through `keychain_tool`.
bool credential_present(std::string_view name, const std::filesystem::path& vibe_home,
                        const std::filesystem::path& keychain_tool = kKeychainTool);
// The Mistral key first, then the providers of config.toml in file order.
AuthStatus auth_status(const std::filesystem::path& home, const std::filesystem::path& keychain_tool = kKeychainTool);
// Never fails: every problem folds into the status.
HarnessStatus detect_status(const std::filesystem::path& home);

// Vibe's own files (config.toml, .env, trusted_folders.toml) are read with a line scanner and
// edited by appending blocks or rewriting single lines, so the rest of the user's text stays
// exactly as it was.
struct ConfiguredModel {
    std::string name;
    std::optional<std::string> alias;
    std::optional<std::string> provider;
    bool operator==(const ConfiguredModel&) const = default;
};

struct Provider {
    std::string name;
    std::string api_base;
    std::string api_key_env_var;
    bool operator==(const Provider&) const = default;
};

// `$VIBE_HOME` when set, else `<home>/.vibe`.
std::filesystem::path vibe_home(const std::filesystem::path& home);

std::vector<ConfiguredModel> read_models(std::string_view config_text);
std::vector<Provider> read_providers(const std::filesystem::path& vibe_home);
std::optional<std::string> root_active_model(std::string_view config_text);
std::vector<ModelChoice> configured_models(const std::filesystem::path& home);
std::vector<std::string> custom_provider_model_ids(const std::filesystem::path& home);

Result<void> add_models(const std::filesystem::path& home, std::string_view provider,
                        const std::vector<std::string>& ids);
Result<void> ensure_provider(const std::filesystem::path& home, std::string_view name, std::string_view api_base,
                             std::string_view key_var);
Result<void> set_active_model(const std::filesystem::path& home, const std::optional<std::string>& id);
Result<void> set_env_key(const std::filesystem::path& home, std::string_view name, std::string_view value);
Result<void> trust_folder(const std::filesystem::path& home, const std::filesystem::path& folder);

}  // namespace harness::vibe::detect
