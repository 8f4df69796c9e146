#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

Answer not_available(std::string_view name) {
    return std::unexpected("The command " + std::string(name) + " is not available in this build.");
}

}  // namespace

Answer read_doc(Context&, const Invocation&, Args&) { return not_available("read_doc"); }
Answer open_doc(Context&, const Invocation&, Args&) { return not_available("open_doc"); }
Answer create_page(Context&, const Invocation&, Args&) { return not_available("create_page"); }
Answer link_page(Context&, const Invocation&, Args&) { return not_available("link_page"); }
Answer unlink_source(Context&, const Invocation&, Args&) { return not_available("unlink_source"); }
Answer delete_file(Context&, const Invocation&, Args&) { return not_available("delete_file"); }
Answer add_attachment(Context&, const Invocation&, Args&) { return not_available("add_attachment"); }

}  // namespace app_core::commands::bodies
