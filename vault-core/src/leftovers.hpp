#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vault_core::vault {

// The copies our atomic writes leave beside a file when a process of ours ends midway: names of
// our own temporary pattern (common::is_own_temp) in the vault's tracked folders. The snapshot
// walks find them on their way (Snapshots::on_own_temps); this walk is for when none ran.
std::vector<std::string> find_leftovers(const std::filesystem::path& root);

// Removes those of `rels` that are regular files of our pattern in tracked folders, last written
// at least `min_age` ago (a younger one may be a write another process of ours is still making).
// Nothing of any other name is touched. Gives how many were removed.
std::size_t remove_leftovers(const std::filesystem::path& root, const std::vector<std::string>& rels,
                             std::chrono::seconds min_age);

}  // namespace vault_core::vault
