/*
 * Turns a SQL query or a table description into the compact JSON text an agent reads. A query runs
 * first and is then recorded in the shared log; the id from that record goes into the reply, so a
 * cited cell leads back to a logged query. A failure at any step comes back as a ToolReply with
 * its message and the flag set to true.
 */
#include "query_tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vault_mcp/query.hpp"

namespace vault_mcp {

ToolReply query_table_reply(const std::filesystem::path& root, SharedQueryLog* log, const std::string& sql,
                            std::stop_token stop) {
    auto result = query::run(root, sql, {std::move(stop), query::kTimeLimit});
    if (!result) return ToolReply{result.error().message(), true};
    if (!log) return ToolReply{"the query log is not open", true};
    std::expected<QueryRecord, std::error_code> record;
    {
        // The lock covers just the recording, so queries from several tool threads run side by
        // side.
        std::lock_guard lock(log->mu);
        record = log->log.record(sql, *result);
    }
    if (!record) return ToolReply{QueryError::file(record.error()).message(), true};
    // Keys in alphabetical order, as the agent reads them.
    common::ojson reply = common::ojson::object();
    reply["cite"] =
        fmt::format("[value]({}#r<row>c<col>) with 1-based positions in this result", fmt::format("q:{}", record->id));
    reply["columns"] = result->columns;
    // Rows left out for the result's size rather than its row cap: the agent is told how to
    // reach them.
    const std::uint64_t kept = result->rows.size();
    // With 300 rows found, a row cap above that and 120 rows kept, the note appears. When the row
    // cap alone cut the result, kept equals the cap and there is no note.
    if (kept < std::min<std::uint64_t>(result->row_count, kMaxResultRows))
        reply["note"] = fmt::format(
            "only the first {} of {} rows are shown: a result is limited to {} KB; select fewer or shorter "
            "columns, or page with LIMIT and OFFSET",
            kept, result->row_count, kMaxResultBytes / 1024);
    reply["query_id"] = record->id;
    reply["row_count"] = result->row_count;
    common::ojson rows = common::ojson::array();
    // The cells are moved out, so result->rows holds nothing useful after this loop.
    for (auto& row : result->rows) rows.push_back(common::ojson(std::move(row)));
    reply["rows"] = std::move(rows);
    common::ojson sources = common::ojson::array();
    for (const auto& s : result->sources) sources.push_back(s.path);
    reply["sources"] = std::move(sources);
    reply["truncated"] = result->truncated;
    return ToolReply{common::dump_compact(reply), false};
}

ToolReply describe_table_reply(const std::filesystem::path& root, const std::optional<std::string>& table,
                               std::stop_token stop) {
    auto described = query::describe(root, table, {std::move(stop), query::kTimeLimit});
    if (!described) return ToolReply{described.error().message(), true};
    return ToolReply{common::dump_compact(*described), false};
}

}  // namespace vault_mcp
