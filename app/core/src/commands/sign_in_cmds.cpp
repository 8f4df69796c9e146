// The sign-in and Vibe provider commands: the agents' own browser sign-ins, cancelling them,
// and giving Vibe an OpenRouter or a local model provider.
#include "app_core/commands/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_core/agent_selection.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "harness/claude/detect.hpp"
#include "harness/vibe/auth.hpp"
#include "harness/vibe/detect.hpp"
#include "harness/vibe/models.hpp"

namespace fs = std::filesystem;

namespace app_core::commands {

namespace {

using harness::HarnessId;

// The error text for a sign-in that was ended from outside, by a cancel or by the application
// closing.
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kKeyVariable = "OPENROUTER_API_KEY";
constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api/v1";
constexpr std::string_view kOpenRouterModelPage = "openrouter.ai/models";

// Ten minutes in milliseconds. Atomic because the setter and a sign-in may run on different
// threads.
std::atomic<std::int64_t> time_limit_ms{600'000};

std::mutex list_mu;
// Guarded by list_mu. While it is empty, the real OpenRouter catalogue is used.
OpenRouterList list_override;

std::vector<harness::vibe::CatalogEntry> openrouter_list() {
    OpenRouterList list;
    {
        std::lock_guard lock(list_mu);
        // Copied under the lock and called after it is released, so a slow list holds up nobody
        // who wants to replace it.
        list = list_override;
    }
    return list ? list() : harness::vibe::openrouter_catalog();
}

// The states whose application is closing, known by their sign-in child slot. Weak handles
// compared by owner, so a state made later at the same address is never taken for one of them.
std::mutex closed_mu;
// Guarded by closed_mu.
std::vector<std::weak_ptr<void>> closed_states;

bool closing(const session::AppState& state) {
    std::lock_guard lock(closed_mu);
    return std::any_of(closed_states.begin(), closed_states.end(), [&](const std::weak_ptr<void>& w) {
        // Neither handle ordering before the other means they share one control block, which holds
        // even for a handle that has expired.
        return !w.owner_before(state.sign_in_child) && !state.sign_in_child.owner_before(w);
    });
}

fs::path home_or_empty() { return fs::path(common::getenv_str("HOME").value_or(std::string())); }

// Two things can fail, the status itself and its conversion to JSON; either error is passed on as
// it is.
Answer status_json(const std::expected<harness::HarnessStatus, std::string>& status) {
    if (!status) return std::unexpected(status.error());
    auto j = harness::to_json(*status);
    if (!j) return std::unexpected(j.error());
    return *j;
}

// Text that goes into Vibe's `.env` and `config.toml`: valid UTF-8 without control characters,
// quotes or backslashes, none of which either file keeps as typed.
bool fit_for_vibe(std::string_view text) {
    // Must come first, since the loop below decodes the text and relies on each step landing on a
    // whole character.
    if (!common::utf8::valid(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, n] = common::utf8::decode_at(text, i);
        // Tested on code points, not bytes. "É" is stored as C3 89, and a byte test would take
        // 0x89 for a control character, while its code point U+00C9 passes.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\'' || c == '\\') return false;
        i += n;
    }
    return true;
}

// Expects the colon as part of the text: ":8080" passes, ":" alone and ":80a" do not.
bool is_port(std::string_view s) {
    return s.size() > 1 && s.front() == ':' &&
           std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An http(s) address whose host is this machine: "localhost", 127.0.0.0/8 or ::1. Anything
// else would send the vault's content to another computer.
bool loopback_address(std::string_view url) {
    std::string_view rest;
    if (url.size() > 7 && common::text::iequals(url.substr(0, 7), "http://"))
        rest = url.substr(7);
    else if (url.size() > 8 && common::text::iequals(url.substr(0, 8), "https://"))
        rest = url.substr(8);
    else
        return false;
    // Cuts off path, query and fragment: "localhost:11434/v1" leaves "localhost:11434".
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information before an "@" would only disguise the real host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // An IPv6 host stands in brackets because it contains colons itself. "[::1]:8080" splits into
    // host "::1" and port ":8080"; anything but a port after the bracket is refused.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        if (const auto after = authority.substr(close + 1); !after.empty() && !is_port(after)) return false;
        const std::string host(authority.substr(1, close - 1));
        in6_addr a6{};
        if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
        return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
    }
    std::string_view host = authority;
    // Splits at the first colon, so an IPv6 address without brackets fails here: for "::1" the
    // supposed port is "::1" itself.
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        if (!is_port(host.substr(colon))) return false;
        host = host.substr(0, colon);
    }
    if (common::text::iequals(host, "localhost")) return true;
    in_addr a4{};
    // inet_pton takes only four dotted decimal numbers, so short forms like "127.1" and names that
    // merely begin with 127 are refused.
    if (::inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1) return false;
    // s_addr is in network order, so its first byte in memory is the first number on any machine.
    return reinterpret_cast<const unsigned char*>(&a4.s_addr)[0] == 127;
}

// Keeps only success or the message, so that the provider steps below can be chained alike
// whatever their result type.
template <class T>
std::expected<void, std::string> done(const harness::Result<T>& r) {
    if (!r) return std::unexpected(r.error().message());
    return {};
}

// Starts the login child, puts it in the shared slot in place of any earlier one, and waits. While
// it waits the child belongs to the slot, which is how a cancel from another thread can reach it.
Answer claude_sign_in(Context& ctx, const fs::path& binary) {
    auto started = harness::claude::login(binary);
    if (!started) return std::unexpected(started.error().message());
    // Read now, because the child is moved into the slot below.
    const int pid = started->pid();
    auto slot = ctx.state.sign_in_child;
    {
        // Declared before the guard, so it is destroyed after the lock is released.
        std::optional<common::Child> older;
        auto guard = slot->lock();
        if (!guard) return std::unexpected(guard.error());  // the new child is stopped as it drops
        older = std::exchange(**guard, std::optional<common::Child>(std::move(*started)));
        if (older) session::stop(*older);
        // Asked after the child is in the slot. end_sign_ins marks the state first and empties the
        // slot second, so a child stored too late to be stopped there finds the mark here.
        if (closing(ctx.state)) {
            session::stop(***guard);
            (*guard)->reset();
            return std::unexpected(std::string(kCancelled));
        }
    }
    // Waiting for the user, not heavy work: it stays off the blocking pool.
    const auto limit = std::chrono::milliseconds(time_limit_ms.load());
    // No lock is held here. The pid goes along because the slot may hold a newer sign-in's child
    // by then.
    if (auto r = session::wait_for_login(*slot, pid, limit); !r) return std::unexpected(r.error());
    return nullptr;
}

Answer vibe_sign_in(Context& ctx, const fs::path& binary, const fs::path& home) {
    // Already signed in counts as success, and no agent is started.
    if (harness::vibe::detect::auth_status(home).logged_in) return nullptr;
    std::error_code ec;
    fs::path cwd = fs::temp_directory_path(ec);
    if (ec) cwd = "/tmp";
    auto connected = harness::vibe::auth::connect(binary, cwd);
    if (!connected) return std::unexpected(connected.error());
    // A reference of its own, so the connection stays usable here even after a cancel empties the
    // slot.
    const std::shared_ptr<harness::Acp> acp = connected->acp;
    {
        auto guard = ctx.state.sign_in_acp->lock();
        if (!guard) {
            acp->close();
            return std::unexpected(guard.error());
        }
        // A newer sign-in replaces the older one: the old connection is closed, and its own call
        // later finds that the slot no longer holds it.
        if (**guard && ***guard) (***guard)->close();
        **guard = acp;
        if (closing(ctx.state)) {
            (*guard)->reset();
            acp->close();
            return std::unexpected(std::string(kCancelled));
        }
    }
    auto opener = session::sign_in_opener(ctx.app);
    const std::vector<std::string> methods = connected->methods;
    // The agent waits for the user's browser: waiting, which stays off the blocking pool.
    Answer answer = nullptr;
    // Runs without the slot's lock, or a cancel could not get in to close the connection.
    if (auto r = harness::vibe::auth::sign_in(acp, methods, opener); !r) answer = std::unexpected(r.error());
    // The sign-in is over: its agent child goes, unless a cancel or a newer sign-in took the
    // connection already, in which case a failure was the user's cancel and says so.
    bool ours = false;
    if (auto guard = ctx.state.sign_in_acp->lock(); guard && **guard && ***guard == acp) {
        (*guard)->reset();
        ours = true;
    }
    acp->close();
    // A failure with the slot still ours is reported as it is; a failure after the slot was taken
    // becomes "cancelled". A sign-in that succeeded stays a success either way.
    if (!answer && !ours) return std::unexpected(std::string(kCancelled));
    return answer;
}

// Empties both sign-in slots: the child is killed and reaped, the connection closed.
std::expected<void, std::string> stop_sign_ins(session::AppState& state) {
    {
        auto guard = state.sign_in_child->lock();
        if (!guard) return std::unexpected(guard.error());
        if (**guard) {
            session::stop(***guard);
            (*guard)->reset();
        }
    }
    // Taken only after the child slot's lock is released, so the two locks are never held together
    // here.
    auto guard = state.sign_in_acp->lock();
    if (!guard) return std::unexpected(guard.error());
    if (**guard) {
        if (***guard) (***guard)->close();
        (*guard)->reset();
    }
    return {};
}

}  // namespace

void end_sign_ins(session::AppState& state) {
    {
        // This lock must be released before stop_sign_ins runs. A sign-in calls `closing` while
        // holding its slot, so holding closed_mu here while waiting for that slot could deadlock.
        std::lock_guard lock(closed_mu);
        // Drops the entries of states that are gone, so the list does not keep growing.
        std::erase_if(closed_states, [](const std::weak_ptr<void>& w) { return w.expired(); });
        closed_states.emplace_back(state.sign_in_child);
    }
    (void)stop_sign_ins(state);
}

// Applies to Claude sign-ins that have yet to read the limit; one already waiting keeps the value
// it read.
void set_sign_in_time_limit(std::chrono::milliseconds limit) { time_limit_ms = limit.count(); }

// Passing an empty function brings back the real catalogue.
void set_openrouter_list(OpenRouterList list) {
    std::lock_guard lock(list_mu);
    list_override = std::move(list);
}

namespace bodies {

Answer sign_in(Context& ctx, const Invocation&, Args&) {
    // Without a chosen agent in the settings, the sign-in is Claude's.
    const HarnessId agent = session::load_settings(*ctx.app).harness.value_or(HarnessId::Claude);
    const fs::path home = home_or_empty();
    std::optional<harness::HarnessStatus> status;
    {
        auto guard = ctx.state.status->lock();
        if (!guard) return std::unexpected(guard.error());
        // The cached status may belong to another agent, chosen before; it is copied only if the
        // ids match, and the lock is released before any detection.
        if (**guard && (**guard)->id == agent) status = **guard;
    }
    // A cached "no binary" with a problem is checked afresh, because the agent may have been
    // installed since. A cached status that has its binary saves the detection.
    if (!status || (status->problem && !status->binary)) status = harness::detect(agent, home);
    if (!status->binary) return std::unexpected(fmt::format("{} isn\u2019t installed", harness_info(agent).name));
    if (agent == HarnessId::Claude) return claude_sign_in(ctx, *status->binary);
    return vibe_sign_in(ctx, *status->binary, home);
}

// With no sign-in under way both slots are empty, and the cancel still succeeds.
Answer cancel_sign_in(Context& ctx, const Invocation&, Args&) {
    if (auto r = stop_sign_ins(ctx.state); !r) return std::unexpected(r.error());
    return nullptr;
}

// The key and all ids are checked before anything is written, so bad input leaves Vibe's files as
// they were. Then come key, provider, models and active model, each step only if the one before
// succeeded.
Answer vibe_openrouter(Context& ctx, const Invocation&, Args& args) {
    auto key = args.text("key");
    auto given = args.text_list("models");
    if (!args.ok()) return std::unexpected(args.error());
    const std::string trimmed_key(common::text::trim_white(key));
    if (!fit_for_vibe(trimmed_key))
        return std::unexpected(std::string("The OpenRouter API key contains invalid characters."));
    // Ids are compared, written and made active as they will be read back: trimmed, blanks left out.
    std::vector<std::string> models;
    // For example " a/b ", "" and "c/d" become "a/b" and "c/d", and "a/b" is made active.
    for (const auto& id : given) {
        const std::string_view trimmed = common::text::trim_white(id);
        if (!fit_for_vibe(trimmed)) return std::unexpected(std::string("A model id contains invalid characters."));
        if (!trimmed.empty()) models.emplace_back(trimmed);
    }

    const fs::path home = home_or_empty();
    // With an empty list there is nothing to compare against, so the check is skipped and the ids
    // are taken as typed.
    if (const auto list = openrouter_list(); !list.empty()) {
        if (const auto bad = harness::vibe::invalid_models(models, list); !bad.empty())
            return std::unexpected(fmt::format("OpenRouter has no endpoints for: {}. Check the model ids against {}.",
                                               fmt::join(bad, ", "), kOpenRouterModelPage));
    }
    namespace detect = harness::vibe::detect;
    if (auto r = done(detect::set_env_key(home, kKeyVariable, trimmed_key)); !r) return std::unexpected(r.error());
    if (auto r = done(detect::ensure_provider(home, "openrouter", kOpenRouterApiBase, kKeyVariable)); !r)
        return std::unexpected(r.error());
    if (auto r = done(detect::add_models(home, "openrouter", models)); !r) return std::unexpected(r.error());
    // Without a model the key and provider are still saved, and the active model stays as it was.
    if (!models.empty())
        if (auto r = done(detect::set_active_model(home, models.front())); !r) return std::unexpected(r.error());
    // Asked for after the writes, so the answer reflects the new setup.
    return status_json(session::harness_status(ctx.app, ctx.state, HarnessId::Mistral));
}

Answer vibe_local(Context& ctx, const Invocation&, Args& args) {
    auto endpoint = args.text("endpoint");
    auto model = args.text("model");
    if (!args.ok()) return std::unexpected(args.error());
    std::string base(common::text::trim_white(endpoint));
    const std::string id(common::text::trim_white(model));
    if (!fit_for_vibe(base)) return std::unexpected(std::string("The endpoint contains invalid characters."));
    if (!fit_for_vibe(id)) return std::unexpected(std::string("The model id contains invalid characters."));
    // Checked before the address is changed or stored, so a remote one never reaches Vibe's
    // configuration through this command.
    if (!loopback_address(base))
        return std::unexpected(std::string(
            "The local endpoint must be an http:// address on this computer (localhost, 127.0.0.1 or [::1]); "
            "any other address would send your vault\u2019s content to another machine."));
    while (!base.empty() && base.back() == '/') base.pop_back();
    base += "/v1";

    namespace detect = harness::vibe::detect;
    const fs::path home = home_or_empty();
    if (auto r = done(detect::ensure_provider(home, "local", base, "")); !r) return std::unexpected(r.error());
    if (auto r = done(detect::add_models(home, "local", {id})); !r) return std::unexpected(r.error());
    // Comes last, so the model is made active only once its provider and its own entry have been
    // written.
    if (auto r = done(detect::set_active_model(home, id)); !r) return std::unexpected(r.error());
    return status_json(session::harness_status(ctx.app, ctx.state, HarnessId::Mistral));
}

}  // namespace bodies

}  // namespace app_core::commands
