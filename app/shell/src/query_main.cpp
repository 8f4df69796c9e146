// The query module's entry, loaded by `lodex` for its `query-sql` mode: DuckDB is loaded only by
// the processes that run queries.
#include "vault_mcp/query.hpp"

extern "C" __attribute__((visibility("default"))) int lodex_query_main(int argc, char** argv) {
    return vault_mcp::query::run_query_child_from_args(argc, argv).value_or(2);
}
