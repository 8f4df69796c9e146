#pragma once
// The latest event time of each path, kept beside the snapshot store with the metadata the
// event log had when it was read: an unchanged log is not parsed again.
#include <filesystem>
#include <optional>

#include "snapshot_cache.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::last_events_cache {

// load_last_events(log), from the cache when the log is unchanged since the cache was made;
// the cache is written anew otherwise.
vault::LastEvents load(const events::EventLog& log, const std::filesystem::path& cache_file);

}  // namespace vault_core::last_events_cache
