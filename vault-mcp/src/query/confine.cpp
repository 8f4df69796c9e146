/*
 * Restricts the calling thread, through a Landlock ruleset, to reading the files behind the
 * descriptors it is given. The ABI version the kernel reports decides which rights the ruleset
 * handles, and a handled right is denied unless a rule grants it. confine_to builds the ruleset,
 * adds one read rule per descriptor and then enforces it.
 */
#include "confine.hpp"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace vault_mcp::query {

namespace {

// Rights of later kernels than the headers know.
constexpr std::uint64_t kTruncate = 1ull << 14;  // ABI 3
constexpr std::uint64_t kIoctlDev = 1ull << 15;  // ABI 5

// The ruleset's attributes as the latest ABI lays them out; older kernels are given a prefix.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
};

int abi() {
    // Asked of the kernel once and kept; an error, as from a kernel without Landlock, counts as
    // version 0.
    static const int version = [] {
        const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return v < 0 ? 0 : static_cast<int>(v);
    }();
    return version;
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool kernel_confines() { return abi() >= 1; }

bool confine_to(std::span<const int> readable) {
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const int version = abi();
    if (version < 1) return false;
    RulesetAttr attr;
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                             LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                             LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                             LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // A right is added only from the ABI that knows it, because an older kernel refuses a ruleset
    // with unknown bits.
    if (version >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3) attr.handled_access_fs |= kTruncate;
    if (version >= 5) attr.handled_access_fs |= kIoctlDev;
    // Network rights (ABI 4): TCP bind and connect, none of them granted.
    if (version >= 4) attr.handled_access_net = 3;
    // Below ABI 4 just the first 8 bytes are passed, the file rights alone.
    const std::size_t size = version >= 4 ? sizeof attr : sizeof attr.handled_access_fs;
    const Closer ruleset{static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0))};
    if (ruleset.fd < 0) return false;
    for (int fd : readable) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
        rule.parent_fd = fd;
        if (::syscall(SYS_landlock_add_rule, ruleset.fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) return false;
    }
    // Enforced last, once the rules are in. An unprivileged thread may do this only with
    // no_new_privs set, hence the prctl above.
    return ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) == 0;
}

}  // namespace vault_mcp::query
