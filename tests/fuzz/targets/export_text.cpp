// A deliverable's body as the document exports prepare it (citations flattened, kpi and callout
// blocks rewritten), and the same bytes read as lines of the export log.
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "vault_mcp/exports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto flat = vault_mcp::exports::flatten_citations(text);
    (void)vault_mcp::exports::rewrite_blocks(flat.text);
    (void)vault_mcp::exports::link_end(text);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (auto j = common::parse_ordered(text.substr(0, nl)))
            if (auto l = vault_mcp::exports::logged_from_json(*j)) (void)vault_mcp::exports::to_json(*l);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return 0;
}
