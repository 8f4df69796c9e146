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
#include "common/utf8.hpp"

namespace app_core::commands {

// Beyond this a file is no page a person reads in the app; memory stays bounded.
inline constexpr off_t kMaxTextFile = 32 * 1024 * 1024;

// The file as UTF-8 text, or "<shown>: <why>".
inline std::expected<std::string, std::string> read_text(const std::filesystem::path& file, std::string_view shown) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::unexpected(
            fmt::format("{}: {}", shown, common::error_text(std::error_code(errno, std::generic_category()))));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(
            fmt::format("{}: {}", shown, common::error_text(std::make_error_code(std::errc::is_a_directory))));
    // A pipe or device would block the read or never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", shown));
    if (st.st_size > kMaxTextFile) return std::unexpected(fmt::format("{}: the file is too large to show here", shown));
    auto bytes = common::read_file(file);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", shown, common::error_text(bytes.error())));
    if (!common::utf8::valid(*bytes)) return std::unexpected(fmt::format("{}: the file isn’t UTF-8 text", shown));
    return std::move(*bytes);
}

}  // namespace app_core::commands
