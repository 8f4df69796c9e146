#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

namespace fs = std::filesystem;

namespace {

// The components of a path after splitting on "/", dropping empty and interior "." ones; false
// for an absolute path, a leading "." component or ".." anywhere.
bool plain_components(std::string_view p, std::vector<std::string_view>& out) {
    if (p.empty() || p.front() == '/') return false;
    bool first = true;
    while (!p.empty()) {
        auto slash = p.find('/');
        auto c = p.substr(0, slash);
        p.remove_prefix(slash == std::string_view::npos ? p.size() : slash + 1);
        if (c == "..") return false;
        if (c == ".") {
            if (first) return false;
            continue;
        }
        if (c.empty()) continue;
        out.push_back(c);
        first = false;
    }
    return !out.empty();
}

// The extension of the last component, lower-cased; nothing for ".env" or "notes".
std::optional<std::string> extension(std::string_view raw) {
    std::string norm(raw);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    auto slash = norm.rfind('/');
    std::string_view name =
        slash == std::string::npos ? std::string_view(norm) : std::string_view(norm).substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return common::text::ascii_lower(name.substr(dot + 1));
}

}  // namespace

Result<fs::path> agent_path(const fs::path& root, std::string_view path) {
    std::string norm(path);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    auto lower = common::text::ascii_lower(norm);
    auto refuse = [&] { return fail(Error::invalid_note(norm + " can\u2019t be moved or deleted.")); };
    std::vector<std::string_view> parts;
    if (norm.empty() || !layout::is_tracked(norm) || !layout::is_tracked(lower) || !plain_components(lower, parts))
        return refuse();
    if (parts.front() == "topics" || parts.front() == "exports" || layout::is_conventions_file(lower) ||
        lower == "brand/brand.md")
        return refuse();
    // A repository's own files, at any depth: moving into one could rewrite its history or hooks.
    for (auto part : parts)
        if (part == ".git") return refuse();
    std::error_code ec;
    auto canon = fs::canonical(root, ec);
    if (ec) return fail(Error::io(ec, root));
    auto joined = canon / norm;
    for (fs::path p = joined; p != canon && p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(Error::invalid_note(norm + " is a link, or is behind one."));
    }
    return joined;
}

namespace {

std::string normalised(std::string_view path) {
    std::string norm(path);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    return norm;
}

// The folder holding `rel` below the canonical root, opened without following a link at any
// step, so that a folder swapped for a link after agent_path's checks can't redirect the act.
std::expected<common::nofollow::Parent, std::error_code> parent_of(const fs::path& root, const std::string& rel,
                                                                   bool create) {
    std::error_code ec;
    auto canon = fs::canonical(root, ec);
    if (ec) return std::unexpected(ec);
    auto dir = common::nofollow::open_root(canon);
    if (!dir) return std::unexpected(dir.error());
    return common::nofollow::open_parent(dir->get(), rel, create);
}

// A link on the way is refused as agent_path refuses it; a folder on the way that is missing
// (or is a file) means there is no such document.
Error refusal(const std::error_code& ec, const std::string& rel, std::string_view raw, const fs::path& at) {
    if (ec == common::nofollow::Refusal::link) return Error::invalid_note(rel + " is a link, or is behind one.");
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return Error::unknown_doc(std::string(raw));
    return Error::io(ec, at);
}

std::optional<struct stat> regular_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

}  // namespace

Result<void> agent_move(const fs::path& root, std::string_view from, std::string_view to) {
    auto src = agent_path(root, from);
    if (!src) return fail(src.error());
    auto dst = agent_path(root, to);
    if (!dst) return fail(dst.error());
    const std::string src_rel = normalised(from), dst_rel = normalised(to);
    auto src_dir = parent_of(root, src_rel, false);
    if (!src_dir) return fail(refusal(src_dir.error(), src_rel, from, *src));
    auto src_st = regular_at(src_dir->dir.get(), src_dir->name);
    if (!src_st) return fail(Error::unknown_doc(std::string(from)));
    if (extension(from) != extension(to))
        return fail(Error::invalid_note(std::string(to) + " needs the same extension as " + std::string(from) + "."));
    // The destination's folders are made only once every check has passed.
    auto dst_dir = parent_of(root, dst_rel, true);
    if (!dst_dir) {
        if (dst_dir.error() == common::nofollow::Refusal::link)
            return fail(Error::invalid_note(dst_rel + " is a link, or is behind one."));
        return fail(Error::io(dst_dir.error(), dst->parent_path()));
    }
    const int sd = src_dir->dir.get(), dd = dst_dir->dir.get();
    const char* sn = src_dir->name.c_str();
    const char* dn = dst_dir->name.c_str();
    struct stat dst_st {};
    bool onto_itself = false;
    if (::fstatat(dd, dn, &dst_st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A rename that only changes letter case is allowed when both names are one file (a
        // case-insensitive disk); on a case-sensitive one they are two files and nothing moves.
        bool case_only = common::text::iequals(from, to);
        bool same_file = src_st->st_dev == dst_st.st_dev && src_st->st_ino == dst_st.st_ino;
        if (!(case_only && same_file)) return fail(Error::invalid_note(std::string(to) + " already exists."));
        onto_itself = true;
    }
    // A file that appears at the destination after the check above is never replaced.
    int moved = ::renameat2(sd, sn, dd, dn, onto_itself ? 0 : RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL && !onto_itself) {
        // A file system without no-replace renames: link and unlink refuse to replace as well.
        moved = ::linkat(sd, sn, dd, dn, 0);
        if (moved == 0) ::unlinkat(sd, sn, 0);
    }
    if (moved != 0 && errno == EEXIST) return fail(Error::invalid_note(std::string(to) + " already exists."));
    if (moved != 0) return fail(Error::io(std::error_code(errno, std::generic_category()), *src));
    return {};
}

Result<void> agent_delete(const fs::path& root, std::string_view path) {
    auto p = agent_path(root, path);
    if (!p) return fail(p.error());
    const std::string rel = normalised(path);
    auto dir = parent_of(root, rel, false);
    if (!dir) return fail(refusal(dir.error(), rel, path, *p));
    if (!regular_at(dir->dir.get(), dir->name)) return fail(Error::unknown_doc(std::string(path)));
    // Only the name in the folder opened above goes: a link put there since is removed as a
    // name, never followed.
    if (::unlinkat(dir->dir.get(), dir->name.c_str(), 0) != 0)
        return fail(Error::io(std::error_code(errno, std::generic_category()), *p));
    return {};
}

}  // namespace vault_core::vault
