#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

Answer not_available(std::string_view name) {
    return std::unexpected("The command " + std::string(name) + " is not available in this build.");
}

}  // namespace

Answer query_record(Context&, const Invocation&, Args&) { return not_available("query_record"); }
Answer stale_queries(Context&, const Invocation&, Args&) { return not_available("stale_queries"); }
Answer rerun_query(Context&, const Invocation&, Args&) { return not_available("rerun_query"); }

}  // namespace app_core::commands::bodies
