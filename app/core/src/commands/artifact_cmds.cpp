#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

Answer not_available(std::string_view name) {
    return std::unexpected("The command " + std::string(name) + " is not available in this build.");
}

}  // namespace

Answer read_artifact(Context&, const Invocation&, Args&) { return not_available("read_artifact"); }
Answer artifact_meta(Context&, const Invocation&, Args&) { return not_available("artifact_meta"); }
Answer export_artifact(Context&, const Invocation&, Args&) { return not_available("export_artifact"); }
Answer prepare_artifact_capture(Context&, const Invocation&, Args&) { return not_available("prepare_artifact_capture"); }
Answer export_artifact_scene(Context&, const Invocation&, Args&) { return not_available("export_artifact_scene"); }
Answer export_doc(Context&, const Invocation&, Args&) { return not_available("export_doc"); }
Answer exports_of(Context&, const Invocation&, Args&) { return not_available("exports_of"); }

}  // namespace app_core::commands::bodies
