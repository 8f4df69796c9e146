#pragma once
// The bodies of the query_table and describe_table tools, run on the blocking pool.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "vault_mcp/tools.hpp"

namespace vault_mcp {

// Runs the query, logs it and answers with its result and the citation form for it.
ToolReply query_table_reply(const std::filesystem::path& root, SharedQueryLog* log, const std::string& sql,
                            std::stop_token stop);

ToolReply describe_table_reply(const std::filesystem::path& root, const std::optional<std::string>& table,
                               std::stop_token stop);

}  // namespace vault_mcp
