// The snapshot store's stat cache file, as read back by a new process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "snapshot_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    const int fd = ::memfd_create("stat-cache", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0) {
        // The identity the saved inputs were made with, so that they reach the records.
        const vault_core::snapshot_cache::Identity id{1, 2, "/v"};
        (void)vault_core::snapshot_cache::load_fd(fd, id);
    }
    ::close(fd);
    return 0;
}
