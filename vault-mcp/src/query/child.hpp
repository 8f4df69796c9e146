#pragma once
// Running a query, or a description, in a confined process of its own.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "vault_mcp/query.hpp"

namespace vault_mcp::query {

struct Request {
    enum class Op { Run, Describe };
    Op op = Op::Run;
    std::string sql;                 // Run: the checked statement
    std::vector<Source> sources;     // the tables to load, in order
    std::vector<std::string> files;  // the vault paths of `fds`, one per file
    std::vector<int> fds;            // the files, opened as listed
    std::chrono::milliseconds limit{kTimeLimit};
};

// The child's answer: for Run the result's columns, rows, row_count and truncated; for
// Describe the description's entries. Killed at the call's limits or the server's stop.
// `meanwhile` runs in this process once the child has started.
std::expected<common::ojson, QueryError> in_child(const Request& r, const Limits& limits,
                                                  const std::function<void()>& meanwhile);

}  // namespace vault_mcp::query
