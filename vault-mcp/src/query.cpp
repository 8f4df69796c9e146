/*
 * Turns sources and query results into JSON, reads sources back, and builds the query errors and
 * the marks for cut text. `to_json` and `source_from_json` mirror each other: optional fields are
 * left out on writing and keep their defaults when absent on reading, so a source survives the
 * trip to the query's child process.
 */
#include "vault_mcp/query.hpp"

#include <fmt/format.h>

#include "common/fs.hpp"

namespace vault_mcp {

std::string cut_mark(std::uint64_t whole_bytes) { return fmt::format("… [cut: {} bytes in all]", whole_bytes); }
std::string cut_mark() { return "… [cut]"; }

common::ojson to_json(const Source& s) {
    common::ojson j = common::ojson::object();
    j["table"] = s.table;
    j["path"] = s.path;
    j["hash"] = s.hash;
    if (s.sheet) j["sheet"] = *s.sheet;
    if (s.cells) j["cells"] = true;
    return j;
}

std::expected<Source, std::string> source_from_json(const common::ojson& j) {
    if (!j.is_object()) return std::unexpected(std::string("a source must be an object"));
    Source s;
    // Fields are checked in this order and the first bad one is reported: with `path` and `hash`
    // both missing, the error names `path`.
    for (auto [key, field] : {std::pair{"table", &s.table}, std::pair{"path", &s.path}, std::pair{"hash", &s.hash}}) {
        auto it = j.find(key);
        if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
        if (!it->is_string()) return std::unexpected(std::string("field `") + key + "` must be a string");
        *field = it->get<std::string>();
    }
    // A null sheet counts as absent, whereas a null `cells` below is an error.
    if (auto it = j.find("sheet"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string("field `sheet` must be a string"));
        s.sheet = it->get<std::string>();
    }
    if (auto it = j.find("cells"); it != j.end()) {
        if (!it->is_boolean()) return std::unexpected(std::string("field `cells` must be a boolean"));
        s.cells = it->get<bool>();
    }
    return s;
}

common::ojson to_json(const QueryResult& r) {
    common::ojson j = common::ojson::object();
    j["columns"] = r.columns;
    j["rows"] = r.rows;
    // Taken from the result as it stands, not counted from `rows`.
    j["row_count"] = r.row_count;
    j["truncated"] = r.truncated;
    common::ojson sources = common::ojson::array();
    for (const auto& s : r.sources) sources.push_back(to_json(s));
    j["sources"] = std::move(sources);
    return j;
}

QueryError QueryError::message(std::string text) { return QueryError(Kind::Message, std::move(text)); }
QueryError QueryError::database(std::string text) { return QueryError(Kind::Database, std::move(text)); }
QueryError QueryError::file(const std::error_code& ec) { return file(common::error_text(ec)); }
// The prefix is added here, so `cause` must come without it. The child process strips "io: "
// before sending a file error, because the parent rebuilds it through this function and would
// otherwise get "io: io: ".
QueryError QueryError::file(std::string cause) { return QueryError(Kind::File, "io: " + cause); }

// Takes the place of a file's table entries in a description, so one bad file doesn't fail the
// others.
common::json unreadable_workbook(std::string_view message, std::string_view path) {
    return common::json{{"error", std::string(message)}, {"path", std::string(path)}};
}

}  // namespace vault_mcp
