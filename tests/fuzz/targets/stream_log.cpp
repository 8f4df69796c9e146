// Lines of the Stream's month logs.
#include <cstdint>
#include <string_view>

#include "app_core/stream.hpp"

// Parses each line as a log entry and turns those that parse back into JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (auto entry = app_core::parse_entry(text.substr(0, nl))) (void)app_core::to_json(*entry);
        // Needed for an unterminated last line, since npos + 1 wraps to 0.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return 0;
}
