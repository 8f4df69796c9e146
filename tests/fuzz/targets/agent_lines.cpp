// Lines the agents write: Claude Code's stream-JSON and ACP JSON-RPC with Vibe's session updates.
#include <cstdint>
#include <string_view>

#include "harness/acp.hpp"
#include "harness/claude/parse.hpp"
#include "harness/vibe/session.hpp"

// Splits the input at newlines and offers each line to both parsers; when the ACP one yields a
// notification, its params are parsed as a session update as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        (void)harness::claude::parse_line(line);
        if (auto ev = harness::acp_event_from_line(line))
            if (const auto* n = std::get_if<harness::AcpNotification>(&*ev))
                (void)harness::vibe::parse_update(n->params);
        // Ends the loop after an unterminated last line: npos + 1 wraps to 0, so nothing would be
        // removed and the line would repeat forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return 0;
}
