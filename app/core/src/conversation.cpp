/*
 * Runs an agent conversation over a vault, one turn at a time. ask() replaces a worn-out session,
 * opens a vault turn, logs the request and sends the prompt; output then flows through a detached
 * forwarder thread into the conversation's own channel, whose receiver the first successful ask
 * hands to the caller. finish_turn() closes the turn and returns the events to show. active_ marks
 * a running turn and blocks another ask, an undo and a session clear. A fresh session knows
 * nothing of earlier ones, so start() puts a digest of the log before its prompt.
 */
#include "app_core/conversation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app_core/slugs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "conversation_state.hpp"
#include "vault_core/events.hpp"
#include "vault_core/ids.hpp"

#if __has_include("doc_export/artifact.hpp")
#include "doc_export/artifact.hpp"
// Defined when the export header is available; without it stamp_changed_decks does nothing.
#define LODEX_STAMP_DECKS 1
#endif

namespace fs = std::filesystem;
using common::ojson;
using vault_core::vault::Vault;

namespace app_core {
namespace {

// Applies when a session reports no context usage: at 19 counted turns it is kept, at 20 the next
// ask replaces it.
constexpr std::uint32_t kMaxTurnsWithoutUsage = 19;
// Counted in bytes of the kept exchanges; the heading and separators that memory() adds come on
// top.
constexpr std::size_t kMemoryBudget = 48000;
// Counted in characters, not bytes, and applied to the request and the reply separately.
constexpr std::size_t kClipChars = 2000;

// The running total of one side doubled, saturating instead of overflowing.
bool more_than_half(std::uint64_t used, std::uint64_t size) {
    // Doubling the used side avoids the rounding of size / 2: 100 of 200 is not more than half,
    // 101 gives 202 and is.
    std::uint64_t doubled = used > UINT64_MAX / 2 ? UINT64_MAX : used * 2;
    return doubled > size;
}

// The forwarder of one agent session: copies its updates, marked as the session's, into the
// conversation's channel until either channel closes or the session is retired.
void forward(harness::UpdateReceiver rx, common::Sender<SourcedUpdate> tx, std::shared_ptr<std::atomic<bool>> stop,
             std::uint64_t source) {
    while (auto update = rx.recv()) {
        // The flag is tested after recv because the wait may outlast the session; an update that
        // arrives after retirement is dropped.
        if (stop->load(std::memory_order_acquire)) break;
        if (!tx.send(SourcedUpdate{source, std::move(*update)})) break;
    }
}

// Sorting and removing duplicates makes two lists comparable with ==, which finish_turn relies on
// to notice a change of topics.
std::vector<std::string> normalized_topics(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    for (const auto& t : raw)
        if (auto slug = stream::normalize_slug(t)) out.push_back(std::move(*slug));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Files directly in artifacts/ with an .html extension (any case) modified since the turn began.
void stamp_changed_decks(const fs::path& root, std::chrono::system_clock::time_point started) {
#ifdef LODEX_STAMP_DECKS
    const fs::path dir = root / "artifacts";
    struct stat st {};
    // lstat doesn't follow links, so an artifacts entry that is a link to a directory is left
    // alone.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        struct stat fst {};
        if (::lstat(path.c_str(), &fst) != 0) continue;
        auto mtime =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(fst.st_mtim.tv_sec) + std::chrono::nanoseconds(fst.st_mtim.tv_nsec)));
        if (mtime < started) continue;
        if (!common::text::iequals(path.extension().string(), ".html")) continue;
        // A failed stamp is reported and the loop goes on, so one bad deck doesn't stop the others
        // or the end of the turn.
        if (auto r = doc_export::stamp_deck_file(path); !r)
            conversation::report(fmt::format("deck shell stamp failed for {}: {}\n", path.string(), r.error()));
    }
#else
    (void)root;
    (void)started;
#endif
}

}  // namespace

namespace conversation {

// Conversations and sessions draw from the same process-wide counter, so an id marks one source
// and updates from a replaced session can be told from the current one's.
std::uint64_t next_source() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

// Unset or "0" means off; any other value means on.
bool debug() {
    const char* v = std::getenv("TARNWICK_DEBUG");
    return v && std::string_view(v) != "0";
}

void diag(const std::string& line) {
    if (debug()) report(line);
}

// Adds no line break, so callers end their text with one.
void report(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::string clip(std::string_view text) {
    // Invalid UTF-8 is repaired first so that the count and the cut work on whole characters.
    const std::string valid = common::utf8::lossy(text);
    if (common::utf8::length(valid) <= kClipChars) return valid;
    return common::utf8::truncate(valid, kClipChars) + "\u2026";
}

// Builds the digest for a fresh session in two passes: the first gathers replies, topics and undos
// by turn, the second picks the requests that have a reply. Returns an empty string when nothing
// fits or matches, so it can be put before a prompt unconditionally.
std::string memory(const std::vector<StreamEntry>& entries, const std::optional<std::string>& topic) {
    std::map<std::string, std::string, std::less<>> replies;
    std::map<std::string, std::vector<std::string>, std::less<>> about;
    std::set<std::string, std::less<>> undone;
    for (const auto& e : entries) {
        if (auto* a = std::get_if<AgentEntry>(&e))
            replies[a->turn] = a->text;
        else if (auto* t = std::get_if<TurnEndEntry>(&e))
            about[t->turn] = t->about;
        else if (auto* u = std::get_if<UndoEntry>(&e); u && u->undone)
            undone.insert(u->turn);
    }
    auto has = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    std::vector<std::string> kept;
    std::size_t total = 0;
    // Going from newest to oldest spends the budget on the latest exchanges.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto* r = std::get_if<RequestEntry>(&*it);
        if (!r || !r->turn) continue;
        // A turn belongs to the topic if it was asked there or if its end entry says it was about
        // it.
        if (topic) {
            auto ab = about.find(*r->turn);
            if (!has(r->topics, *topic) && (ab == about.end() || !has(ab->second, *topic))) continue;
        }
        auto reply = replies.find(*r->turn);
        if (reply == replies.end()) continue;
        std::string text = fmt::format("User: {}\nAssistant: {}", clip(r->text), clip(reply->second));
        if (undone.contains(*r->turn)) text += "\n(The user undid this turn's file changes.)";
        // Stops at the first exchange that doesn't fit instead of looking for a smaller one, so
        // the digest has no hole made by size: with 40000 bytes kept, a 9000-byte exchange ends
        // it.
        if (total + text.size() > kMemoryBudget) break;
        total += text.size();
        kept.push_back(std::move(text));
    }
    if (kept.empty()) return {};
    // Back to the order in which things were said.
    std::reverse(kept.begin(), kept.end());
    return fmt::format(
        "Earlier in this conversation, for context only (the files may have changed since):\n\n{}\n\n---\n\n",
        fmt::join(kept, "\n\n"));
}

std::expected<Undone, std::string> undo_turn(Vault& vault, const StreamLog& log, std::string_view turn) {
    auto outcome = vault.undo_turn(turn, vault_core::events::Actor::user());
    if (!outcome) return std::unexpected(outcome.error().message());
    using Kind = vault_core::vault::UndoOutcome::Kind;
    switch (outcome->kind) {
        case Kind::Done:
        // Having nothing to undo is logged as an undo as well, so memory() marks the turn either
        // way.
        case Kind::NothingToUndo: {
            StreamEntry entry = UndoEntry{std::string(turn), vault_core::events::now(), true, {}};
            // The vault has already acted, so a failed log write is reported and the event still
            // goes out.
            if (auto r = log.append(entry); !r) report(fmt::format("stream log append failed: {}\n", r.error()));
            return Undone{{EntryEvent{std::move(entry)}}, {}};
        }
        case Kind::Conflicts:
            // Conflicts come back as a success with paths and no event; nothing is logged, so the
            // turn isn't marked as undone.
            return Undone{{}, outcome->paths};
        case Kind::AlreadyUndone:
            // Undoing twice succeeds with an empty result and adds no second log entry.
            break;
        case Kind::NotRecorded:
            return std::unexpected(std::string(kNotRecorded));
    }
    return Undone{};
}

}  // namespace conversation

ojson to_json(const UiEvent& event) {
    ojson o;
    if (auto* d = std::get_if<DeltaEvent>(&event)) {
        o["kind"] = "delta";
        o["turn"] = d->turn;
        o["text"] = d->text;
    } else if (auto* e = std::get_if<EntryEvent>(&event)) {
        o["kind"] = "entry";
        o["entry"] = to_json(e->entry);
    } else if (auto* b = std::get_if<BusyEvent>(&event)) {
        o["kind"] = "busy";
        // A null turn tells the listener that nothing is running.
        o["turn"] = b->turn ? ojson(*b->turn) : ojson(nullptr);
    } else if (auto* m = std::get_if<ModelEvent>(&event)) {
        o["kind"] = "model";
        o["model"] = m->model;
    }
    return o;
}

// log_ is built from options_, not from the moved-from parameter, so options_ must stay declared
// before log_ in the class. Without a topics cell from the caller the conversation makes its own,
// so turn_topics_ is never null.
Conversation::Conversation(std::shared_ptr<const harness::HarnessDriver> driver, harness::StartOptions options,
                           std::shared_ptr<vault_mcp::TurnTopicsCell> turn_topics)
    : id_(conversation::next_source()),
      options_(std::move(options)),
      log_(options_.cwd),
      driver_(std::move(driver)),
      turn_topics_(turn_topics ? std::move(turn_topics) : std::make_shared<vault_mcp::TurnTopicsCell>()) {
    // The channel belongs to the conversation, not to a session, so one receiver keeps working
    // while sessions come and go.
    auto [tx, rx] = common::channel<SourcedUpdate>();
    update_sender_ = std::move(tx);
    update_receiver_ = std::move(rx);
}

Conversation::~Conversation() {
    // The forwarder must forward nothing more; dropping the session closes the agent first,
    // while the driver it came from still exists.
    if (live_) live_->stop->store(true, std::memory_order_release);
    live_.reset();
}

std::optional<std::string> Conversation::active_turn() const {
    return active_ ? std::optional<std::string>(active_->turn) : std::nullopt;
}

bool Conversation::has_live() const { return live_ != nullptr; }

// A running session keeps the options it was started with, so it is marked stale and replaced at
// the next ask; the turn in progress isn't disturbed. Returns false when the model was already
// set.
bool Conversation::set_model(const std::optional<std::string>& model) {
    if (options_.model == model) return false;
    options_.model = model;
    if (live_) live_->stale = true;
    return true;
}

// Returns the error text, or nullopt on success. The prompt and live_ are changed on success
// alone, so a failed start leaves no half-made session behind.
std::optional<std::string> Conversation::start(const std::optional<std::string>& topic, std::string& prompt) {
    auto session = driver_->start(options_);
    if (!session) return fmt::format("could not start {}: {}", driver_->name(), session.error().message());
    auto live = std::make_unique<Live>();
    live->id = conversation::next_source();
    live->topic = topic;
    live->session = std::move(*session);
    if (auto rx = live->session->take_updates()) {
        try {
            // The detached thread gets its own sender and a shared stop flag, not a pointer to the
            // Live object, so it may outlast it.
            std::thread(forward, std::move(*rx), update_sender_, live->stop, live->id).detach();
        } catch (const std::system_error& e) {
            // Without its forwarder the session's output would go nowhere: don't keep it.
            live->session->close();
            return fmt::format("could not start {}: {}", driver_->name(), e.what());
        }
    }
    live_ = std::move(live);
    // ask() logs the new request after this, so the digest can't repeat it.
    prompt = conversation::memory(log_.entries_from(""), topic) + prompt;
    return std::nullopt;
}

// The order matters: session first, then the vault turn, then the log entry, then the prompt. A
// failure in one step has to undo what the earlier ones opened.
std::expected<Asked, std::string> Conversation::ask(Vault& vault, std::string_view text,
                                                    const std::optional<std::string>& topic_text) {
    if (active_) return std::unexpected(fmt::format("a request is still running ({})", active_->turn));
    const std::string trimmed(common::text::trim_white(text));
    if (trimmed.empty()) return std::unexpected(std::string("nothing to send"));
    std::optional<std::string> topic;
    // Topic text that yields no slug is treated like no topic.
    if (topic_text) topic = stream::normalize_slug(*topic_text);

    if (live_) {
        // A session is tied to the topic it started with, so a change to or from no topic also
        // replaces it.
        bool retire_it = live_->stale || live_->topic != topic;
        if (!retire_it) {
            // With 60000 used of 100000, the doubled 120000 exceeds the size and the session is
            // replaced; the turn count decides when no usage is known.
            retire_it = live_->context ? more_than_half(live_->context->first, live_->context->second)
                                       : live_->turns > kMaxTurnsWithoutUsage;
        }
        if (retire_it) retire();
    }

    std::string prompt = "Request from the Stream:\n\n" + trimmed;
    if (!live_)
        if (auto err = start(topic, prompt)) return std::unexpected(*err);

    // Clears what an earlier turn may have left, so finish_turn doesn't credit this turn with old
    // topics.
    turn_topics_->set(std::nullopt);
    const std::string turn = vault_core::ids::new_id();

    std::vector<std::string> topics;
    if (topic) {
        if (auto r = vault.ensure_topic(*topic, stream::topic_name(*topic), vault_core::events::Actor::app()); !r)
            return std::unexpected(r.error().message());
        topics.push_back(*topic);
    }
    RequestEntry request{vault_core::ids::new_id(), vault_core::events::now(), trimmed, turn, std::move(topics)};

    if (auto r = vault.begin_turn({"main", turn}); !r) return std::unexpected(r.error().message());
    // The vault turn is already open here, so it must be closed before returning or it would stay
    // open with no active_ to end it.
    if (auto r = log_.append(request); !r) {
        (void)vault.end_turn({});
        return std::unexpected(fmt::format("could not save the request: {}", r.error()));
    }

    auto active = std::make_unique<ActiveTurn>();
    active->turn = turn;
    active->clock = std::chrono::steady_clock::now();
    const auto now = std::chrono::system_clock::now();
    // One second of slack lets in files whose times are rounded down: for a turn begun at 5.7 s
    // the limit is 4.7 s, so a file stamped 5 s counts. The test keeps the result from falling
    // before the epoch.
    active->started = now.time_since_epoch() >= std::chrono::seconds(1) ? now - std::chrono::seconds(1)
                                                                        : std::chrono::system_clock::time_point{};
    // Must be set before the prompt is sent, since finish_turn does nothing without it and the
    // failure path below depends on it.
    active_ = std::move(active);

    if (auto r = live_->session->prompt(prompt); !r) {
        // The dead session goes first, so finish_turn doesn't count a turn on it. The failed end
        // is logged, while its events are dropped because the caller gets the error.
        retire();
        harness::TurnEnd end;
        end.outcome = harness::Outcome::Failed;
        end.message = fmt::format("{} stopped unexpectedly: {}", driver_->name(), r.error().message());
        (void)finish_turn(vault, end);
        return std::unexpected(r.error().message());
    }

    Asked asked{std::move(request), std::nullopt};
    // The receiver can be handed out once; later asks return no updates, and the first caller goes
    // on reading the same channel.
    if (update_receiver_) {
        asked.updates = std::move(*update_receiver_);
        update_receiver_.reset();
    }
    return asked;
}

// Does nothing without a session. The stop flag is set before close() so that updates received
// from then on aren't forwarded.
void Conversation::retire() {
    auto live = std::move(live_);
    if (!live) return;
    live->stop->store(true, std::memory_order_release);
    live->session->close();
}

// Passes the request to the session and leaves active_ set, so the turn stays busy until
// finish_turn runs. With nothing running it succeeds.
std::expected<void, std::string> Conversation::cancel() {
    if (!live_ || !active_) return {};
    if (auto r = live_->session->cancel(); !r) return std::unexpected(r.error().message());
    return {};
}

// Unlike cancel(), ends the turn at once without waiting for the agent, at the price of the
// session.
std::vector<UiEvent> Conversation::abort(Vault& vault) {
    if (!active_) return {};
    retire();
    harness::TurnEnd end;
    end.outcome = harness::Outcome::Cancelled;
    return finish_turn(vault, end);
}

std::expected<void, std::string> Conversation::clear_session() {
    if (active_) return std::unexpected(std::string("a request is still running; stop it first"));
    retire();
    conversation::report(
        fmt::format("harness session cleared; the next request starts a fresh {} session\n", driver_->name()));
    return {};
}

std::expected<Undone, std::string> Conversation::undo(Vault& vault, std::string_view turn) {
    if (active_) return std::unexpected(std::string("wait for the running request to finish"));
    auto r = conversation::undo_turn(vault, log_, turn);
    if (!r) return r;
    // The session's context still describes the files before the undo, so the next ask starts
    // afresh with a digest that notes it. After conflicts the session is kept.
    if (live_ && r->conflicts.empty()) live_->stale = true;
    return r;
}

// A failed write is reported, but the event is returned regardless, so the view still shows the
// entry.
std::vector<UiEvent> Conversation::persist(const StreamEntry& entry) {
    if (auto r = log_.append(entry); !r) conversation::report(fmt::format("stream log append failed: {}\n", r.error()));
    return {EntryEvent{entry}};
}

std::vector<UiEvent> Conversation::finish_turn(Vault& vault, const harness::TurnEnd& end) {
    // Moving it out first makes a second call return no events, so a turn is ended once.
    auto active = std::move(active_);
    if (!active) return {};
    if (!end.denied.empty())
        conversation::diag(fmt::format("denied tools this turn: {}\n", fmt::join(end.denied, ", ")));

    // Done before end_turn, while the vault's turn is still open.
    stamp_changed_decks(vault.root, active->started);

    TurnEndEntry entry;
    entry.turn = active->turn;
    entry.outcome = end.outcome;
    if (end.outcome != harness::Outcome::Completed) entry.message = end.message;
    auto summary = vault.end_turn(active->calls);
    if (summary) {
        for (const auto& ev : summary->events)
            if (ev.op != vault_core::events::Op::AssignId)
                entry.changes.push_back({ev.path, std::string(vault_core::events::op_name(ev.op))});
    } else {
        conversation::report(fmt::format("end_turn failed: {}\n", summary.error().message()));
        // The turn's changes are unknown: say so rather than report a clean, completed turn.
        entry.outcome = harness::Outcome::Failed;
        entry.message = summary.error().message();
    }

    std::optional<std::vector<std::string>> topics;
    // Taken even without a live session, which empties the cell for the next turn.
    if (auto raw = turn_topics_->take()) topics = normalized_topics(*raw);
    if (live_) {
        ++live_->turns;
        // The first topics reported in a session become its reference. If they are [a], a later
        // turn that reports none is filed under [a], and one that reports [b] is filed under [b]
        // and marks the session stale.
        if (!live_->first_topics && topics) {
            live_->first_topics = topics;
            entry.about = *topics;
        } else if (live_->first_topics && !topics) {
            entry.about = *live_->first_topics;
        } else if (live_->first_topics && topics) {
            if (*live_->first_topics != *topics) live_->stale = true;
            entry.about = *topics;
        }
    } else if (topics) {
        entry.about = *topics;
    }
    entry.cost_usd = end.cost_usd;
    entry.ts = vault_core::events::now();
    auto events = persist(entry);
    // Comes after the end entry, so a listener has the turn's result before it hears that nothing
    // is running.
    events.push_back(BusyEvent{std::nullopt});
    return events;
}

}  // namespace app_core
