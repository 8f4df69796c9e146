#pragma once
// Reading a vault file that a command hands to the page as text.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"

namespace app_core::commands {

// Beyond this a file is no page a person reads in the app; memory stays bounded.
inline constexpr std::size_t kMaxTextFile = 32 * 1024 * 1024;

// The file at `real` (resolved, below the canonical `root`) as UTF-8 text, or "<shown>: <why>".
// Read without following a link: one put there since it was resolved is refused.
inline std::expected<std::string, std::string> read_text(const std::filesystem::path& root,
                                                         const std::filesystem::path& real, std::string_view shown) {
    using Kind = common::ReadRefusal::Kind;
    auto bytes = common::read_below(root, real.lexically_relative(root).string(), kMaxTextFile);
    if (!bytes) {
        const auto& why = bytes.error();
        struct stat st {};
        if (why.kind == Kind::NotRegular && ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return std::unexpected(
                fmt::format("{}: {}", shown, common::error_text(std::make_error_code(std::errc::is_a_directory))));
        if (why.kind == Kind::NotRegular) return std::unexpected(fmt::format("{}: not a regular file", shown));
        if (why.kind == Kind::TooLarge)
            return std::unexpected(fmt::format("{}: the file is too large to show here", shown));
        if (why.kind == Kind::Link) return std::unexpected(fmt::format("{}: {}", shown, why.message()));
        return std::unexpected(fmt::format("{}: {}", shown, common::error_text(why.ec)));
    }
    if (!common::utf8::valid(*bytes)) return std::unexpected(fmt::format("{}: the file isn’t UTF-8 text", shown));
    return std::move(*bytes);
}

}  // namespace app_core::commands
