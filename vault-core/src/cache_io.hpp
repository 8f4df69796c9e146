#pragma once
// Reading and writing the caches kept beside the snapshot store: buffered, little-endian
// numbers, and a checksum over everything that is checked on reading. The caches live in the
// data folder, out of the agent's reach: the checksum guards against a file cut short or torn,
// not against an attacker, so a fast non-cryptographic one (XXH3) does, read in a fraction of
// SHA-1's time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "snapshot_cache.hpp"

namespace vault_core::cache_io {

// The checksum's size at the end of a cache.
constexpr std::size_t kChecksumSize = 8;

struct Checksum {
    XXH3_state_t* state = XXH3_createState();
    Checksum() {
        if (state && XXH3_64bits_reset(state) != XXH_OK) {
            XXH3_freeState(state);
            state = nullptr;
        }
    }
    ~Checksum() { XXH3_freeState(state); }
    Checksum(const Checksum&) = delete;
    Checksum& operator=(const Checksum&) = delete;
    void update(const void* p, std::size_t n) {
        if (state && XXH3_64bits_update(state, p, n) != XXH_OK) {
            XXH3_freeState(state);
            state = nullptr;
        }
    }
    bool final(unsigned char out[kChecksumSize]) {
        if (!state) return false;
        XXH64_hash_t h = XXH3_64bits_digest(state);
        for (std::size_t i = 0; i < kChecksumSize; ++i, h >>= 8) out[i] = static_cast<unsigned char>(h);
        return true;
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reading a whole cache at once: one read, and one checksum over everything handed out, taken
// when it is asked for (per-field hashing would cost more than the parsing).
class Reader {
public:
    // Reads from the current offset to the end; a file past `max` bytes reads as nothing.
    explicit Reader(int fd, std::uint64_t max = kMaxRead) {
        struct stat st {};
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (::fstat(fd, &st) != 0 || at < 0 || st.st_size < at) return;
        const auto size = static_cast<std::uint64_t>(st.st_size - at);
        if (size > max) return;
        // One byte more than the file holds, to see it grow while it is read.
        const std::size_t cap = static_cast<std::size_t>(size) + 1;
        buf_ = std::make_unique_for_overwrite<unsigned char[]>(cap);
        while (len_ < cap) {
            const ssize_t n = ::read(fd, buf_.get() + len_, cap - len_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                len_ = 0;
                return;
            }
            if (n == 0) break;
            len_ += static_cast<std::size_t>(n);
        }
        if (len_ == cap) len_ = 0;  // grown: not the file that was measured
    }
    bool bytes(void* out, std::size_t n, bool /*hashed: all but the checksum itself*/ = true) {
        if (len_ - pos_ < n) return false;
        std::memcpy(out, buf_.get() + pos_, n);
        pos_ += n;
        return true;
    }
    template <class T>
    bool number(T& v) {
        unsigned char b[sizeof(T)];
        if (!bytes(b, sizeof b)) return false;
        std::uint64_t u = 0;
        for (std::size_t i = sizeof b; i-- > 0;) u = u << 8 | b[i];
        v = static_cast<T>(u);
        return true;
    }
    bool at_end() const { return pos_ == len_; }
    // The next `n` bytes where they lie, valid as long as the reader; false when fewer are left.
    bool view(std::string_view& out, std::size_t n) {
        if (len_ - pos_ < n) return false;
        out = std::string_view(reinterpret_cast<const char*>(buf_.get()) + pos_, n);
        pos_ += n;
        return true;
    }
    // The checksum of everything handed out so far.
    bool digest(unsigned char out[kChecksumSize]) const {
        XXH64_hash_t h = XXH3_64bits(buf_.get(), pos_);
        for (std::size_t i = 0; i < kChecksumSize; ++i, h >>= 8) out[i] = static_cast<unsigned char>(h);
        return true;
    }

private:
    // Far above any cache a vault makes; the caches check their own, smaller bounds first.
    static constexpr std::uint64_t kMaxRead = 256ull << 20;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0, len_ = 0;
};

// Buffered writing that hashes everything it writes.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    void bytes(const void* p, std::size_t n) {
        sum_.update(p, n);
        raw(p, n);
    }
    template <class T>
    void number(T v) {
        unsigned char b[sizeof(T)];
        auto u = static_cast<std::uint64_t>(v);
        for (std::size_t i = 0; i < sizeof b; ++i, u >>= 8) b[i] = static_cast<unsigned char>(u);
        bytes(b, sizeof b);
    }
    bool finish() {
        unsigned char d[kChecksumSize];
        if (!sum_.final(d)) return false;
        raw(d, sizeof d);
        return flush() && ok_;
    }

private:
    void raw(const void* p, std::size_t n) {
        const auto* c = static_cast<const char*>(p);
        if (buf_.size() + n > kSize && !flush()) return;
        buf_.append(c, n);
    }
    bool flush() {
        std::size_t off = 0;
        while (ok_ && off < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                ok_ = false;
            else
                off += static_cast<std::size_t>(n);
        }
        buf_.clear();
        return ok_;
    }
    static constexpr std::size_t kSize = 64 * 1024;
    int fd_;
    std::string buf_;
    bool ok_ = true;
    Checksum sum_;
};

inline bool read_string(Reader& r, std::string& s, std::uint32_t max) {
    std::uint32_t n = 0;
    if (!r.number(n) || n > max) return false;
    s.resize(n);
    return r.bytes(s.data(), n);
}

// The size of a cache opened for reading: nothing unless it is a regular file of at most `max`.
inline std::optional<std::uint64_t> regular_size(int fd, std::uint64_t max) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max) return std::nullopt;
    return size;
}

// Every cache starts with what it is, its version, and the store and folder it belongs to.
using Magic = char[8];
inline void write_header(Writer& w, const Magic& magic, std::uint32_t version,
                         const snapshot_cache::Identity& identity) {
    w.bytes(magic, sizeof magic);
    w.number(version);
    w.number(identity.repo_dev);
    w.number(identity.repo_inode);
    w.number(static_cast<std::uint32_t>(identity.workdir.size()));
    w.bytes(identity.workdir.data(), identity.workdir.size());
}
// False for another cache, another version, or another store's or folder's.
inline bool read_header(Reader& r, const Magic& magic, std::uint32_t version, const snapshot_cache::Identity& expect,
                        std::uint32_t max_path) {
    char got[sizeof magic];
    std::uint32_t v = 0;
    snapshot_cache::Identity id;
    if (!r.bytes(got, sizeof got) || std::memcmp(got, magic, sizeof got) != 0) return false;
    if (!r.number(v) || v != version) return false;
    if (!r.number(id.repo_dev) || !r.number(id.repo_inode) || !read_string(r, id.workdir, max_path)) return false;
    return id == expect;
}
// The checksum that ends a cache matches what was read, and nothing follows it.
inline bool read_checksum(Reader& r) {
    unsigned char want[kChecksumSize], got[kChecksumSize];
    return r.digest(want) && r.bytes(got, sizeof got, false) && std::memcmp(want, got, sizeof got) == 0 && r.at_end();
}

// A cache is written to a sibling of this process's own, then renamed over the file. No fsync:
// a file cut short by a crash fails its checksum and is dropped.
class Replacement {
public:
    explicit Replacement(const std::filesystem::path& file) : file_(file), tmp_(file) {
        tmp_ += ".tmp" + std::to_string(::getpid());
        ::unlink(tmp_.c_str());
        f_.fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    int fd() const { return f_.fd; }
    // Finishes the writer and puts the file in place; false (and no sibling left) otherwise.
    bool commit(Writer& w) {
        if (w.finish() && ::rename(tmp_.c_str(), file_.c_str()) == 0) return true;
        ::unlink(tmp_.c_str());
        return false;
    }

private:
    std::filesystem::path file_, tmp_;
    Fd f_;
};

}  // namespace vault_core::cache_io
