#include "bodies.hpp"

namespace app_core::commands::bodies {

namespace {

Answer not_available(std::string_view name) {
    return std::unexpected("The command " + std::string(name) + " is not available in this build.");
}

}  // namespace

Answer set_up_brand(Context&, const Invocation&, Args&) { return not_available("set_up_brand"); }
Answer brand_templates(Context&, const Invocation&, Args&) { return not_available("brand_templates"); }
Answer installed_fonts(Context&, const Invocation&, Args&) { return not_available("installed_fonts"); }
Answer get_settings(Context&, const Invocation&, Args&) { return not_available("get_settings"); }
Answer set_pixabay_api_key(Context&, const Invocation&, Args&) { return not_available("set_pixabay_api_key"); }
Answer open_url(Context&, const Invocation&, Args&) { return not_available("open_url"); }

}  // namespace app_core::commands::bodies
