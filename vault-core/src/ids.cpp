#include "vault_core/ids.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <random>

namespace vault_core::ids {
namespace {
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

int decode_char(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; i < 32; ++i)
        if (kAlphabet[i] == c) return i;
    return -1;
}
}  // namespace

std::string new_id_at(std::uint64_t ms) {
    unsigned char rnd[10];
    if (RAND_bytes(rnd, sizeof rnd) != 1) {
        std::random_device rd;
        for (auto& b : rnd) b = static_cast<unsigned char>(rd());
    }
    std::string out(26, '0');
    // 48 bits of time in 10 characters (the first carries the top 3 bits)...
    for (int i = 9; i >= 0; --i) {
        out[i] = kAlphabet[ms & 31];
        ms >>= 5;
    }
    // ...then 80 random bits in 16 characters.
    unsigned __int128 r = 0;
    for (auto b : rnd) r = (r << 8) | b;
    for (int i = 25; i >= 10; --i) {
        out[i] = kAlphabet[static_cast<int>(r & 31)];
        r >>= 5;
    }
    return out;
}

std::string new_id() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return new_id_at(static_cast<std::uint64_t>(ms));
}

bool is_ulid(std::string_view id) {
    if (id.size() != 26) return false;
    for (char c : id)
        if (decode_char(c) < 0) return false;
    return decode_char(id[0]) <= 7;
}

std::optional<std::uint64_t> id_time_ms(std::string_view id) {
    if (!is_ulid(id)) return std::nullopt;
    std::uint64_t ms = 0;
    for (int i = 0; i < 10; ++i) ms = (ms << 5) | static_cast<std::uint64_t>(decode_char(id[i]));
    return ms;
}

}  // namespace vault_core::ids
