// Addresses of the vault scheme, as a page showing vault content may form them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"
#include "vault_scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    std::string_view uri(reinterpret_cast<const char*>(data), size);
    auto path = app_shell::vault_scheme::requested_path(uri);
    if (!common::utf8::valid(path) || path.size() > 3 * size) std::abort();
    return 0;
}
