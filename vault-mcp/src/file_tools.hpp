#pragma once
#include <filesystem>
#include <string>

#include "vault_mcp/tools.hpp"

// The bodies of the tools that file notes and move, rename and delete the user's files, after
// their arguments were read and the call reported.
namespace vault_mcp::file_tools {

ToolStep add_note(std::filesystem::path root, std::string topic, std::string text);
ToolStep move_file(std::filesystem::path root, std::string from, std::string to);
ToolStep rename_file(std::filesystem::path root, std::string path, std::string name);
ToolStep delete_file(std::filesystem::path root, std::string path);

// Where rename_file moves `path`: its folder (either separator) joined with "/" and `name`.
std::string rename_destination(std::string_view path, std::string_view name);

}  // namespace vault_mcp::file_tools
