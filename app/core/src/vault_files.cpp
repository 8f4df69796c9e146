/*
 * Reads and replaces text files under a vault root, refusing paths the guard rejects. The steps
 * build on each other: canonical_root gives the root the other two expect, read_existing takes a
 * snapshot of a file, and write_file accepts that snapshot back to detect a change made in
 * between. Nothing is kept between calls, so the snapshot is the caller's to hold. Failures come
 * back as sentences.
 */
#include "vault_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"
#include "vault_core/guard.hpp"

namespace app_core::detail {
namespace {

// Larger files are no instructions anyone wrote by hand; they are left as they are.
constexpr std::size_t kMaxSize = 16 * 1024 * 1024;

// The guard's UnknownDoc is reworded as a link problem; other kinds keep their own message.
std::string guard_text(const vault_core::Error& e, std::string_view rel) {
    if (e.kind() == vault_core::Error::Kind::UnknownDoc) return fmt::format("{} is a link, or is behind one.", rel);
    return e.message();
}

}  // namespace

std::expected<std::filesystem::path, std::string> canonical_root(const std::filesystem::path& root) {
    std::error_code ec;
    auto canon = std::filesystem::canonical(root, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", root.string(), common::error_text(ec)));
    return canon;
}

std::expected<Existing, std::string> read_existing(const std::filesystem::path& root, std::string_view rel) {
    auto path = vault_core::guard::check(root, rel);
    if (!path) return std::unexpected(guard_text(path.error(), rel));
    // Checked and read in one step: a link or FIFO put there meanwhile is never followed or waited on.
    auto text = common::read_below(root, rel, kMaxSize);
    if (!text && text.error().kind == common::ReadRefusal::Kind::Missing) return Existing{};
    if (!text || !common::utf8::valid(*text)) return Existing{Existing::State::Unreadable, {}};
    return Existing{Existing::State::Text, std::move(*text)};
}

std::expected<void, std::string> write_file(const std::filesystem::path& root, std::string_view rel,
                                            std::string_view text, const Existing* was) {
    if (auto p = vault_core::guard::make_parents(root, rel); !p) {
        if (p.error().kind() != vault_core::Error::Kind::UnknownDoc) return std::unexpected(p.error().message());
        return std::unexpected(
            fmt::format("{} can't be written: a link or a file stands where a folder should be.", rel));
    }
    // Checked after the folders are made, so the check sees the final chain of parents.
    auto path = vault_core::guard::check(root, rel);
    if (!path) return std::unexpected(guard_text(path.error(), rel));
    // Left empty without a snapshot, which makes the replacement unconditional.
    common::StillCheck still;
    if (was)
        still = [&](const std::filesystem::path& file) {
            // Read again through the same guarded reader and size limit as the snapshot, so the
            // two compare byte for byte.
            auto now = common::read_below(root, file.lexically_relative(root).string(), kMaxSize);
            if (was->state == Existing::State::Missing)
                return !now && now.error().kind == common::ReadRefusal::Kind::Missing;
            return now && *now == was->text;
        };
    auto w = common::atomic_write_if(*path, text, still);
    if (!w) return std::unexpected(common::error_text(w.error()));
    // The write itself didn't fail here; the check found the file changed.
    if (!*w)
        return std::unexpected(fmt::format("{} changed while the app was updating it, so it was left as it is.", rel));
    return {};
}

}  // namespace app_core::detail
