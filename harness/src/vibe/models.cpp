/*
 * Gathers the models a user can pick, finds the default one, and keeps the configured active model
 * in line with the sign-in. Candidates come from JSON cache files, from the configuration, and
 * from a short-lived agent that is asked for its session options; push_unique merges them without
 * repeats. The method returned by method_of decides which of these sources count. Two
 * mutex-guarded caches spare callers repeated curl runs and agent starts, and they remember empty
 * results as well as filled ones.
 */
#include "harness/vibe/models.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "harness/acp.hpp"
#include "harness/run.hpp"
#include "harness/vibe/detect.hpp"
#include "harness/vibe/session.hpp"

namespace harness::vibe {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path home_dir() {
    const char* h = std::getenv("HOME");
    return h ? fs::path(h) : fs::path();
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// An unreadable file and text that does not parse both come back as no value, so plan_catalog
// treats a missing cache and a damaged one alike.
std::optional<common::json> read_json(const fs::path& p) {
    auto text = common::read_file(p);
    if (!text) return std::nullopt;
    return common::parse(*text);
}

// Whole seconds since `then`, as a freshness test counts them.
bool fresh(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now,
           std::chrono::seconds lifetime) {
    // The cast drops the fraction: with a lifetime of 300s, an age of 299.9s counts as 299 and is
    // fresh, while exactly 300s is stale.
    return std::chrono::duration_cast<std::chrono::seconds>(now - then) < lifetime;
}

std::optional<std::string> method_of(const fs::path& home) { return detect::auth_status(home).auth_method; }

}  // namespace

// The first entry seen stays, so the order in which callers add their sources sets the priority.
// Either field makes a repeat: with id a and name X in the list, id b with name X is dropped.
void push_unique(std::vector<ModelChoice>& list, const ModelChoice& choice, const std::vector<std::string>& excluded) {
    if (contains(excluded, choice.id) || contains(excluded, choice.name)) return;
    for (const auto& c : list)
        if (c.id == choice.id || c.name == choice.name) return;
    list.push_back(choice);
}

// Hidden ids are collected from one cache file before the models of the other are read, because
// the second pass filters as it goes. A missing or differently shaped file leaves that part empty
// instead of failing.
PlanCatalog plan_catalog(const fs::path& home) {
    const fs::path vh = detect::vibe_home(home);
    std::vector<std::string> hidden;
    if (auto ev = read_json(vh / "experiment_eval_cache.json"); ev && ev->is_object()) {
        static const common::json::json_pointer hide_at(
            "/payload/features/vibe_cli_model_catalog_filter/defaultValue/hide");
        for (const auto& value : *ev) {
            if (!value.contains(hide_at)) continue;
            const auto& hide = value.at(hide_at);
            if (!hide.is_array()) continue;
            for (const auto& id : hide)
                if (id.is_string()) hidden.push_back(id.get<std::string>());
        }
    }

    PlanCatalog cat;
    auto mc = read_json(vh / "model_catalog_cache.json");
    if (!mc || !mc->is_object()) return cat;
    static const common::json::json_pointer models_at("/payload/models");
    for (const auto& value : *mc) {  // keys in ascending byte order
        if (!value.contains(models_at)) continue;
        const auto& models = value.at(models_at);
        if (!models.is_array()) continue;
        for (const auto& m : models) {
            if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
            std::string id = m["id"].get<std::string>();
            if (contains(hidden, id)) continue;
            std::string label = m.contains("label") && m["label"].is_string() ? m["label"].get<std::string>() : id;
            // Read after the hidden test but before the duplicate test: a hidden model cannot be
            // recommended, a repeated id still can, and the last flagged model wins.
            if (m.contains("recommended") && m["recommended"].is_boolean() && m["recommended"].get<bool>())
                cat.recommended = id;
            if (std::any_of(cat.models.begin(), cat.models.end(), [&](const ModelChoice& c) { return c.id == id; }))
                continue;
            cat.models.push_back({std::move(id), std::move(label)});
        }
    }
    return cat;
}

std::vector<std::string> invalid_models(const std::vector<std::string>& ids, const std::vector<CatalogEntry>& list) {
    std::vector<std::string> bad;
    // An empty list means there is nothing to check against, so no id is reported.
    if (list.empty()) return bad;
    for (const auto& id : ids) {
        std::string_view base = id;
        if (auto colon = base.rfind(':'); colon != std::string_view::npos) {
            auto suffix = base.substr(colon + 1);
            // Two suffixes are cut before the lookup: "a/b:free" is searched as "a/b", while
            // "a/b:other" is searched whole. A rejected id is still reported with its suffix.
            if (suffix == "free" || suffix == "nitro") base = base.substr(0, colon);
        }
        if (std::none_of(list.begin(), list.end(), [&](const CatalogEntry& e) { return e.id == base; }))
            bad.push_back(id);
    }
    return bad;
}

// Without a "model" config option that has an options array the result stays empty, even if the
// reply names a current model. Type tests come before the lookups because operator[] on a const
// JSON object requires the key to exist.
SessionModels session_models_from(const common::json& result) {
    SessionModels out;
    if (!result.is_object() || !result.contains("configOptions") || !result["configOptions"].is_array()) return out;
    const common::json* option = nullptr;
    for (const auto& o : result["configOptions"])
        if (o.is_object() && o.contains("id") && o["id"] == "model") {
            option = &o;
            break;
        }
    if (!option || !option->contains("options") || !(*option)["options"].is_array()) return out;
    for (const auto& e : (*option)["options"]) {
        if (!e.is_object() || !e.contains("value") || !e["value"].is_string()) continue;
        std::string id = e["value"].get<std::string>();
        std::string name = e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : id;
        out.options.push_back({std::move(id), std::move(name)});
    }
    std::optional<std::string> current;
    if (result.contains("models") && result["models"].is_object() && result["models"].contains("currentModelId") &&
        result["models"]["currentModelId"].is_string())
        current = result["models"]["currentModelId"].get<std::string>();
    else if (option->contains("currentValue") && (*option)["currentValue"].is_string())
        current = (*option)["currentValue"].get<std::string>();
    if (current) {
        auto it = std::find_if(out.options.begin(), out.options.end(),
                               [&](const ModelChoice& c) { return c.id == *current; });
        // A current id missing from the options is kept, with the id doubling as its name.
        out.current = it != out.options.end() ? *it : ModelChoice{*current, *current};
    }
    return out;
}

OpenRouterCatalog::OpenRouterCatalog(fs::path curl, Clock now) : curl_(std::move(curl)), now_(std::move(now)) {}

// The lock covers the lookup and the store but not the download, so curl does not block other
// callers. Two callers that both find a stale entry may both fetch; the later store replaces the
// earlier.
std::vector<CatalogEntry> OpenRouterCatalog::get() {
    {
        std::lock_guard lock(mu_);
        if (entry_ && fresh(entry_->first, now_(), 300s)) return entry_->second;
    }
    std::vector<CatalogEntry> list;
    // curl honours -q as its first argument, where it keeps the user's curlrc from being read. Its
    // own limit of 8s is below the 10s given to run, so curl normally stops first.
    if (auto out = run(curl_, {"-q", "-sS", "--max-time", "8", std::string(kOpenRouterModelsUrl)}, {}, 10s)) {
        if (auto v = common::parse(*out); v && v->is_object() && v->contains("data") && (*v)["data"].is_array()) {
            for (const auto& e : (*v)["data"])
                if (e.is_object() && e.contains("id") && e["id"].is_string())
                    list.push_back({e["id"].get<std::string>()});
        }
    }
    std::lock_guard lock(mu_);
    // A failed fetch is stored too, as an empty list, so a broken connection does not cost a new
    // wait on each call. The age counts from the end of the fetch.
    entry_.emplace(now_(), list);
    return list;
}

ModelProbe::ModelProbe(Clock now) : now_(std::move(now)) {}

// Opens a throwaway session to see which models the agent offers. The single cache slot is keyed
// by program path, so another program replaces it. Failures are remembered as empty results for
// 60s, and the probe itself runs without the lock.
SessionModels ModelProbe::get(const fs::path& program) {
    {
        std::lock_guard lock(mu_);
        if (entry_ && entry_->program.compare(program) == 0 && fresh(entry_->at, now_(), 60s)) return entry_->models;
    }
    SessionModels models;
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    // A temporary folder that cannot be named in JSON text cannot be sent as `cwd`: no probe.
    if (!ec && common::utf8::valid(tmp.native())) {
        if (auto acp = Acp::spawn(program, {}, detect::clean_env(program), tmp)) {
            const common::json init = {{"clientCapabilities", common::json::object()},
                                       {"clientInfo", {{"name", "tarnwick"}, {"version", "0.1.0"}}},
                                       {"protocolVersion", 1}};
            if ((*acp)->call_with_timeout("initialize", init, 60s)) {
                auto created = (*acp)->call_with_timeout(
                    "session/new", {{"cwd", tmp.string()}, {"mcpServers", common::json::array()}}, 60s);
                if (created) {
                    (*acp)->close();
                    models = session_models_from(*created);
                }
            }
            // After a failed call the connection is only released: its agent sees the end of input.
        }
    }
    std::lock_guard lock(mu_);
    entry_.emplace(Entry{program, now_(), models});
    return models;
}

std::vector<CatalogEntry> openrouter_catalog() {
    static OpenRouterCatalog cache;
    return cache.get();
}

SessionModels probe_session_models(const fs::path& program) {
    static ModelProbe cache;
    return cache.get(program);
}

std::optional<std::string> session_model(const fs::path& home) {
    if (method_of(home) == "mistral_api_key") return std::nullopt;
    auto configured = detect::configured_models(home);
    if (configured.empty()) return std::nullopt;
    return configured.front().id;
}

Result<void> ensure_active_model(const fs::path& home) {
    return ensure_active_model_checked(home, openrouter_catalog());
}

// Outside mistral_api_key an acceptable active model is kept, else the first acceptable configured
// one is set, else the first configured one. With x active but unknown to the catalogue, and x, y
// configured with y known, y becomes active.
Result<void> ensure_active_model_checked(const fs::path& home, const std::vector<CatalogEntry>& list) {
    const auto method = method_of(home);
    auto text = common::read_file(detect::vibe_home(home) / "config.toml");
    const auto active = detect::root_active_model(text ? std::string_view(*text) : std::string_view());

    if (method == "mistral_api_key") {
        if (active && contains(detect::custom_provider_model_ids(home), *active))
            return detect::set_active_model(home, std::nullopt);
        return {};
    }
    // For other methods, or with an empty catalogue, each id passes, so an existing active model
    // survives a failed fetch.
    const bool check = method == "provider:openrouter" && !list.empty();
    auto acceptable = [&](const std::string& id) { return !check || invalid_models({id}, list).empty(); };
    if (active && acceptable(*active)) return {};
    const auto configured = detect::configured_models(home);
    if (configured.empty()) return {};
    for (const auto& m : configured)
        if (acceptable(m.id)) return detect::set_active_model(home, m.id);
    return detect::set_active_model(home, configured.front().id);
}

Result<std::unique_ptr<HarnessSession>> VibeDriver::start(const StartOptions& options) const {
    auto s = VibeSession::spawn(binary_, options);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<HarnessSession>(std::move(*s));
}

bool VibeDriver::plan_sign_in(const fs::path& home) { return method_of(home) == "mistral_api_key"; }

std::optional<fs::path> VibeDriver::program() const {
    std::error_code ec;
    if (!binary_.empty() && fs::is_regular_file(binary_, ec)) return binary_;
    return detect::resolve_binary(home_dir());
}

// A plan sign-in adds catalogue, configuration and probe in that order, so the earlier label
// stands, and leaves out models of custom providers. Other sign-ins get the configured models
// without an agent being started.
std::vector<ModelChoice> VibeDriver::models() const {
    const fs::path home = home_dir();
    const bool plan = plan_sign_in(home);
    std::vector<ModelChoice> list;
    std::vector<std::string> excluded;
    if (plan) {
        excluded = detect::custom_provider_model_ids(home);
        for (const auto& m : plan_catalog(home).models) push_unique(list, m, excluded);
    }
    for (const auto& m : detect::configured_models(home)) push_unique(list, m, excluded);
    if (plan)
        if (auto prog = program())
            for (const auto& m : probe_session_models(*prog).options) push_unique(list, m, excluded);
    return list;
}

// Starts from the model a probed session reports as current. Without a plan sign-in it must be
// configured, and the configured entry is returned so that its name is used.
std::optional<ModelChoice> VibeDriver::default_model() const {
    const fs::path home = home_dir();
    auto prog = program();
    if (!prog) return std::nullopt;
    auto current = probe_session_models(*prog).current;
    if (!current) return std::nullopt;
    const auto configured = detect::configured_models(home);
    auto in_configured = [&](const std::string& id) {
        return std::find_if(configured.begin(), configured.end(), [&](const ModelChoice& c) { return c.id == id; });
    };
    if (!plan_sign_in(home)) {
        auto it = in_configured(current->id);
        if (it == configured.end()) return std::nullopt;
        return *it;
    }
    if (contains(detect::custom_provider_model_ids(home), current->id)) return std::nullopt;
    const auto cat = plan_catalog(home);
    auto in_catalog = [&](const std::string& id) {
        return std::find_if(cat.models.begin(), cat.models.end(), [&](const ModelChoice& c) { return c.id == id; });
    };
    // The recommendation steps in when neither catalogue nor configuration knows the current
    // model. With an empty catalogue or no recommendation, the current model stands.
    if (in_catalog(current->id) == cat.models.end() && in_configured(current->id) == configured.end() &&
        !cat.models.empty() && cat.recommended) {
        auto it = in_catalog(*cat.recommended);
        return it != cat.models.end() ? *it : *current;
    }
    return current;
}

bool VibeDriver::default_is_separate() const { return plan_sign_in(home_dir()); }

}  // namespace harness::vibe
