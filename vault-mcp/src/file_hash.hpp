#pragma once
// Content hashes of vault files, read through a descriptor in pieces within a deadline, and
// remembered process-wide by the file's identity so that an unchanged file is not read again.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <system_error>

namespace vault_mcp::file_hash {

// When a long read gives up: past a point in time, or once the tool server stops.
struct Deadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
    std::stop_token stop;
    static Deadline in(std::chrono::steady_clock::duration span, std::stop_token stop = {}) {
        return Deadline{std::chrono::steady_clock::now() + span, std::move(stop)};
    }
    // ECANCELED once stopped, ETIMEDOUT once past; nothing before.
    std::error_code passed() const;
};

// The git blob id (40 hex digits) of the open regular file, read in pieces. Remembered by
// device, inode, size and modification and change times: the change time can't be set back, so
// a file written since reads again. A file that changes size while it is read gives EAGAIN.
std::expected<std::string, std::error_code> blob(int fd, const Deadline& deadline);

// Tests only: forgets every remembered hash, and how many files were read whole since.
void forget_all();
unsigned long reads();

}  // namespace vault_mcp::file_hash
