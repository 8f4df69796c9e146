#pragma once
// The Mistral Vibe driver and its model lists: the plan catalogue Vibe caches, the models of
// config.toml, the models a short-lived agent reports, and OpenRouter's public list used to check
// OpenRouter model ids. The last two are kept in process-wide caches.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "harness/agent.hpp"

namespace harness::vibe {

struct PlanCatalog {
    std::vector<ModelChoice> models;
    std::optional<std::string> recommended;
};

struct SessionModels {
    std::vector<ModelChoice> options;
    std::optional<ModelChoice> current;
};

struct CatalogEntry {
    std::string id;
    bool operator==(const CatalogEntry&) const = default;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::string_view kOpenRouterModelsUrl = "https://openrouter.ai/api/v1/models";

// Appends the choice unless its id or name is excluded, or an entry already has its id or name.
void push_unique(std::vector<ModelChoice>& list, const ModelChoice& choice, const std::vector<std::string>& excluded);
// The plan's models from Vibe's catalogue cache, less the hidden ones.
PlanCatalog plan_catalog(const std::filesystem::path& home);
// The ids that the list does not know (":free" and ":nitro" variants count as their base id);
// nothing when the list is empty, since then nothing can be tested.
std::vector<std::string> invalid_models(const std::vector<std::string>& ids, const std::vector<CatalogEntry>& list);
// The model options and current model of a `session/new` result.
SessionModels session_models_from(const common::json& new_session_result);

// OpenRouter's model list fetched with curl, kept for 300 seconds (a failed fetch too).
class OpenRouterCatalog {
public:
    explicit OpenRouterCatalog(std::filesystem::path curl = "/usr/bin/curl",
                               Clock now = std::chrono::steady_clock::now);
    std::vector<CatalogEntry> get();

private:
    std::filesystem::path curl_;
    Clock now_;
    std::mutex mu_;  // held only to look up and to store
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<CatalogEntry>>> entry_;
};

// The models a short-lived agent reports, kept for 60 seconds for the same program.
class ModelProbe {
public:
    explicit ModelProbe(Clock now = std::chrono::steady_clock::now);
    SessionModels get(const std::filesystem::path& program);

private:
    Clock now_;
    std::mutex mu_;  // held only to look up and to store
    struct Entry {
        std::filesystem::path program;
        std::chrono::steady_clock::time_point at;
        SessionModels models;
    };
    std::optional<Entry> entry_;
};

// The process-wide caches.
std::vector<CatalogEntry> openrouter_catalog();
SessionModels probe_session_models(const std::filesystem::path& program);

// The model a new session starts with: none with the plan sign-in, else the first configured one.
std::optional<std::string> session_model(const std::filesystem::path& home);
// Makes config.toml's `active_model` one that the current sign-in can use.
Result<void> ensure_active_model(const std::filesystem::path& home);
Result<void> ensure_active_model_checked(const std::filesystem::path& home, const std::vector<CatalogEntry>& list);

class VibeDriver final : public HarnessDriver {
public:
    explicit VibeDriver(std::filesystem::path binary) : binary_(std::move(binary)) {}
    std::string name() const override { return "Mistral"; }
    Result<std::unique_ptr<HarnessSession>> start(const StartOptions& options) const override;
    // Plan catalogue, then configured models, then the models only the agent knows.
    std::vector<ModelChoice> models() const override;
    std::optional<ModelChoice> default_model() const override;
    bool default_is_separate() const override;

    // Whether Vibe signs in with the Mistral key (the plan sign-in).
    static bool plan_sign_in(const std::filesystem::path& home);

private:
    // `binary_` when it names a file, else the resolved program.
    std::optional<std::filesystem::path> program() const;
    std::filesystem::path binary_;
};

}  // namespace harness::vibe
