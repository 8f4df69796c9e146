/*
 * Writes start-up timings to standard error, each as an offset from one start time taken during
 * static initialization.
 */
#include "trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app_shell::trace {
namespace {
const double process_start = now_ms();
}

bool enabled() {
    // Read once, on the first call; later changes to the variable have no effect.
    static const bool on = [] {
        const char* v = std::getenv("TARNWICK_DEBUG");
        return v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void mark(std::string_view what, double epoch_ms) {
    if (!enabled()) return;
    // The precision bounds the print, since a string_view need not end in NUL.
    std::fprintf(stderr, "shell: %.*s %.1f ms after start (epoch %.1f)\n", static_cast<int>(what.size()), what.data(),
                 epoch_ms - process_start, epoch_ms);
}

void mark(std::string_view what) { mark(what, now_ms()); }

}  // namespace app_shell::trace
