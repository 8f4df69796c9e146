/*
 * Opens a zip package through libzip and unpacks single entries into strings under size caps. Zip
 * owns its Impl, which holds the archive handle, the lock that every lookup and read takes, and
 * the running total of unpacked bytes. open() reports failure as text and builds a Zip only around
 * a valid handle, so the other methods don't test for one. resolve_target() stands apart and turns
 * a relationship's target into an entry name that has() and read() accept.
 */
#include "zip.hpp"

#include <zip.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "reader.hpp"

namespace vault_mcp::sheets {

struct Zip::Impl {
    zip_t* archive = nullptr;
    std::mutex mu;  // libzip's archive handle is not safe to share between threads
    // Counted across reads so that many modest entries cannot add up to a bomb either.
    mutable std::atomic<std::uint64_t> total{0};
    ~Impl() {
        // Closes the archive without writing anything back, which suits a package opened
        // read-only.
        if (archive) zip_discard(archive);
    }
};

Zip::Zip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it. A moved-from Zip has no Impl and may only be assigned to or
// destroyed.
Zip::Zip(Zip&&) noexcept = default;
Zip& Zip::operator=(Zip&&) noexcept = default;
Zip::~Zip() = default;

std::expected<Zip, std::string> Zip::open(const std::filesystem::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied into a string before zip_error_fini() releases the error that owns the text.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    return Zip(std::move(impl));
}

namespace {
// Package paths may start with '/' while zip entries are stored without it. The copy also gives
// libzip the terminated string that a string_view can't promise.
std::string entry_name(std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    return std::string(name);
}
}  // namespace

bool Zip::has(std::string_view name) const {
    std::lock_guard lock(impl_->mu);
    return zip_name_locate(impl_->archive, entry_name(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

std::expected<std::string, std::string> Zip::read(std::string_view name) const {
    const std::string entry = entry_name(name);
    // Held until the entry is fully unpacked, so reads of one package run one after another.
    std::lock_guard lock(impl_->mu);
    zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::unexpected("the package has no part " + entry);
    zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return std::unexpected(entry + ": " + zip_strerror(impl_->archive));
    std::string out;
    zip_stat_t st;
    // The declared size is only a hint for the first allocation; the caps count what is unpacked.
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, kMaxEntryBytes)));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
        if (n < 0) {
            // The message belongs to the open entry, so it is copied before the entry is closed.
            std::string text = entry + ": " + zip_file_strerror(file);
            zip_fclose(file);
            return std::unexpected(text);
        }
        if (n == 0) break;
        const auto got = static_cast<std::uint64_t>(n);
        // Tested before the append, so `out` never grows past kMaxEntryBytes; reaching it exactly
        // is allowed. The total is never lowered, so reading the same entry twice counts its bytes
        // twice.
        if (out.size() + got > kMaxEntryBytes || impl_->total.fetch_add(got) + got > kMaxTotalBytes) {
            zip_fclose(file);
            return std::unexpected(entry + " unpacks to more than " + std::to_string(kMaxEntryBytes >> 20) +
                                   " MB, or the package to more than " + std::to_string(kMaxTotalBytes >> 20) + " MB");
        }
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return out;
}

// Joins and normalizes by text alone, without looking into the package. "xl/worksheets" with
// "../media/a.png" gives "xl/media/a.png", while "/xl/a.xml" ignores the base folder.
std::string resolve_target(std::string_view base_folder, std::string_view target) {
    std::string joined;
    if (target.starts_with('/')) {
        joined = std::string(target.substr(1));
    } else {
        joined = std::string(base_folder);
        if (!joined.empty() && !joined.ends_with('/')) joined += '/';
        joined += target;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets an empty last part through after a trailing '/', and the empty-part test below
    // drops it. The loop ends once start is one past the length.
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so the result can't climb above the
            // package root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace vault_mcp::sheets
