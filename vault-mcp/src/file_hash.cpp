/*
 * Turns an open file into its git blob id by running SHA-1 over a short header and then the
 * content. blob() takes the file's identity from fstat and looks it up in a process-wide map. On a
 * miss it reads the file piece by piece, asking Deadline::passed() before each piece. A finished
 * hash enters the map if the file had settled and a second fstat still shows the same identity. A
 * mutex guards the map, while the count of whole reads is atomic and needs no lock.
 */
#include "file_hash.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace vault_mcp::file_hash {

namespace {

using Identity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

Identity identity_of(const struct stat& st) {
    return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Kept small: a vault's tables and documents, not every file ever seen.
constexpr std::size_t kRemembered = 4096;

// mu must be held for every use of hashes, including the size check and clear that come before an
// insert.
struct Memory {
    std::mutex mu;
    std::map<Identity, std::string> hashes;
};
Memory& memory() {
    static Memory m;
    return m;
}
std::atomic<unsigned long> g_reads{0};

// A change within the clock's granularity of the reading could keep every stamp the same, so
// only a file whose change time was two seconds old when it was read is remembered.
bool settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_ctim.tv_sec >= 2;
}

}  // namespace

std::error_code Deadline::passed() const {
    // Stop is tested before time, so a read that is both stopped and late reports
    // operation_canceled.
    if (stop.stop_requested()) return std::make_error_code(std::errc::operation_canceled);
    if (std::chrono::steady_clock::now() >= at) return std::make_error_code(std::errc::timed_out);
    return {};
}

std::expected<std::string, std::error_code> blob(int fd, const Deadline& deadline) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const Identity id = identity_of(st);
    {
        // The lock covers just the lookup, so a long read never blocks other callers. A hit
        // returns without asking the deadline.
        std::lock_guard lock(memory().mu);
        if (auto it = memory().hashes.find(id); it != memory().hashes.end()) return it->second;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Git hashes the word, the decimal size and a zero byte ahead of the content, so a 5-byte file
    // starts with "blob 5\0". The size is therefore fixed before the first read.
    const std::string header = "blob " + std::to_string(st.st_size) + std::string(1, '\0');
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), header.data(), header.size()) != 1)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    std::vector<char> buf(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        if (auto over = deadline.passed()) return std::unexpected(over);
        // pread takes its own offset, so the descriptor's position is neither used nor moved.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // A file that grows stops here instead of being followed to its new end; the size check
        // below then refuses it.
        if (total > static_cast<std::uint64_t>(st.st_size)) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    if (total != static_cast<std::uint64_t>(st.st_size))
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        // High half first: byte 0xAF becomes "af", and SHA-1's 20 bytes become 40 digits.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    ++g_reads;
    struct stat after {};
    // If the identity changed during the read, the hash is still returned but not remembered.
    if (settled(st) && ::fstat(fd, &after) == 0 && identity_of(after) == id) {
        std::lock_guard lock(memory().mu);
        // A full map is emptied whole, which costs rereads but needs no record of age.
        if (memory().hashes.size() >= kRemembered) memory().hashes.clear();
        memory().hashes[id] = out;
    }
    return out;
}

void forget_all() {
    std::lock_guard lock(memory().mu);
    memory().hashes.clear();
    g_reads = 0;
}

unsigned long reads() { return g_reads; }

}  // namespace vault_mcp::file_hash
