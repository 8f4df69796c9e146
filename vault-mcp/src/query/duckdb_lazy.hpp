#pragma once

namespace vault_mcp::query {

// Loads DuckDB now; otherwise the first database opened loads it. A process about to fork a copy
// of itself that will query loads it first: loading a library in the copy of a process with
// threads may wait forever on a lock that another thread held at the fork.
void load_duckdb();

}  // namespace vault_mcp::query
