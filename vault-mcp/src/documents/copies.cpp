// Derived copies under .vault/derived/: when a copy is fresh, converting once per document,
// writing and reading copies, and removing the copies of documents that are gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "common/walk.hpp"
#include "documents/internal.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/index.hpp"
#include "vault_fs.hpp"

namespace vault_mcp::documents {

namespace {

namespace fs = std::filesystem;
using vault_core::doc::Doc;

constexpr auto kDeadline = std::chrono::seconds(600);
// A copy that holds a failed conversion is reused only this long; then the document is
// converted again, so a passing failure does not become its content for good.
constexpr auto kRetryFailedAfter = std::chrono::seconds(30);

std::string errno_text(int e) { return common::error_text(std::error_code(e, std::generic_category())); }

// A derived copy larger than this is taken for damage and made again: a copy holds at most what a
// conversion prints, with its markup, so a larger file there was not written by this version (or
// not by the app at all).
constexpr std::uint64_t kCopyCap = 2 * kConverterOutput;

using common::nofollow::Fd;

std::string copy_rel(const std::string& vault_path) { return ".vault/derived/" + vault_path + ".md"; }

Stamp stamp_of(const struct stat& st) {
    Stamp s;
    s.size = std::to_string(static_cast<std::uint64_t>(st.st_size));
    if (st.st_mtim.tv_sec >= 0)
        s.modified = std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    return s;
}

bool is_failed(const Converted& c) { return c.converter.empty(); }

struct Copy {
    Doc doc;
    std::chrono::system_clock::time_point written;
};

// The copy, parsed; nothing when it is missing, unreadable, not a regular file or behind a link.
std::optional<Copy> read_copy(int root, const std::string& vault_path) {
    auto fd = common::nofollow::open_regular(root, copy_rel(vault_path));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Too large a copy is not read at all; the cap on reading covers one that grows meanwhile.
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kCopyCap) return std::nullopt;
    auto text = common::nofollow::read_all(fd->get(), kCopyCap);
    if (!text) return std::nullopt;
    auto doc = Doc::parse(*text);
    if (!doc) return std::nullopt;
    auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return Copy{std::move(*doc), written};
}

bool written_within(const Copy& copy, std::chrono::seconds span) {
    return std::chrono::system_clock::now() - copy.written < span;
}

std::expected<void, std::string> write_copy(int root, const std::string& vault_path, const Stamp& st,
                                            const std::string& hash, const Converted& c) {
    std::string body;
    for (std::size_t i = 0; i < c.parts.size(); ++i)
        body += "<!-- " + c.unit + " " + std::to_string(i + 1) + " -->\n" + c.parts[i] + "\n\n";
    Doc doc;
    doc.body = std::move(body);
    doc.set_str("source", vault_path);
    doc.set_str("hash", hash);
    doc.set_str("size", st.size);
    doc.set_str("modified", st.modified);
    doc.set_str("converter", c.converter);
    doc.set_str("unit", c.unit);
    doc.set_str("parts", std::to_string(c.parts.size()));
    doc.set_list("warnings", c.warnings);
    auto text = doc.render();
    if (!text) return std::unexpected(text.error().message());

    // The copy's folder is made and opened one step at a time without following a link, and
    // the copy is written and renamed inside that descriptor: a folder swapped for a link
    // between a check and the write can't send it elsewhere.
    auto folder = common::nofollow::open_parent(root, copy_rel(vault_path), true);
    if (!folder) {
        if (folder.error() == common::nofollow::Refusal::link)
            return std::unexpected("the folder of its derived copy is a link");
        return std::unexpected(common::error_text(folder.error()));
    }
    const int dir = folder->dir.get();
    const std::string tmp = folder->name + ".tmp";
    ::unlinkat(dir, tmp.c_str(), 0);
    Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(errno_text(errno));
    auto fail = [&](int e) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(errno_text(e));
    };
    if (!common::write_all(fd.get(), *text)) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::renameat(dir, tmp.c_str(), dir, folder->name.c_str()) != 0) return fail(errno);
    return {};
}

std::expected<Converted, std::string> rebuild(const fs::path& root, int root_fd, const std::string& vault_path,
                                              int file, const Stamp& st, std::optional<Copy> old,
                                              const std::optional<fs::path>& exe, const Limits& limits,
                                              const file_hash::Deadline& deadline) {
    auto named = [&](const std::string& e) { return std::unexpected(vault_path + ": " + e); };
    // Read in pieces, never whole, and remembered by the file's identity: an unchanged document
    // is not read again, however large.
    // A file larger than the converter's memory can't be converted: there is no conversion to
    // reuse, so it is not read for one.
    struct stat fst {};
    if (::fstat(file, &fst) != 0) return named(errno_text(errno));
    auto hashed = static_cast<std::uint64_t>(fst.st_size) > kConverterMemory
                      ? std::expected<std::string, std::error_code>(std::string())
                      : file_hash::blob(file, deadline);
    if (!hashed && (hashed.error() == std::errc::timed_out || hashed.error() == std::errc::operation_canceled))
        return std::unexpected(gave_up(vault_path, hashed.error(), limits));
    // A file that changed size while it was read has no hash this time.
    if (!hashed && hashed.error() != std::errc::resource_unavailable_try_again)
        return named(common::error_text(hashed.error()));
    const std::optional<std::string> hash = hashed ? std::move(*hashed) : std::string();

    std::optional<Converted> conversion;
    if (old && !hash->empty() && old->doc.get_str("hash") == *hash) {
        Converted kept = parse(old->doc);
        if (!is_failed(kept)) conversion = std::move(kept);
    }
    if (!conversion) {
        if (auto over = deadline.passed()) return std::unexpected(gave_up(vault_path, over, limits));
        if (exe) {
            // The child runs in the vault's root and opens the path below it without links, for
            // no longer than the call has left.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - std::chrono::steady_clock::now());
            auto child =
                convert_in_child(*exe, vault_path, std::clamp<std::chrono::milliseconds>(left, {}, kDeadline), root);
            // A conversion the call cut short is no failure of the document: no copy keeps it.
            if (auto over = deadline.passed()) return std::unexpected(gave_up(vault_path, over, limits));
            if (!child && child.error().starts_with("the converter didn't start")) return named(child.error());
            conversion = child ? std::move(*child) : Converted{"page", {}, "", {child.error()}};
        } else {
            conversion = convert_file(common::nofollow::fd_path(file), vault_path);
        }
    }
    if (auto ok = write_copy(root_fd, vault_path, st, *hash, *conversion); !ok) return named(ok.error());
    return std::move(*conversion);
}

}  // namespace

std::vector<std::string> list(const fs::path& root) {
    std::vector<std::string> out;
    for (const char* folder : {"sources", "attachments"})
        for (auto& p : vault_core::index::files(root, folder))
            if (is_document(p)) out.push_back(std::move(p));
    return out;
}

std::expected<Stamp, std::string> stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    Stamp s;
    s.size = std::to_string(static_cast<std::uint64_t>(st.st_size));
    if (st.st_mtim.tv_sec >= 0)
        s.modified = std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    return s;
}

file_hash::Deadline deadline_of(const Limits& limits) {
    return file_hash::Deadline::in(limits.time_limit, limits.stop);
}

std::string gave_up(std::string_view vault_path, const std::error_code& why, const Limits& limits) {
    if (why == std::errc::operation_canceled)
        return std::string(vault_path) + ": reading it was stopped because the vault tools are stopping";
    return std::string(vault_path) + ": reading it took longer than " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()) +
           " seconds and was stopped";
}

std::expected<Converted, std::string> sidecar(const fs::path& root, const std::string& vault_path,
                                              const std::optional<fs::path>& exe, const Limits& limits) {
    auto docs = list(root);
    if (std::find(docs.begin(), docs.end(), vault_path) == docs.end())
        return std::unexpected(vault_path +
                               " isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/");
    return sidecar_of_listed(root, vault_path, exe, limits, deadline_of(limits));
}

std::expected<Converted, std::string> sidecar_of_listed(const fs::path& root, const std::string& vault_path,
                                                        const std::optional<fs::path>& exe, const Limits& limits,
                                                        const file_hash::Deadline& deadline) {
    // One conversion per document at a time: a second reader waits, within its own deadline,
    // then finds the copy fresh.
    static std::mutex map_mu;
    static std::unordered_map<std::string, std::shared_ptr<std::timed_mutex>> locks;
    std::shared_ptr<std::timed_mutex> doc_mu;
    {
        std::lock_guard lock(map_mu);
        auto& slot = locks[(root / vault_path).string()];
        if (!slot) slot = std::make_shared<std::timed_mutex>();
        doc_mu = slot;
    }
    std::unique_lock doc_lock(*doc_mu, std::defer_lock);
    while (!doc_lock.try_lock_for(std::chrono::milliseconds(100)))
        if (auto over = deadline.passed()) return std::unexpected(gave_up(vault_path, over, limits));

    // The document is opened once, as listed: no link on the way, never a pipe (which would
    // block the call); its stamp and hash are of that very file.
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return std::unexpected(vault_path + ": " + common::error_text(root_fd.error()));
    auto file = common::nofollow::open_regular(root_fd->get(), vault_path);
    if (!file) return std::unexpected(vault_fs::open_failure(vault_path, file.error()));
    struct stat fst {};
    if (::fstat(file->get(), &fst) != 0) return std::unexpected(vault_path + ": " + errno_text(errno));
    const Stamp st = stamp_of(fst);
    auto old = read_copy(root_fd->get(), vault_path);
    if (old) {
        auto size = old->doc.get_str("size");
        auto modified = old->doc.get_str("modified");
        if (size && modified && *size == st.size && *modified == st.modified) {
            Converted kept = parse(old->doc);
            if (!is_failed(kept) || written_within(*old, kRetryFailedAfter)) return kept;
        }
    }
    return rebuild(root, root_fd->get(), vault_path, file->get(), st, std::move(old), exe, limits, deadline);
}

Converted parse(const Doc& copy) {
    Converted c;
    c.unit = copy.get_str("unit").value_or("page");
    std::uint64_t n = 0;
    if (auto parts = copy.get_str("parts"))
        if (auto v = parse_count(*parts)) n = *v;
    const std::string_view body = copy.body;
    // Every part has a marker of at least this many bytes: a count beyond that is damage, and
    // must not make a copy of a few bytes hold millions of parts.
    n = std::min<std::uint64_t>(n, body.size() / 12 + 1);
    c.parts.reserve(static_cast<std::size_t>(n));
    std::size_t pos = 0;
    for (std::uint64_t f = 1; f <= n; ++f) {
        std::string marker = "<!-- " + c.unit + " " + std::to_string(f) + " -->";
        auto at = body.find(marker, pos);
        std::size_t start = at == std::string_view::npos ? body.size() : at + marker.size();
        std::string next = "<!-- " + c.unit + " " + std::to_string(f + 1) + " -->";
        auto end = body.find(next, start);
        if (end == std::string_view::npos) end = body.size();
        c.parts.emplace_back(common::text::trim_white(body.substr(start, end - start)));
        pos = end;
    }
    c.converter = copy.get_str("converter").value_or("");
    c.warnings = copy.list("warnings");
    return c;
}

std::size_t prune(const fs::path& root) {
    // The folder of copies, opened without following a link: were it one, everything it points
    // at would be taken for stale copies. Each removal acts on a folder opened the same way.
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return 0;
    auto derived = common::nofollow::open_beneath(root_fd->get(), ".vault/derived", O_RDONLY | O_DIRECTORY);
    if (!derived) return 0;
    std::unordered_set<std::string> expected;
    for (const auto& doc : list(root)) expected.insert(doc + ".md");
    std::vector<std::string> stale;
    (void)common::walk(common::nofollow::fd_path(derived->get()), [&](const common::WalkEntry& e) {
        if (e.type != common::WalkEntry::Type::Dir && !expected.contains(e.rel)) stale.push_back(e.rel);
        return common::WalkAction::Continue;
    });
    std::size_t removed = 0;
    for (const auto& rel : stale) {
        auto folder = common::nofollow::open_parent(derived->get(), rel, false);
        if (folder && ::unlinkat(folder->dir.get(), folder->name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace vault_mcp::documents
