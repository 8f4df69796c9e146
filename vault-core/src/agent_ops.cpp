#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

bool is_regular(const fs::path& p, struct stat* out = nullptr) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (out) *out = st;
    return true;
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

Result<void> agent_move(const fs::path& root, std::string_view from, std::string_view to) {
    auto src = agent_path(root, from);
    if (!src) return fail(src.error());
    auto dst = agent_path(root, to);
    if (!dst) return fail(dst.error());
    struct stat src_st {};
    if (!is_regular(*src, &src_st)) return fail(Error::unknown_doc(std::string(from)));
    if (extension(from) != extension(to))
        return fail(Error::invalid_note(std::string(to) + " needs the same extension as " + std::string(from) + "."));
    struct stat dst_st {};
    bool onto_itself = false;
    if (::lstat(dst->c_str(), &dst_st) == 0) {
        // A rename that only changes letter case is allowed when both names are one file (a
        // case-insensitive disk); on a case-sensitive one they are two files and nothing moves.
        bool case_only = common::text::iequals(from, to);
        bool same_file = src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino;
        if (!(case_only && same_file)) return fail(Error::invalid_note(std::string(to) + " already exists."));
        onto_itself = true;
    }
    std::error_code ec;
    fs::create_directories(dst->parent_path(), ec);
    if (ec) return fail(Error::io(ec, dst->parent_path()));
    // A file that appears at the destination after the check above is never replaced.
    int moved = onto_itself ? std::rename(src->c_str(), dst->c_str())
                            : ::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL && !onto_itself) {
        // A file system without no-replace renames: link and unlink refuse to replace as well.
        moved = ::link(src->c_str(), dst->c_str());
        if (moved == 0) ::unlink(src->c_str());
    }
    if (moved != 0 && errno == EEXIST) return fail(Error::invalid_note(std::string(to) + " already exists."));
    if (moved != 0) return fail(Error::io(std::error_code(errno, std::generic_category()), *src));
    return {};
}

Result<void> agent_delete(const fs::path& root, std::string_view path) {
    auto p = agent_path(root, path);
    if (!p) return fail(p.error());
    if (!is_regular(*p)) return fail(Error::unknown_doc(std::string(path)));
    if (::unlink(p->c_str()) != 0) return fail(Error::io(std::error_code(errno, std::generic_category()), *p));
    return {};
}

}  // namespace vault_core::vault
