/*
 * Finds and deletes temporary files left under a vault root. find_leftovers walks the tree and
 * returns relative paths; remove_leftovers takes such a list later and checks every entry again,
 * first by name and folder, then by looking at the file through a descriptor of its parent.
 * Nothing is kept between the two calls.
 */
#include "leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/walk.hpp"
#include "vault_core/layout.hpp"

namespace vault_core::vault {
namespace {

std::string_view last_name(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string_view parent_of(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// Compares whole components: "a/.git/b" matches, "a/.gitignore" does not. For the last component
// slash is npos, so substr takes all that remains.
bool has_git_component(std::string_view rel) {
    for (;;) {
        auto slash = rel.find('/');
        if (rel.substr(0, slash) == ".git") return true;
        if (slash == std::string_view::npos) return false;
        rel.remove_prefix(slash + 1);
    }
}

std::int64_t to_ns(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::vector<std::string> find_leftovers(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // Own temporaries pass by name even if is_tracked refuses them. Tracked entries pass too, so
    // visit has to test the name again.
    auto keep = [](std::string_view rel) {
        return !has_git_component(rel) && (common::is_own_temp(last_name(rel)) || layout::is_tracked(rel));
    };
    auto visit = [&](const common::WalkEntry& e) {
        if (common::is_own_temp(last_name(e.rel))) out.push_back(e.rel);
        return common::WalkAction::Continue;
    };
    (void)common::walk_parallel(root, 0, keep, visit, [](const common::WalkEntry&) {});
    return out;
}

std::size_t remove_leftovers(const std::filesystem::path& root, const std::vector<std::string>& rels,
                             std::chrono::seconds min_age) {
    if (rels.empty()) return 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With a min_age of 60 s, a file written 59 s ago lies after this point and stays; one written
    // exactly 60 s ago goes.
    const std::int64_t before = to_ns(now) - std::chrono::nanoseconds(min_age).count();
    auto base = common::nofollow::open_root(root);
    if (!base) return 0;
    std::size_t removed = 0;
    for (const auto& rel : rels) {
        auto parent = parent_of(rel);
        // An empty parent means the file lies in the root itself, where there is no folder name to
        // test.
        if (!common::is_own_temp(last_name(rel)) || has_git_component(rel) ||
            (!parent.empty() && !layout::is_tracked(parent)))
            continue;
        // Through the folder's own descriptor: a folder swapped for a link since the walk is
        // never followed out of the vault.
        auto dir = common::nofollow::open_parent(base->get(), rel, false);
        if (!dir) continue;
        struct stat st {};
        // Without following links, a link reports itself as one and fails the regular-file test
        // below, whatever it points to.
        if (::fstatat(dir->dir.get(), dir->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || to_ns(st.st_mtim) > before) continue;
        if (::unlinkat(dir->dir.get(), dir->name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace vault_core::vault
