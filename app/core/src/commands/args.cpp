/*
 * Checks and unpacks the JSON arguments of a command. refuse_nul walks a whole call for text
 * holding a NUL character, while Args gives a command body typed access to single keys. Args
 * reports problems through a stored error instead of exceptions: the first refusal is kept, later
 * reads return empty or filler values, and the body checks ok() once after its reads and before it
 * uses any of them. Both build sentences of the same form, naming the key and the command.
 */
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "app_core/commands/frame.hpp"
#include "doc_export/scene.hpp"

namespace app_core::commands {

namespace {

// The three number kinds share one word, so 1, -1 and 1.5 are all reported as "number".
std::string type_name(const common::ojson& v) {
    switch (v.type()) {
        case common::ojson::value_t::null:
            return "null";
        case common::ojson::value_t::boolean:
            return "boolean";
        case common::ojson::value_t::number_integer:
        case common::ojson::value_t::number_unsigned:
        case common::ojson::value_t::number_float:
            return "number";
        case common::ojson::value_t::string:
            return "string";
        case common::ojson::value_t::array:
            return "array";
        case common::ojson::value_t::object:
            return "object";
        default:
            return "value";
    }
}

// A key as the sentence shows it: a NUL is written out, never sent on.
std::string shown(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\0')
            out += "\\u0000";
        else
            out += c;
    }
    return out;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// Returns the refusal sentence for a call holding a NUL, or nothing when there is none. Headers
// are checked before arguments. A nested find is reported under its top-level key: a NUL in
// {"a":{"b":["..."]}} names `a`, not `b`.
std::optional<std::string> refuse_nul(std::string_view command, const Invocation& call) {
    auto refused = [&](std::string_view key) {
        return "invalid args `" + shown(key) + "` for command `" + std::string(command) +
               "`: invalid value: text holding U+0000, expected text without NUL characters";
    };
    for (const auto& [key, value] : call.headers)
        if (holds_nul(key) || holds_nul(value)) return refused(key);
    if (!call.args) return std::nullopt;
    // Iterative, so arguments nested however deep cost no stack.
    std::vector<std::pair<const common::ojson*, std::string_view>> todo;
    if (call.args->is_object()) {
        for (const auto& [key, value] : call.args->items()) {
            if (holds_nul(key)) return refused(key);
            todo.emplace_back(&value, key);
        }
    } else {
        // Arguments that are not an object have no key to name, so the sentence uses "args".
        todo.emplace_back(&*call.args, "args");
    }
    while (!todo.empty()) {
        // Taken from the back, so with several offending values the one under the last key is
        // reported first. Each entry carries its top-level key along, since the value alone
        // doesn't tell where it came from.
        auto [v, top] = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            if (holds_nul(v->get_ref<const std::string&>())) return refused(top);
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                // Keys are text as well and are checked like values, at every depth.
                if (holds_nul(it.key())) return refused(top);
                todo.emplace_back(&it.value(), top);
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) todo.emplace_back(&item, top);
        }
    }
    return std::nullopt;
}

// Keeps a pointer into the call, so the Invocation must outlive this object. Arguments that are no
// object count as having no keys: required reads then report a missing key and optional ones come
// back empty.
Args::Args(std::string_view command, const Invocation& call) : command_(command) {
    if (call.args && call.args->is_object()) args_ = &*call.args;
}

// Only the first refusal is stored, so a body may read several arguments in a row and still report
// the one that failed first.
void Args::refuse(const char* key, std::string_view reason) {
    if (error_.empty())
        error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const common::ojson* Args::get(const char* key) {
    // After a refusal every lookup gives null, so a null here means either no such key or an
    // earlier error. Readers of required keys therefore test ok() before they call a key missing.
    if (!ok() || !args_) return nullptr;
    return common::member(*args_, key);
}

std::string Args::text(const char* key) {
    if (!ok()) return {};
    const auto* v = get(key);
    if (!v) {
        refuse(key, "missing required key " + std::string(key));
        return {};
    }
    if (!v->is_string()) {
        refuse(key, "invalid type: " + type_name(*v) + ", expected a string");
        return {};
    }
    return v->get<std::string>();
}

// Missing and null both give an empty optional without an error, whereas text() refuses both.
std::optional<std::string> Args::optional_text(const char* key) {
    const auto* v = get(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        refuse(key, "invalid type: " + type_name(*v) + ", expected a string or null");
        return std::nullopt;
    }
    return v->get<std::string>();
}

// All or nothing: ["a", 1] is refused for its number and gives an empty list, not ["a"]. An empty
// array is accepted.
std::vector<std::string> Args::text_list(const char* key) {
    if (!ok()) return {};
    const auto* v = get(key);
    if (!v) {
        refuse(key, "missing required key " + std::string(key));
        return {};
    }
    if (!v->is_array()) {
        refuse(key, "invalid type: " + type_name(*v) + ", expected a list of strings");
        return {};
    }
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string()) {
            refuse(key, "invalid type: " + type_name(item) + ", expected a string");
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The return type has no empty value, so Claude stands in after a refusal. The result means
// something only while ok() holds.
harness::HarnessId Args::agent(const char* key) {
    if (!ok()) return harness::HarnessId::Claude;
    const auto* v = get(key);
    if (!v) {
        refuse(key, "missing required key " + std::string(key));
        return harness::HarnessId::Claude;
    }
    // Written out and parsed again to turn the ordered JSON of the arguments into the other JSON
    // type handed to the id reader.
    auto id = harness::harness_id_from_json(common::json::parse(v->dump()));
    if (!id) {
        refuse(key, id.error());
        return harness::HarnessId::Claude;
    }
    return *id;
}

std::optional<harness::HarnessId> Args::optional_agent(const char* key) {
    const auto* v = get(key);
    if (!v || v->is_null()) return std::nullopt;
    auto id = harness::harness_id_from_json(common::json::parse(v->dump()));
    if (!id) {
        refuse(key, id.error());
        return std::nullopt;
    }
    return *id;
}

// Reads the scene only to check it, so that a malformed one is refused under its key, and then
// returns the JSON as given. The caller reads it again to get the scene itself.
common::ojson Args::scene(const char* key) {
    if (!ok()) return {};
    const auto* v = get(key);
    if (!v) {
        refuse(key, "missing required key " + std::string(key));
        return {};
    }
    auto read = doc_export::read_scene(nlohmann::json::parse(v->dump()));
    if (!read) {
        refuse(key, read.error());
        return {};
    }
    return *v;
}

}  // namespace app_core::commands
