/*
 * Sorts JSON-RPC messages into kinds, settles the protocol version and builds the replies. A
 * message that `classify` calls a Request can go to `handle`, which answers simple methods at
 * once. For a tools/call it returns either the finished response or a PendingCall that carries the
 * id and the work still to run. `call_result` gives a ToolReply its response form, so a reply
 * produced later can be shaped like an immediate one. These functions keep no state between calls,
 * so the caller passes `stateless` each time.
 */
#include "mcp.hpp"

#include "vault_mcp/server.hpp"

namespace vault_mcp::mcp {

using common::ojson;

bool supported_version(std::string_view version) {
    for (auto v : kProtocolVersions)
        if (v == version) return true;
    return false;
}

std::string negotiate(std::string_view requested) {
    // The stateless version is turned down here even when supported, since it has no handshake: a
    // client asking for "2026-07-28" is answered "2025-11-25".
    if (supported_version(requested) && requested != kStatelessVersion) return std::string(requested);
    return std::string(kLatestHandshakeVersion);
}

Kind classify(const ojson& m) {
    if (!m.is_object()) return Kind::Invalid;
    auto id = m.find("id");
    // A null or fractional id doesn't count as an id.
    bool has_id = id != m.end() && (id->is_string() || id->is_number_integer() || id->is_number_unsigned());
    auto method = m.find("method");
    if (method != m.end()) {
        if (!method->is_string()) return Kind::Invalid;
        // Tests that the key is absent, not `has_id`: {"id": null, "method": "ping"} is Invalid
        // and doesn't pass for a notification.
        if (id == m.end()) return Kind::Notification;
        return has_id ? Kind::Request : Kind::Invalid;
    }
    if (has_id && (m.contains("result") || m.contains("error"))) return Kind::Response;
    return Kind::Invalid;
}

// A wrong type at any level reads the same as a missing field, so the caller can't tell a
// malformed version from none.
std::optional<std::string> meta_version(const ojson& m) {
    auto params = m.find("params");
    if (params == m.end() || !params->is_object()) return std::nullopt;
    auto meta = params->find("_meta");
    if (meta == params->end() || !meta->is_object()) return std::nullopt;
    auto v = meta->find(kMetaVersionKey);
    if (v == meta->end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

ojson result(const ojson& id, ojson value) {
    ojson r = ojson::object();
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    r["result"] = std::move(value);
    return r;
}

ojson error(const ojson& id, int code, std::string message, ojson data) {
    ojson e = ojson::object();
    e["code"] = code;
    e["message"] = std::move(message);
    // Null stands for "no data", and the key is then left out.
    if (!data.is_null()) e["data"] = std::move(data);
    ojson r = ojson::object();
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    r["error"] = std::move(e);
    return r;
}

namespace {

ojson capabilities() { return ojson{{"tools", ojson::object()}}; }
ojson server_info() { return ojson{{"name", "vault-mcp"}, {"version", "1.0.0"}}; }

ojson complete(ojson value, bool stateless) {
    // `value` must be an object, as a string key can't be set on an array or a scalar.
    if (stateless) value["resultType"] = "complete";
    return value;
}

}  // namespace

ojson initialize_result(std::string_view version) {
    ojson r = ojson::object();
    r["protocolVersion"] = std::string(version);
    r["capabilities"] = capabilities();
    r["serverInfo"] = server_info();
    r["instructions"] = std::string(kInstructions);
    return r;
}

ojson discover_result() {
    ojson r = ojson::object();
    r["resultType"] = "complete";
    r["supportedVersions"] = ojson::array({std::string(kStatelessVersion)});
    r["capabilities"] = capabilities();
    r["serverInfo"] = server_info();
    r["instructions"] = std::string(kInstructions);
    return r;
}

std::variant<ojson, PendingCall> handle(const ojson& request, const VaultTools& tools, bool stateless) {
    // Both fields are read unchecked, so the request must already have an id and a string method,
    // as Kind::Request ensures.
    const ojson& id = request["id"];
    const std::string method = request["method"].get<std::string>();
    static const ojson empty_params = ojson::object();
    auto pit = request.find("params");
    // Missing or non-object params read as an empty object; a tools/call then fails on the missing
    // name.
    const ojson& params = pit != request.end() && pit->is_object() ? *pit : empty_params;

    if (method == "ping") return result(id, complete(ojson::object(), stateless));
    if (method == "tools/list") return result(id, complete(tools_list_result(), stateless));
    // Not passed through `complete`: this result carries "resultType" whatever `stateless` says.
    if (method == "server/discover") return result(id, discover_result());
    if (method == "prompts/list") return result(id, complete(ojson{{"prompts", ojson::array()}}, stateless));
    if (method == "resources/list") return result(id, complete(ojson{{"resources", ojson::array()}}, stateless));
    if (method == "resources/templates/list")
        return result(id, complete(ojson{{"resourceTemplates", ojson::array()}}, stateless));
    if (method == "tools/call") {
        auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            return error(id, kInvalidParams, "failed to deserialize parameters: missing field `name`");
        auto args = params.find("arguments");
        // Absent arguments reach `prepare` as null, not as an empty object.
        static const ojson no_args = nullptr;
        auto step = tools.prepare(name->get<std::string>(), args != params.end() ? *args : no_args);
        if (!step) return error(id, step.error().code, step.error().message);
        if (auto* reply = std::get_if<ToolReply>(&*step)) return call_result(id, *reply, stateless);
        // The id is copied, so the pending call doesn't depend on `request` staying alive.
        return PendingCall{id, std::get<BlockingWork>(std::move(*step))};
    }
    return error(id, kMethodNotFound, "Method not found");
}

ojson call_result(const ojson& id, const ToolReply& reply, bool stateless) {
    return result(id, complete(to_json(reply), stateless));
}

}  // namespace vault_mcp::mcp
