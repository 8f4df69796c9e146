// The agent's updates and the tool server's reports, turned into Stream entries and UI events.
#include <algorithm>

#include <fmt/format.h>

#include "app_core/conversation.hpp"
#include "app_core/slugs.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "conversation_state.hpp"
#include "vault_core/events.hpp"

namespace fs = std::filesystem;
using common::json;
using vault_core::vault::Vault;

namespace app_core {
namespace {

// A subagent's vault tool call can be reported twice, by the agent and by the tool server. Reports
// with the same key from opposite sources within this window count as one call.
constexpr auto kPairWindow = std::chrono::seconds(5);
constexpr std::size_t kExitTailLines = 6;

// The input's value under `key` when it is a string.
const std::string* str(const json& input, const char* key) { return common::string_of(common::member(input, key)); }

// An empty string counts as missing here, so a label falls back to its general wording instead of
// ending in nothing. Plain str() keeps empty strings.
const std::string* non_empty(const json& input, const char* key) {
    const auto* s = str(input, key);
    return s && !s->empty() ? s : nullptr;
}

std::string or_text(const std::string* s, std::string_view fallback) { return s ? *s : std::string(fallback); }

// The match is exact and case-sensitive: "pdf" gives "PDF", while "PDF", an unknown format or a
// missing one gives "a file".
std::string format_name(const std::string* format) {
    if (!format) return "a file";
    if (*format == "pdf") return "PDF";
    if (*format == "docx") return "Word";
    if (*format == "pptx") return "PowerPoint";
    if (*format == "xlsx") return "Excel";
    return "a file";
}

// Whole seconds, rounded down, so 1.9 s reads as 1. The steady clock keeps the figure right when
// the system time is changed.
std::uint64_t elapsed(const std::chrono::steady_clock::time_point& clock) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock).count());
}

// Run before each use of the list, so a stale report can't swallow a later, identical call, and
// the list holds no more than the last few seconds.
void drop_old(std::vector<RecentReport>& recent) {
    const auto cutoff = std::chrono::steady_clock::now() - kPairWindow;
    std::erase_if(recent, [&](const RecentReport& r) { return r.at < cutoff; });
}

std::optional<std::string> display_path(const Vault& vault, const json& input) {
    if (const auto* p = str(input, "file_path")) return conversation::relative(vault.root, *p);
    return std::nullopt;
}

// The path is stored as the agent gave it, not shortened to the vault as display_path does for
// labels.
vault_core::vault::ToolCall tool_call(const std::string& id, const std::string& name, const json& input) {
    vault_core::vault::ToolCall call{id, name, std::nullopt, std::nullopt};
    if (const auto* p = str(input, "file_path")) call.path = *p;
    if (const auto* c = str(input, "command")) call.command = *c;
    return call;
}

}  // namespace

namespace conversation {

bool is_write_tool(std::string_view name) {
    const auto n = common::text::ascii_lower(name);
    return n == "edit" || n == "write" || n == "multiedit" || n == "write_file";
}

// "task" and "agent" must be the whole name, but "subagent" may stand anywhere in it.
bool is_delegation_tool(std::string_view name) {
    const auto n = common::text::ascii_lower(name);
    return n == "task" || n == "agent" || n.find("subagent") != std::string::npos;
}

// Compares whole path components, so with root /home/v the path /home/v/notes/a.md gives
// "notes/a.md", while /home/v2/a.md comes back unchanged. The root itself gives an empty string.
// Nothing is looked up on disk: links and ".." are not resolved, and a root with a trailing slash
// would match no file below it.
std::string relative(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p) return path.string();
    std::string out;
    for (; p != path.end(); ++p) {
        if (!out.empty()) out += '/';
        out += p->string();
    }
    return out;
}

// Null, a value that is no array, and entries that are no strings or don't normalize are passed
// over without an error.
std::vector<std::string> clean_slugs(const json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const auto& v : *value)
        if (v.is_string())
            if (auto slug = stream::normalize_slug(v.get_ref<const std::string&>())) out.push_back(std::move(*slug));
    // unique only removes neighbours that are equal, so the sort has to come first. The slugs
    // therefore come out in alphabetical order, not in the order given.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// No label means nothing to show: on_tool_start still records such a call, while on_subagent_tool
// ignores it entirely. Pairing compares label texts too, so a label must depend only on the tool's
// name and input.
std::optional<std::string> activity_label(std::string_view name, const json& input,
                                          const std::optional<std::string>& path) {
    const std::string n = common::text::ascii_lower(name);
    const std::string p = path.value_or("a file");
    if (n.starts_with("searching for relevant tools") || n.starts_with("waiting for background work"))
        return std::nullopt;
    // Tested before the other names, so any tool with "subagent" in its name is labelled as a
    // delegation, even one that starts with "mcp__".
    if (is_delegation_tool(n)) {
        std::string delegate = "subagent";
        for (const char* key : {"subagent_type", "agent", "agent_type"})
            if (const auto* s = str(input, key)) {
                delegate = *s;
                break;
            }
        if (const auto* d = non_empty(input, "description")) return fmt::format("Delegated to {}: {}", delegate, *d);
        return fmt::format("Delegated to {}", delegate);
    }
    if (n == "edit" || n == "multiedit") return "Edited " + p;
    if (n == "read" || n == "read_file") return "Read " + p;
    if (n == "write" || n == "write_file") return "Wrote " + p;
    if (n == "glob" || n == "grep") return "Searched the vault";
    if (n == "bash") {
        // The description is preferred because it reads better than a raw command line; the
        // command is used only when there is no description string.
        const std::string* chosen = str(input, "description");
        if (!chosen) chosen = str(input, "command");
        if (!chosen || chosen->empty()) return "Ran a command";
        return "Ran a command: " + *chosen;
    }
    if (n == "mcp__vault__add_note") {
        if (const auto* t = str(input, "topic")) return "Added a note to #" + *t;
        return "Added a note";
    }
    if (n == "mcp__vault__move_file") {
        const auto *from = str(input, "from"), *to = str(input, "to");
        if (from && to) return fmt::format("Moved {} to {}", *from, *to);
        return "Moved a file";
    }
    if (n == "mcp__vault__list_topics") return "Listed topics";
    if (n == "mcp__vault__rename_file") {
        const auto *from = str(input, "path"), *to = str(input, "name");
        if (from && to) return fmt::format("Renamed {} to {}", *from, *to);
        return "Renamed a file";
    }
    if (n == "mcp__vault__delete_file") return "Deleted " + or_text(str(input, "path"), "a file");
    if (n == "mcp__vault__read_document") {
        const auto* doc = str(input, "path");
        if (!doc) return "Read a document";
        if (const auto* pages = str(input, "pages")) return fmt::format("Read {}, {}", *doc, *pages);
        return "Read " + *doc;
    }
    if (n == "mcp__vault__describe_table") {
        if (const auto* t = non_empty(input, "table")) return "Inspected table " + *t;
        return "Listed vault tables";
    }
    if (n == "mcp__vault__set_turn_topics") {
        // The const operator[] of the JSON library requires the key to exist, hence the checks
        // before it.
        const json* topics = input.is_object() && input.contains("topics") ? &input["topics"] : nullptr;
        auto slugs = clean_slugs(topics);
        if (slugs.empty()) return std::nullopt;
        // The separator carries the "#" for every slug after the first: ["b", "a"] becomes "Tuned
        // in to #a, #b".
        return fmt::format("Tuned in to #{}", fmt::join(slugs, ", #"));
    }
    if (n == "mcp__vault__export_document")
        return fmt::format("Exported {} to {}", or_text(str(input, "path"), "a document"),
                           format_name(str(input, "format")));
    if (n == "mcp__vault__export_artifact") {
        const auto* format = str(input, "format");
        std::string to = format && *format == "pptx" ? " to PowerPoint" : format && *format == "html" ? " to HTML" : "";
        return fmt::format("Exported {}{}", or_text(str(input, "path"), "an artifact"), to);
    }
    if (n == "mcp__vault__search_documents") {
        if (const auto* q = str(input, "query")) return fmt::format("Searched documents for \u201c{}\u201d", *q);
        return "Searched documents";
    }
    if (n == "mcp__vault__list_vault_images") return "Listed vault images";
    if (n == "mcp__vault__fetch_stock_image") {
        if (const auto* f = non_empty(input, "filename")) return fmt::format("Fetched stock photo ({})", *f);
        return "Fetched a stock photo";
    }
    if (n == "mcp__vault__search_stock_images") {
        if (const auto* q = non_empty(input, "query"))
            return fmt::format("Searched stock photos for \u201c{}\u201d", *q);
        return "Searched stock photos";
    }
    // Keeps what follows the last double underscore: "mcp__files__copy" gives "Used copy". The
    // prefix test guarantees that rfind finds one. The tools with wording of their own must be
    // handled above this line.
    if (n.starts_with("mcp__")) return "Used " + n.substr(n.rfind("__") + 2);
    return "Used " + n;
}

}  // namespace conversation

// The observer holds its own copies of the sender and the id, not a pointer to the conversation.
// Its reports join the agent's updates in one queue, under the conversation's id, so on_update
// accepts them whichever session is live. They carry no call id and are marked as not coming from
// the agent.
vault_mcp::ToolObserver Conversation::mcp_observer() const {
    return [tx = update_sender_, source = id_](const std::string& name, const json& report) {
        (void)tx.send(SourcedUpdate{source, harness::SubagentTool{"", name, report, false}});
    };
}

std::vector<UiEvent> Conversation::on_update(Vault& vault, const SourcedUpdate& update) {
    // An update still queued from a session that was retired or exited (an `Exited` above all)
    // would otherwise end the turn of the session that replaced it.
    if (update.source != id_ && (!live_ || update.source != live_->id)) return {};
    return on_update(vault, update.update);
}

std::vector<UiEvent> Conversation::on_update(Vault& vault, const harness::Update& update) {
    // The handlers below use active_ without testing it, so this check must stay ahead of them.
    if (!active_) {
        // Dropping the session closes it; its forwarder ends with the session's channel.
        if (std::holds_alternative<harness::Exited>(update)) live_.reset();
        return {};
    }
    vault.note_turn_activity();
    return std::visit(
        [&](const auto& u) -> std::vector<UiEvent> {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, harness::Started>) {
                for (const auto& s : u.mcp_servers)
                    if (s.status != "connected")
                        conversation::report(fmt::format("MCP server {} is {}\n", s.name, s.status));
                return {ModelEvent{u.model}};
            } else if constexpr (std::is_same_v<T, harness::TextDelta>) {
                // A delta only reaches the UI. The text is stored when it arrives as a Message.
                return {DeltaEvent{active_->turn, u.text}};
            } else if constexpr (std::is_same_v<T, harness::Message>) {
                return persist(AgentEntry{active_->turn, vault_core::events::now(), u.text});
            } else if constexpr (std::is_same_v<T, harness::ToolStart>) {
                return on_tool_start(vault, u);
            } else if constexpr (std::is_same_v<T, harness::SubagentTool>) {
                return on_subagent_tool(vault, u);
            } else if constexpr (std::is_same_v<T, harness::Usage>) {
                // The product is computed in 128 bits because used * 100 could overflow 64. For
                // example, 50000 of 200000 gives 25%, and a size of zero gives 0 instead of a
                // division by zero.
                conversation::diag(fmt::format(
                    "context: {}/{} tokens ({}%)\n", u.used, u.size,
                    u.size == 0 ? 0
                                : static_cast<std::uint64_t>(static_cast<unsigned __int128>(u.used) * 100 / u.size)));
                if (live_) live_->context = std::pair{u.used, u.size};
                return {};
            } else if constexpr (std::is_same_v<T, harness::TurnEnd>) {
                return finish_turn(vault, u);
            } else if constexpr (std::is_same_v<T, harness::Exited>) {
                return on_exited(vault, u);
            } else {
                return {};  // tool ends and retries show nothing
            }
        },
        update);
}

// Shows a call made by the main agent and leaves behind what the other reports are checked
// against: the delegated flag, the written paths and the recent keys.
std::vector<UiEvent> Conversation::on_tool_start(const Vault& vault, const harness::ToolStart& t) {
    auto path = display_path(vault, t.input);
    auto label = conversation::activity_label(t.name, t.input, path);
    const std::string n = common::text::ascii_lower(t.name);
    // Waiting for background work also proves that something was delegated, though it gets no
    // label.
    if (conversation::is_delegation_tool(n) || n.starts_with("waiting for background work")) {
        active_->delegated = true;
        if (conversation::is_delegation_tool(n))
            conversation::diag(
                fmt::format("subagent [+{}s]: started ({})\n", elapsed(active_->clock), label.value_or(t.name)));
    } else if (conversation::is_write_tool(n) && path) {
        // Stored relative to the vault, the form in which on_watched_paths looks paths up, so the
        // watcher doesn't show the same write again.
        active_->written.insert(*path);
    } else if (n.starts_with("mcp__") && label) {
        // Lets on_subagent_tool recognise the tool server's report of this same call and drop it.
        drop_old(active_->recent);
        active_->recent.push_back({fmt::format("{}|{}", n, *label), true, std::chrono::steady_clock::now()});
    }
    // Recorded before the label is tested, so the turn's list of calls includes those that show
    // nothing.
    active_->calls.push_back(tool_call(t.id, t.name, t.input));
    if (!label) return {};
    return persist(ActivityEntry{active_->turn, vault_core::events::now(), t.name, *label, false});
}

std::vector<UiEvent> Conversation::on_subagent_tool(const Vault& vault, const harness::SubagentTool& t) {
    // The tool server can't tell whether the main agent or a subagent called. Until something is
    // delegated, the call is the main agent's and on_tool_start shows it.
    if (!t.from_agent) {
        conversation::diag(fmt::format("mcp [+{}s]: {} (delegated={})\n", elapsed(active_->clock), t.name,
                                       active_->delegated ? "true" : "false"));
        if (!active_->delegated) return {};
    }
    auto path = display_path(vault, t.input);
    auto label = conversation::activity_label(t.name, t.input, path);
    if (!label) return {};
    const std::string n = common::text::ascii_lower(t.name);
    // A report from the agent itself proves a delegation, even if no delegating call was
    // recognised. The path and the call are noted before pairing, because a report whose entry is
    // dropped below may be the only one that carries them.
    if (t.from_agent) {
        active_->delegated = true;
        if (conversation::is_write_tool(n) && path) active_->written.insert(*path);
        active_->calls.push_back(tool_call(t.id, t.name, t.input));
    }
    drop_old(active_->recent);
    const std::string key = fmt::format("{}|{}", n, *label);
    // Only a report from the opposite source is a counterpart, so the same call made twice still
    // shows twice. Server, server, agent, agent gives two entries: the first two are stored and
    // each later one cancels one of them.
    auto other = std::find_if(active_->recent.begin(), active_->recent.end(),
                              [&](const RecentReport& r) { return r.key == key && r.from_agent != t.from_agent; });
    if (other != active_->recent.end()) {
        // Removed once matched, so that it can't cancel a second report as well.
        active_->recent.erase(other);
        return {};
    }
    active_->recent.push_back({key, t.from_agent, std::chrono::steady_clock::now()});
    conversation::diag(
        fmt::format("subagent [+{}s] ({}): {}\n", elapsed(active_->clock), t.from_agent ? "harness" : "mcp", *label));
    return persist(ActivityEntry{active_->turn, vault_core::events::now(), t.name, *label, true});
}

// Turns the exit into a failed TurnEnd, so a crash ends the turn through finish_turn just as a
// normal end does.
std::vector<UiEvent> Conversation::on_exited(Vault& vault, const harness::Exited& e) {
    live_.reset();
    const std::string name = driver_->name();
    harness::TurnEnd end;
    end.outcome = harness::Outcome::Failed;
    if (common::text::trim_white(e.stderr_tail).empty()) {
        end.message = fmt::format("{} exited unexpectedly.", name);
    } else {
        std::vector<std::string> lines;
        std::string_view rest = e.stderr_tail;
        // A final newline adds no empty line, but blank lines in between are kept: "a\r\n\nb\n"
        // gives "a", "" and "b".
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines.emplace_back(line);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        // Keeps the end of the output: of ten lines the first four go.
        if (lines.size() > kExitTailLines) lines.erase(lines.begin(), lines.end() - kExitTailLines);
        end.message = fmt::format("{} exited unexpectedly:\n{}", name, fmt::join(lines, "\n"));
    }
    return finish_turn(vault, end);
}

// Catches files a subagent wrote without any tool report. It stays silent until something is
// delegated, since the main agent's own writes already show through on_tool_start. Paths must be
// relative to the vault, with forward slashes.
std::vector<UiEvent> Conversation::on_watched_paths(const std::vector<std::string>& paths) {
    if (!active_ || !active_->delegated) return {};
    std::vector<UiEvent> events;
    for (const auto& p : paths) {
        if (!(p.starts_with("artifacts/") || p.starts_with("deliverables/")) || active_->written.contains(p)) continue;
        // Several change events for one file then give a single entry in the turn.
        active_->written.insert(p);
        const std::string label = "Wrote " + p;
        conversation::diag(fmt::format("subagent [+{}s] (watcher): {}\n", elapsed(active_->clock), label));
        auto e = persist(ActivityEntry{active_->turn, vault_core::events::now(), "Write", label, true});
        events.insert(events.end(), e.begin(), e.end());
    }
    return events;
}

}  // namespace app_core
