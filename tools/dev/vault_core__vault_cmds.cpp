#include <algorithm>
#include <chrono>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_args.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/vault.hpp"

namespace {
using namespace lodex_dev;
using namespace vault_core;
using common::ojson;

ojson events_json(const std::vector<events::Event>& evs) {
    ojson arr = ojson::array();
    for (const auto& e : evs) arr.push_back(events::to_json(e));
    return arr;
}

// Positionals after ROOT are let through unread, as they always were.
Register vault_cmd("vault", "vault init|open ROOT --data DIR", [](const Args& a) {
    const char* usage = "usage: vault init|open ROOT --data DIR";
    if (a.empty() || (a[0] != "init" && a[0] != "open")) return usage_error(usage);
    auto r = parse_args(Args(a.begin() + 1, a.end()), {.usage = usage, .required = {"--data"}, .min_positionals = 1});
    if (!r) return r.error();
    const std::string& root = r->positionals[0];
    const std::string data = *r->value("--data");
    std::error_code ec;
    auto log_path = std::filesystem::weakly_canonical(root, ec) / ".vault" / "events.jsonl";
    auto before = events::EventLog(log_path).read_all().value_or(std::vector<events::Event>{});
    auto v = a[0] == "init" ? vault::Vault::init(root, data) : vault::Vault::open(root, data);
    if (!v) return fail(v.error().message());
    auto after = v->events.read_all().value_or(std::vector<events::Event>{});
    ojson head;
    head["root"] = v->root.string();
    head["vault_id"] = v->state.vault_id;
    print_json(head);
    for (std::size_t i = before.size(); i < after.size(); ++i) print_line(events::to_line(after[i]));
    return 0;
});

std::expected<std::vector<vault::ToolCall>, int> read_calls(const std::string& file) {
    auto text = common::read_file(file);
    auto j = text ? common::parse(*text) : std::nullopt;
    if (!j || !j->is_array()) return std::unexpected(fail("cannot read the tool calls in " + file));
    std::vector<vault::ToolCall> calls;
    for (const auto& c : *j) {
        vault::ToolCall tc;
        tc.id = c.value("id", "");
        tc.name = c.value("name", "");
        if (c.contains("path") && c["path"].is_string()) tc.path = c["path"].get<std::string>();
        if (c.contains("command") && c["command"].is_string()) tc.command = c["command"].get<std::string>();
        calls.push_back(tc);
    }
    return calls;
}

Register turn_cmd("turn", "turn ROOT --data DIR [--calls CALLS.json] -- COMMAND ARGS...", [](const Args& a) {
    const char* usage = "usage: turn ROOT --data DIR [--calls F] -- CMD...";
    auto dash = std::find(a.begin(), a.end(), "--");
    if (dash == a.end() || dash + 1 == a.end()) return usage_error(usage);
    auto r = parse_args(Args(a.begin(), dash),
                        {.usage = usage, .options = {"--calls"}, .required = {"--data"}, .min_positionals = 1});
    if (!r) return r.error();
    std::vector<vault::ToolCall> calls;
    if (auto file = r->value("--calls")) {
        auto read = read_calls(*file);
        if (!read) return read.error();
        calls = std::move(*read);
    }
    auto v = vault::Vault::open(r->positionals[0], *r->value("--data"));
    if (!v) return fail(v.error().message());
    auto turn = ids::new_id();
    if (auto b = v->begin_turn({"dev", turn}); !b) return fail(b.error().message());
    common::Command cmd;
    cmd.program = *(dash + 1);
    cmd.args.assign(dash + 2, a.end());
    cmd.cwd = v->root;
    cmd.inherit_env = true;
    auto run = common::run(cmd, std::chrono::hours(1));
    if (!run)
        print_line(run.error(), stderr);
    else
        print_bytes(run->out + run->err, stderr);
    auto s = v->end_turn(calls);
    if (!s) return fail(s.error().message());
    ojson summary;
    summary["events"] = events_json(s->events);
    summary["commit"] = s->commit;
    ojson out;
    out["turn"] = turn;
    out["summary"] = summary;
    print_json(out);
    return 0;
});

Register undo_cmd("undo", "undo ROOT --data DIR TURN", [](const Args& a) {
    return with_vault(a, exactly(1, "usage: undo ROOT --data DIR TURN"), [](vault::Vault& v, const Args& r) {
        auto undone = v.undo_turn(r[0], events::Actor::user());
        if (!undone) return fail(undone.error().message());
        ojson out;
        switch (undone->kind) {
            case vault::UndoOutcome::Kind::Done:
                out["outcome"] = "done";
                out["events"] = events_json(undone->events);
                break;
            case vault::UndoOutcome::Kind::Conflicts:
                out["outcome"] = "conflicts";
                out["paths"] = undone->paths;
                break;
            case vault::UndoOutcome::Kind::AlreadyUndone:
                out["outcome"] = "already_undone";
                break;
            case vault::UndoOutcome::Kind::NothingToUndo:
                out["outcome"] = "nothing_to_undo";
                break;
            case vault::UndoOutcome::Kind::NotRecorded:
                out["outcome"] = "not_recorded";
                break;
        }
        print_json(out);
        return 0;
    });
});

Register prune_cmd("prune", "prune ROOT --data DIR YYYY-MM", [](const Args& a) {
    return with_vault(a, exactly(1, "usage: prune ROOT --data DIR YYYY-MM"), [](vault::Vault& v, const Args& r) {
        if (auto pruned = v.prune_before(r[0]); !pruned) return fail(pruned.error().message());
        print_json(ojson{{"pruned", r[0]}});
        return 0;
    });
});
}  // namespace
