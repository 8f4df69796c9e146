#include <nlohmann/json.hpp>

#include "app_core/commands/frame.hpp"
#include "doc_export/scene.hpp"

namespace app_core::commands {

namespace {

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

}  // namespace

Args::Args(std::string_view command, const Invocation& call) : command_(command) {
    if (call.args && call.args->is_object()) args_ = &*call.args;
}

void Args::refuse(const char* key, std::string_view reason) {
    if (error_.empty())
        error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const common::ojson* Args::get(const char* key) {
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

std::optional<std::string> Args::optional_text(const char* key) {
    const auto* v = get(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        refuse(key, "invalid type: " + type_name(*v) + ", expected a string or null");
        return std::nullopt;
    }
    return v->get<std::string>();
}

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

harness::HarnessId Args::agent(const char* key) {
    if (!ok()) return harness::HarnessId::Claude;
    const auto* v = get(key);
    if (!v) {
        refuse(key, "missing required key " + std::string(key));
        return harness::HarnessId::Claude;
    }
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
