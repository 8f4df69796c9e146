#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

Answer not_available(std::string_view name) {
    return std::unexpected("The command " + std::string(name) + " is not available in this build.");
}

}  // namespace

Answer sign_in(Context&, const Invocation&, Args&) { return not_available("sign_in"); }
Answer cancel_sign_in(Context&, const Invocation&, Args&) { return not_available("cancel_sign_in"); }
Answer vibe_openrouter(Context&, const Invocation&, Args&) { return not_available("vibe_openrouter"); }
Answer vibe_local(Context&, const Invocation&, Args&) { return not_available("vibe_local"); }

}  // namespace app_core::commands::bodies
