#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vault_mcp/tools.hpp"

namespace vault_mcp {

// The bodies of the image tools, after their arguments are read and the call is reported.
ToolStep list_vault_images_step(const std::filesystem::path& root);
ToolStep search_stock_images_step(const std::shared_ptr<PixabayKeyCell>& key, std::string query,
                                  std::optional<std::string> orientation, std::optional<unsigned> count);
ToolStep fetch_stock_image_step(const std::filesystem::path& root, std::string url, std::optional<std::string> filename,
                                std::optional<std::string> photographer);

}  // namespace vault_mcp
