#pragma once
#include <shared_mutex>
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

// The host as the worker threads reach it. A read may still be running when the application
// ends, and the host goes away soon after: the window closes the gate first, which waits for
// the resolutions under way to leave the host; from then on every address is a bare 404 and the
// host is never touched again. Shared by the window and the reads it started.
class HostGate {
public:
    explicit HostGate(CommandHost& host) : host_(&host) {}
    // Any thread: as answer() above while the gate is open.
    Response answer(std::string_view uri);
    // Waits for the resolutions under way, then lets none reach the host again. Idempotent.
    void close();

private:
    std::shared_mutex mu_;
    CommandHost* host_;  // null once closed
};

}  // namespace app_shell::vault_scheme
