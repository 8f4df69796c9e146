#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_shell/host.hpp"

// The page's side of the shell: what the page may call, and the text that travels each way.
namespace app_shell::bridge {

// The page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* handler_name = "lodex";

// Defines window.__LODEX__ in the top frame before any of the page's own scripts run. Its calls
// carry `key`, which only this script knows: the message handler is reachable from every frame
// of the page, and a call without the key (another frame's, or one that bypasses the bridge) is
// refused.
std::string page_script(std::string_view key);

// A fresh key for page_script: 128 random bits as hex.
std::string new_key();

// Whether a call carried the page's key; in time independent of where the two differ.
bool from_page(std::string_view sent, std::string_view key);

// The answer to a call without the key.
inline constexpr const char* not_from_page = "the call did not come from the application\u2019s page";

// Besides the core's commands the page may open the folder dialog, set the window title and ask
// for the vault a launch named (answered null, or {path, vault, error}); later launches come as
// `launch_event` with {path, vault: null, error}.
enum class Route { Command, FolderDialog, SetWindowTitle, Launch, Refused };
inline constexpr const char* launch_command = "launch_vault";
inline constexpr const char* launch_event = "launch-vault";
Route route(std::string_view name);

std::string not_found(std::string_view name);
std::string argument_error(std::string_view key, std::string_view command);

// The text a page call is answered with; the page's invoke() resolves with the value or
// rejects with the sentence.
std::string answer_text(const Answer& answer);

// Arguments of the two shell operations.
struct FolderDialog {
    std::string title;
};
std::expected<FolderDialog, std::string> folder_dialog_args(const Payload& payload);
std::expected<std::string, std::string> window_title_args(const Payload& payload);

// A script that hands one event to the page's listeners; empty when the payload is not JSON.
std::string deliver_script(std::string_view event, std::string_view payload_json);

}  // namespace app_shell::bridge
