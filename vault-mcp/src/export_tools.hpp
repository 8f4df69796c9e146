#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "vault_mcp/tools.hpp"

// The bodies of export_document and export_artifact, after their arguments were read and the
// call reported.
namespace vault_mcp::export_tools {

ToolStep export_document(std::filesystem::path root, std::string path, std::string format);
ToolStep export_artifact(std::filesystem::path root, std::string path, std::string format);

// The format as the tools read it: trimmed and without leading dots; `lower` also folds ASCII case.
std::string normalise_format(std::string_view format, bool lower);

}  // namespace vault_mcp::export_tools
