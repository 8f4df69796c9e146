#pragma once
// What the core needs of the running application: its per-user data folder, the way events
// reach the web view, the system's URL opener and the path of the running executable. The
// shell provides the real one; tests and the developer tools provide their own.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace app_core {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // The application's per-user data folder; the error is the shell's sentence.
    virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
    // Pushes one event to the web view; may be called from any thread.
    virtual std::expected<void, std::string> emit(std::string_view event, const common::ojson& payload) = 0;
    // Opens an https address in the browser, or a file in its default application.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // The running executable, for the hook command and the document converter child.
    virtual std::expected<std::filesystem::path, std::string> executable() const = 0;
};

// Threads started by the session keep the application alive while they run.
using App = std::shared_ptr<AppHandle>;

// The running executable's path from /proc/self/exe; the error is the system's sentence.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace app_core
