// Derived copies under .vault/derived/: when a copy is fresh, converting once per document,
// writing and reading copies, and removing the copies of documents that are gone.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/walk.hpp"
#include "documents/internal.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/index.hpp"

namespace vault_mcp::documents {

namespace {

namespace fs = std::filesystem;
using vault_core::doc::Doc;

constexpr auto kDeadline = std::chrono::seconds(600);
// A copy that holds a failed conversion is reused only this long; then the document is
// converted again, so a passing failure does not become its content for good.
constexpr auto kRetryFailedAfter = std::chrono::seconds(30);

std::string errno_text(int e) { return common::error_text(std::error_code(e, std::generic_category())); }

fs::path copy_path(const fs::path& root, const std::string& vault_path) {
    return root / ".vault" / "derived" / (vault_path + ".md");
}

// The git blob id of the file, read in pieces so that a large document never sits in memory.
std::expected<std::string, std::string> content_hash(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const std::string header = "blob " + std::to_string(st.st_size) + std::string(1, '\0');
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), header.data(), header.size()) == 1;
    std::uint64_t total = 0;
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        ok = ok && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // A file that changed size while it was read has no hash this time.
    if (!ok || total != static_cast<std::uint64_t>(st.st_size) || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return std::string();
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

bool is_failed(const Converted& c) { return c.converter.empty(); }

bool written_within(const fs::path& copy, std::chrono::seconds span) {
    struct stat st {};
    if (::stat(copy.c_str(), &st) != 0) return false;
    auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - written < span;
}

// The copy, parsed; nothing when it is missing or unreadable. A copy holds at most what a
// conversion prints, with its markup: a larger file there was not written by this version (or
// not by the app at all) and is made again rather than read.
std::optional<Doc> read_copy(const fs::path& copy) {
    std::error_code ec;
    const auto size = fs::file_size(copy, ec);
    if (ec || size > 2 * kConverterOutput) return std::nullopt;
    auto text = common::read_file(copy);
    if (!text) return std::nullopt;
    auto doc = Doc::parse(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Refuses a folder on the way to the copy that is a symbolic link: the copy would be written
// wherever it points.
std::expected<void, std::string> check_no_links(const fs::path& root, const fs::path& folder) {
    fs::path at = root;
    for (const auto& piece : folder.lexically_relative(root)) {
        at /= piece;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return {};
        if (S_ISLNK(st.st_mode)) return std::unexpected("the folder of its derived copy is a link");
    }
    return {};
}

std::expected<void, std::string> write_copy(const fs::path& root, const std::string& vault_path, const Stamp& st,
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

    const fs::path copy = copy_path(root, vault_path);
    if (auto ok = check_no_links(root, copy.parent_path()); !ok) return ok;
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return std::unexpected(common::error_text(ec));
    if (auto ok = check_no_links(root, copy.parent_path()); !ok) return ok;
    fs::path tmp = copy;
    tmp += ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::string_view rest = *text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(errno_text(e));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), copy.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(e));
    }
    return {};
}

std::expected<Converted, std::string> rebuild(const fs::path& root, const std::string& vault_path,
                                              const std::optional<fs::path>& exe) {
    const fs::path file = root / vault_path;
    auto named = [&](const std::string& e) { return std::unexpected(vault_path + ": " + e); };
    auto st = stamp(file);
    if (!st) return named(st.error());
    const fs::path copy = copy_path(root, vault_path);
    std::optional<Doc> old = read_copy(copy);
    auto hash = content_hash(file);
    if (!hash) return named(hash.error());

    std::optional<Converted> conversion;
    if (old && !hash->empty() && old->get_str("hash") == *hash) {
        Converted kept = parse(*old);
        if (!is_failed(kept)) conversion = std::move(kept);
    }
    if (!conversion) {
        if (exe) {
            auto child = convert_in_child(*exe, file, kDeadline);
            if (!child && child.error().starts_with("the converter didn't start")) return named(child.error());
            conversion = child ? std::move(*child) : Converted{"page", {}, "", {child.error()}};
        } else {
            conversion = convert(file);
        }
    }
    if (auto ok = write_copy(root, vault_path, *st, *hash, *conversion); !ok) return named(ok.error());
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

std::expected<Converted, std::string> sidecar(const fs::path& root, const std::string& vault_path,
                                              const std::optional<fs::path>& exe) {
    auto docs = list(root);
    if (std::find(docs.begin(), docs.end(), vault_path) == docs.end())
        return std::unexpected(vault_path +
                               " isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/");
    return sidecar_of_listed(root, vault_path, exe);
}

std::expected<Converted, std::string> sidecar_of_listed(const fs::path& root, const std::string& vault_path,
                                                        const std::optional<fs::path>& exe) {
    // One conversion per document at a time: a second reader waits, then finds the copy fresh.
    static std::mutex map_mu;
    static std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
    std::shared_ptr<std::mutex> doc_mu;
    {
        std::lock_guard lock(map_mu);
        auto& slot = locks[(root / vault_path).string()];
        if (!slot) slot = std::make_shared<std::mutex>();
        doc_mu = slot;
    }
    std::lock_guard doc_lock(*doc_mu);

    if (auto st = stamp(root / vault_path)) {
        const fs::path copy = copy_path(root, vault_path);
        if (auto old = read_copy(copy)) {
            auto size = old->get_str("size");
            auto modified = old->get_str("modified");
            if (size && modified && *size == st->size && *modified == st->modified) {
                Converted kept = parse(*old);
                if (!is_failed(kept) || written_within(copy, kRetryFailedAfter)) return kept;
            }
        }
    }
    return rebuild(root, vault_path, exe);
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
    const fs::path derived = root / ".vault" / "derived";
    // Never follow a link out of the vault: everything below would be taken for stale copies.
    for (const fs::path& p : {root / ".vault", derived}) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    }
    std::unordered_set<std::string> expected;
    for (const auto& doc : list(root)) expected.insert(doc + ".md");
    std::vector<fs::path> stale;
    (void)common::walk(derived, [&](const common::WalkEntry& e) {
        if (e.type != common::WalkEntry::Type::Dir && !expected.contains(e.rel)) stale.push_back(e.path());
        return common::WalkAction::Continue;
    });
    std::size_t removed = 0;
    for (const auto& p : stale)
        if (::unlink(p.c_str()) == 0) ++removed;
    return removed;
}

}  // namespace vault_mcp::documents
