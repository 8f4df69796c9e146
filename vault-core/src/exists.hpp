#pragma once
// Whether something is at a path, in the two senses the vault's writes need.
#include <sys/stat.h>

#include <filesystem>

namespace vault_core::vault {

// Anything at the path, a dangling link included: the link itself is looked at.
inline bool lexists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Something the path leads to, links followed: a dangling link counts as nothing.
inline bool exists_following(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace vault_core::vault
