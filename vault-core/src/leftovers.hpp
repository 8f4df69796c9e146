#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>

namespace vault_core::vault {

// Removes the copies our atomic writes leave beside a file when a process of ours ends midway:
// regular files whose names are of our own temporary pattern (common::is_own_temp), in the
// vault's tracked folders, last written at least `min_age` ago (a younger one may be a write
// another process of ours is still making). Nothing of any other name is touched. Gives how
// many were removed.
std::size_t remove_leftovers(const std::filesystem::path& root, std::chrono::seconds min_age);

}  // namespace vault_core::vault
