#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace common {

// Replaces `path` atomically: writes a sibling temporary file, syncs it, renames it over the
// target and syncs the folder. A failure leaves the old file as it was. A new file gets
// `mode`; an existing file keeps its permission bits.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode = 0644);

// As atomic_write, with `still` asked once the new bytes are written and synced, immediately
// before the rename, so that a check of the old file holds as late as the file system allows:
// when it answers false the target is left as it is and the answer is false.
std::expected<bool, std::error_code> atomic_write_if(const std::filesystem::path& path, std::string_view bytes,
                                                     const std::function<bool()>& still, unsigned mode = 0644);

// Writes all the bytes to the descriptor, again after an interruption; false with errno set.
bool write_all(int fd, std::string_view bytes);

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The system's sentence for an error code ("No such file or directory").
std::string error_text(const std::error_code& ec);

}  // namespace common
