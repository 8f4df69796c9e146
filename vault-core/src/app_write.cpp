/*
 * Writes and deletes single files in the vault and records each change as a snapshot commit and a
 * logged event. The narrower entry points check the kind of path they accept, then hand over to
 * app_write. That one takes the vault lock, takes in outside changes, refuses links, changes the
 * file, commits, refreshes the index and appends the event. The order matters, because the event
 * carries both the commit's id and the document id found in the refreshed index. While a turn is
 * open the sync is skipped and the write is noted in open_turn instead.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "exists.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/path_lock.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::vault {

namespace fs = std::filesystem;
using events::Actor;
using events::Event;
using events::Op;

namespace {

// 25 × 1024 × 1024 bytes; a file of exactly this size still passes.
constexpr std::size_t kAttachmentLimit = 26'214'400;

bool plain_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Every component normal: no root, no ".", no "..", no empty component.
bool normal_components(std::string_view p) {
    if (p.empty() || p.front() == '/') return false;
    // A trailing slash fails too: "a/" leaves an empty rest after "a", which the next round reads
    // as an empty component.
    while (true) {
        auto slash = p.find('/');
        auto c = p.substr(0, slash);
        if (c.empty() || c == "." || c == "..") return false;
        if (slash == std::string_view::npos) return true;
        p.remove_prefix(slash + 1);
    }
}

}  // namespace

// With bytes the file is written, without them it is deleted. When `unchanged` is set, its refusal
// comes back as a conflict. An error from the steps after the file change doesn't undo that
// change.
Result<Event> Vault::app_write(const std::string& rel, const std::optional<std::string>& bytes, Actor actor, Op op,
                               const common::StillCheck& unchanged) {
    // Callers build their paths, but a path that could leave the vault is never written.
    // The app's own folder is never written for the user, and a name that isn't UTF-8 could
    // not be logged or shown.
    if (!common::utf8::valid(rel)) return fail(Error::unknown_doc(common::utf8::lossy(rel)));
    if (!normal_components(rel) || !layout::is_tracked(rel)) return fail(Error::unknown_doc(rel));
    // Markdown that isn't UTF-8 would drop out of the index, so it could never be read back.
    if (bytes && rel.ends_with(".md") && !common::utf8::valid(*bytes))
        return fail(Error::invalid_note(rel + " would not be valid UTF-8 text, so it was not written."));
    // Stays in scope until the return, so the sync, the file change, its commit and its event all
    // happen under one lock.
    auto lock = lock_vault(root);
    if (!open_turn)
        if (auto r = sync_external(); !r) return fail(r.error());
    // The file and every folder on the way up to the root must not be a link.
    for (fs::path p = root / rel; p != root && p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
        // A component that doesn't exist yet fails lstat and is passed over, since a new file may
        // need new folders.
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(Error::invalid_note(rel + " is a link, or is behind one, so the app won\u2019t write to it."));
    }
    auto file = root / rel;
    if (bytes) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail(Error::io(ec, file.parent_path()));
        // An error here is a failed write; a false value means the write was turned down by
        // `unchanged`.
        auto w = common::atomic_write_if(file, *bytes, unchanged);
        if (!w) return fail(Error::io(w.error(), file));
        if (!*w) return fail(Error::conflict(rel));
    } else if (unchanged && !unchanged(file)) {
        return fail(Error::conflict(rel));
    } else if (::unlink(file.c_str()) != 0) {
        // A file that is already gone also ends here, as an I/O error.
        return fail(Error::io(std::error_code(errno, std::generic_category()), file));
    }
    // Keeps the hash of what was written, or nothing for a delete; a later write to the same path
    // replaces the entry.
    if (open_turn) {
        if (bytes) {
            auto h = Snapshots::hash(*bytes);
            if (!h) return fail(h.error());
            open_turn->app_writes[rel] = *h;
        } else {
            open_turn->app_writes[rel] = std::nullopt;
        }
    }
    auto tree = snapshots.worktree_tree();
    if (!tree) return fail(tree.error());
    auto commit = snapshots.commit(*tree, "app: " + std::string(events::op_debug(op)) + " " + rel);
    if (!commit) return fail(commit.error());
    // The refresh must come before the lookup, so that the event carries the id as it stands after
    // the change. A path the index doesn't hold gives an event without an id.
    index.refresh(root, rel);
    std::optional<std::string> id;
    if (auto e = index.by_path(rel)) id = e->id;
    Event ev{events::now(), std::move(actor), op, std::nullopt, rel, id, commit->hex()};
    if (auto r = append_events({ev}); !r) return fail(r.error());
    return ev;
}

// Splits the name at its last dot and allows lower-case letters, digits and hyphens on either
// side, so "a.b.png" is refused for the dot left in its stem. Returns the path used, which may
// differ from the name asked for.
Result<std::string> Vault::add_attachment(std::string_view name, const std::string& bytes, Actor actor) {
    auto dot = name.rfind('.');
    auto bad = [&] { return fail(Error::unknown_doc("attachments/" + std::string(name))); };
    if (dot == std::string_view::npos) return bad();
    auto stem = name.substr(0, dot), ext = name.substr(dot + 1);
    if (stem.empty() || ext.empty()) return bad();
    for (char c : stem)
        if (!plain_name_char(c)) return bad();
    for (char c : ext)
        if (!plain_name_char(c)) return bad();
    if (bytes.size() > kAttachmentLimit) return fail(Error::invalid_note("A file can be at most 25 MB."));
    std::string rel = "attachments/" + std::string(name);
    // When "photo.png" is taken, "photo-2.png" is tried next, then "photo-3.png".
    for (unsigned n = 2; exists_following(root / rel); ++n)
        rel = "attachments/" + std::string(stem) + "-" + std::to_string(n) + "." + std::string(ext);
    if (auto r = app_write(rel, bytes, std::move(actor), Op::Create); !r) return fail(r.error());
    return rel;
}

// Accepts two fixed paths, and only while nothing is there, which is why the event is a Create.
Result<void> Vault::write_brand(const std::string& rel, const std::string& bytes, Actor actor) {
    if ((rel != "brand/brand.md" && rel != "brand/logo.png") || lexists(root / rel))
        return fail(Error::unknown_doc(rel));
    std::error_code ec;
    fs::create_directories(root / "brand", ec);
    if (ec) return fail(Error::io(ec, root / "brand"));
    if (auto r = app_write(rel, bytes, std::move(actor), Op::Create); !r) return fail(r.error());
    return {};
}

// An export sits directly in exports/, without a leading dot, and its extension must be in lower
// case: "exports/a.PDF" is refused. An existing file may be replaced, which is logged as a Modify.
Result<void> Vault::write_export(const std::string& rel, const std::string& bytes, Actor actor) {
    std::string_view name = rel;
    bool ok = name.starts_with("exports/");
    if (ok) {
        name.remove_prefix(8);
        auto dot = name.rfind('.');
        auto ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        ok = !name.empty() && name.find('/') == std::string_view::npos && name.front() != '.' &&
             (ext == "pdf" || ext == "docx" || ext == "pptx" || ext == "xlsx");
    }
    if (!ok) return fail(Error::unknown_doc(rel));
    std::error_code ec;
    fs::create_directories(root / "exports", ec);
    if (ec) return fail(Error::io(ec, root / "exports"));
    Op op = exists_following(root / rel) ? Op::Modify : Op::Create;
    if (auto r = app_write(rel, bytes, std::move(actor), op); !r) return fail(r.error());
    return {};
}

// The rules are checked on the lower-cased path as well, so "Topics/a.md" is refused like
// "topics/a.md". stat follows links, so a link to a regular file passes here and is refused by
// app_write's own link check.
Result<void> Vault::delete_file(const std::string& rel, Actor actor) {
    auto lower = common::text::ascii_lower(rel);
    struct stat st {};
    bool ok = layout::is_tracked(rel) && layout::is_tracked(lower) && lower != "topics" &&
              !lower.starts_with("topics/") && !layout::is_conventions_file(lower) && normal_components(lower) &&
              ::stat((root / rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) return fail(Error::unknown_doc(rel));
    if (auto r = app_write(rel, std::nullopt, std::move(actor), Op::Delete); !r) return fail(r.error());
    return {};
}

}  // namespace vault_core::vault
