#pragma once
#include <string_view>

// Start-up timings on standard error when TARNWICK_DEBUG is set (and not "0").
namespace app_shell::trace {

bool enabled();
// Milliseconds since the Unix epoch.
double now_ms();
// "shell: <what> <n> ms after start (epoch <ms>)"
void mark(std::string_view what, double epoch_ms);
void mark(std::string_view what);

}  // namespace app_shell::trace
