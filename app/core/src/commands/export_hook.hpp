#pragma once
#include <functional>

namespace app_core::commands {

// For tests: runs in `export_doc` after the rendering and before the write, so a test can open
// another vault at exactly that moment. Empty by default.
void set_export_render_hook(std::function<void()> hook);

}  // namespace app_core::commands
