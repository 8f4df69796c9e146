#pragma once
// The kernel's side of a query's confinement: Landlock rules for the process that runs it.
#include <span>

namespace vault_mcp::query {

// Whether the kernel confines file access (Landlock); without it a query still runs, held by
// the database's own lockdown only.
bool kernel_confines();

// From here on this thread, and every thread and process it starts, may only read the files
// open as `readable` (and nothing at all when it is empty): no other file is opened, listed,
// written, made or executed. Also sets no_new_privs. False when the kernel can't confine.
bool confine_to(std::span<const int> readable);

}  // namespace vault_mcp::query
