#pragma once
// What both walks read from a stat result.
#include <sys/stat.h>

#include <cstdint>

#include "common/walk.hpp"

namespace common::detail {

inline std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline WalkEntry::Type type_of(mode_t m) {
    if (S_ISREG(m)) return WalkEntry::Type::File;
    if (S_ISDIR(m)) return WalkEntry::Type::Dir;
    if (S_ISLNK(m)) return WalkEntry::Type::Symlink;
    return WalkEntry::Type::Other;
}

}  // namespace common::detail
