// The query log, as the agent could have written it: opened for the next id, records looked up
// by id (through the index of line offsets), stale citations checked, then pruned and looked up
// again.
#include <cstdint>
#include <fstream>
#include <string_view>

#include "test_support/temp_dir.hpp"
#include "vault_mcp/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    static test_support::TempDir dir;
    const auto root = dir.path();
    std::filesystem::create_directories(root / ".vault");
    const auto path = vault_mcp::log::log_path(root);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)vault_mcp::QueryLog::open(root).next();
    for (const char* id : {"Q1", "Q2", "Q3", "Q10"})
        if (auto r = vault_mcp::log::find(root, id)) (void)vault_mcp::to_json(*r);
    (void)vault_mcp::log::stale(root, "q:Q1 q:Q2 data-query=\"Q3\"");
    (void)vault_mcp::log::prune(root, "2026-06", {"Q2"});
    for (const char* id : {"Q1", "Q2", "Q3"}) (void)vault_mcp::log::find(root, id);
    return 0;
}
