#pragma once
#include <string>
#include <string_view>

#include "app_shell/host.hpp"

// Vault images for the page: `vault://localhost/<path percent-encoded as one component>`.
namespace app_shell::vault_scheme {

// The vault-relative path that an address asks for: the path component without its query,
// every leading "/" removed, then percent-decoded (invalid UTF-8 becomes U+FFFD; a "%" that
// starts no valid escape stays).
std::string requested_path(std::string_view uri);

struct Response {
    int status = 404;
    std::string content_type;  // empty on 404
    std::string body;
};

// Larger files are not served: the page would hold the whole file in memory.
inline constexpr std::uintmax_t max_image_bytes = 256u << 20;

// Resolves the address through the host and reads the file; any failure is a bare 404.
// Runs on a worker thread.
Response answer(CommandHost& host, std::string_view uri);

}  // namespace app_shell::vault_scheme
