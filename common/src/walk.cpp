/*
 * Walks a folder tree depth-first on the calling thread, handing a folder to the visitor before
 * its contents. Each folder is listed in full and sorted, then its entries are looked up from its
 * descriptor. The visitor's answer steers the walk: Prune skips one folder's contents, while Stop
 * unwinds every level. Only a root that can't be opened is reported as an error.
 */
#include "common/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "stat_entry.hpp"

namespace common {
namespace {

using detail::ns;
using detail::type_of;

// Reads one folder through its descriptor; names sorted bytewise.
bool list_dir(int dfd, std::vector<std::string>& names) {
    // `closedir` also closes the descriptor given to `fdopendir`, and the caller still needs `dfd`
    // for its lookups, so the stream gets a duplicate.
    int fd = ::dup(dfd);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

// Returns false only after a Stop; an unreadable folder returns true, so its siblings are still
// visited. Each level holds its descriptor until its subtree is done.
bool walk_dir(int dfd, const std::filesystem::path& root, const std::string& rel_prefix,
              const std::function<WalkAction(const WalkEntry&)>& visit) {
    std::vector<std::string> names;
    if (!list_dir(dfd, names)) return true;
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        WalkEntry e;
        e.root = &root;
        e.rel = rel_prefix.empty() ? name : rel_prefix + "/" + name;
        e.type = type_of(st.st_mode);
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.mtime_ns = ns(st.st_mtim);
        e.ctime_ns = ns(st.st_ctim);
        e.inode = st.st_ino;
        WalkAction a = visit(e);
        if (a == WalkAction::Stop) return false;
        if (e.type != WalkEntry::Type::Dir || a == WalkAction::Prune) continue;
        // O_NOFOLLOW: a folder swapped for a link between stat and open is not entered.
        int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        const bool go_on = walk_dir(sub, root, e.rel, visit);
        ::close(sub);
        if (!go_on) return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> walk(const std::filesystem::path& root,
                                      const std::function<WalkAction(const WalkEntry&)>& visit) {
    // Without O_NOFOLLOW the root itself may be a link; links below it are visited but not
    // entered.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(root.string() + ": " + std::strerror(errno));
    (void)walk_dir(fd, root, "", visit);
    ::close(fd);
    return {};
}

}  // namespace common
