#pragma once
// Turning a worksheet's range into a table of a DuckDB connection.
#include <duckdb.h>

#include <expected>
#include <string>
#include <string_view>

#include "vault_mcp/sheets.hpp"

namespace vault_mcp::sheets {

// The header table (`cells` false: columns named from a detected header row) or the cell-grid
// table (`cells` true: every cell under its column letter). Fails only with DuckDB's error text.
std::expected<void, std::string> load(duckdb_connection connection, std::string_view table, const Range& range,
                                      bool cells);

// The 0-based index within the range of the header row, or -1 when there is none.
long header_row(const Range& range);

}  // namespace vault_mcp::sheets
