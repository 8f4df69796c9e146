#pragma once
// The index as kept on disk beside the snapshot store, so that opening an unchanged vault reads
// no file: each entry with the metadata its file had when it was read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "snapshot_cache.hpp"
#include "vault_core/index.hpp"

namespace vault_core::index_cache {

// The entries in `file`, or nothing when it is missing or doubtful in any way: another version,
// another store or folder, a wrong checksum, a truncated or malformed record, a path twice.
// Reads at most a bounded amount, whatever the file holds.
std::optional<std::vector<index::Entry>> load(const std::filesystem::path& file,
                                              const snapshot_cache::Identity& expect);

// Writes the settled entries (`skipped` counts the others) to a sibling and renames it into
// place; false when anything failed. The entries loaded again count as settled.
bool save(const std::filesystem::path& file, const snapshot_cache::Identity& identity, const index::Index::Map& entries,
          std::size_t& skipped);

}  // namespace vault_core::index_cache
