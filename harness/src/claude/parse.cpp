#include "harness/claude/parse.hpp"

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace harness::claude {

namespace {

using common::is_true;
using common::json;
using common::member;
using common::string_member;
using common::u64_of;

json copy_or_null(const json& v, std::string_view key) {
    const json* m = member(v, key);
    return m ? *m : json(nullptr);
}

std::vector<std::string> texts(const json* arr) {
    std::vector<std::string> r;
    if (!arr || !arr->is_array()) return r;
    for (const auto& e : *arr) r.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return r;
}

TurnResult turn_result(const json& v) {
    TurnResult r;
    if (const json* c = member(v, "total_cost_usd"); c && c->is_number()) r.cost_usd = c->get<double>();
    r.duration_ms = u64_of(member(v, "duration_ms"));
    if (const json* mu = member(v, "modelUsage"); mu && mu->is_object()) {
        for (const auto& [name, usage] : mu->items()) {
            if (auto w = u64_of(member(usage, "contextWindow")); w && (!r.context_window || *w > *r.context_window))
                r.context_window = w;
        }
    }
    r.subtype = string_member(v, "subtype");
    if (const json* d = member(v, "permission_denials"); d && d->is_array())
        for (const auto& e : *d) r.denied.push_back(string_member(e, "tool_name"));
    if (const json* res = member(v, "result"); res && res->is_string()) r.result = res->get<std::string>();
    r.is_error = is_true(member(v, "is_error"));
    if (const json* e = member(v, "errors"); e && e->is_array())
        for (const auto& x : *e)
            if (x.is_string() && !x.get_ref<const std::string&>().empty()) r.errors.push_back(x.get<std::string>());
    return r;
}

}  // namespace

std::vector<json> content(const json& line) {
    const json* msg = member(line, "message");
    const json* c = msg ? member(*msg, "content") : nullptr;
    if (!c || !c->is_array()) return {};
    return c->get<std::vector<json>>();
}

std::string preview(const json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_array()) {
        bool first = true;
        for (const auto& e : value) {
            const json* t = member(e, "text");
            if (!t || !t->is_string()) continue;
            if (!first) text += "\n";
            text += t->get<std::string>();
            first = false;
        }
    } else {
        text = common::dump_compact(value);
    }
    return common::utf8::truncate(text, 300);
}

std::vector<Parsed> parse_line(std::string_view line) {
    std::vector<Parsed> items;
    auto parsed = common::parse(line);
    if (!parsed) return items;
    const json& v = *parsed;
    const json* type_m = member(v, "type");

    // A synthetic message relaying an API error repeats what the result line reports; a reply
    // cut short by an interrupt is no answer, and its tool calls never ran.
    const bool relayed_error = is_true(member(v, "is_api_error_message"));
    const bool aborted = is_true(member(v, "aborted"));

    if (const json* parent = member(v, "parent_tool_use_id"); parent && !parent->is_null()) {
        if (!type_m || !type_m->is_string() || *type_m != "assistant" || relayed_error || aborted) return items;
        for (const auto& b : content(v))
            if (string_member(b, "type") == "tool_use")
                items.emplace_back(Update{
                    SubagentTool{string_member(b, "id"), string_member(b, "name"), copy_or_null(b, "input"), true}});
        return items;
    }

    if (!type_m || !type_m->is_string()) return items;
    const std::string& type = type_m->get_ref<const std::string&>();

    if (type == "system") {
        const std::string subtype = string_member(v, "subtype");
        if (subtype == "init") {
            Started s;
            s.session_id = string_member(v, "session_id");
            s.model = string_member(v, "model");
            s.tools = texts(member(v, "tools"));
            if (const json* servers = member(v, "mcp_servers"); servers && servers->is_array())
                for (const auto& e : *servers)
                    s.mcp_servers.push_back({string_member(e, "name"), string_member(e, "status")});
            items.emplace_back(Update{std::move(s)});
        } else if (subtype == "api_retry") {
            items.emplace_back(Update{Retry{u64_of(member(v, "attempt")).value_or(0), string_member(v, "error")}});
        }
    } else if (type == "assistant") {
        if (relayed_error) return items;
        for (const auto& b : aborted ? std::vector<json>{} : content(v)) {
            const std::string bt = string_member(b, "type");
            if (bt == "text")
                items.emplace_back(Update{Message{string_member(b, "text")}});
            else if (bt == "tool_use")
                items.emplace_back(
                    Update{ToolStart{string_member(b, "id"), string_member(b, "name"), copy_or_null(b, "input")}});
        }
        const json* msg = member(v, "message");
        const json* usage = msg ? member(*msg, "usage") : nullptr;
        if (usage) {
            if (auto input = u64_of(member(*usage, "input_tokens"))) {
                std::uint64_t total = *input + u64_of(member(*usage, "cache_read_input_tokens")).value_or(0) +
                                      u64_of(member(*usage, "cache_creation_input_tokens")).value_or(0);
                items.emplace_back(ContextUsed{total});
            }
        }
    } else if (type == "user") {
        for (const auto& b : content(v)) {
            if (string_member(b, "type") != "tool_result") continue;
            const json* c = member(b, "content");
            items.emplace_back(Update{ToolEnd{string_member(b, "tool_use_id"), preview(c ? *c : json(nullptr)),
                                              is_true(member(b, "is_error"))}});
        }
    } else if (type == "stream_event") {
        const json* ev = member(v, "event");
        if (ev && string_member(*ev, "type") == "content_block_delta") {
            const json* delta = member(*ev, "delta");
            if (delta && string_member(*delta, "type") == "text_delta")
                items.emplace_back(Update{TextDelta{string_member(*delta, "text")}});
        }
    } else if (type == "result") {
        items.emplace_back(turn_result(v));
    }
    return items;
}

}  // namespace harness::claude
