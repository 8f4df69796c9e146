// Object ids as text, apart from the store: the hook and the turn marker write them without
// loading libgit2.
#include "vault_core/snapshot.hpp"

namespace vault_core {

std::string ObjectId::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(40, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return s;
}

std::optional<ObjectId> ObjectId::from_hex(std::string_view text) {
    if (text.size() != 40) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    ObjectId id;
    for (std::size_t i = 0; i < 20; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return id;
}

}  // namespace vault_core
