#pragma once
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace app_core::detail {

// Parses one JSON value, refusing a key given twice in any object and nesting deeper than
// 64 levels (the records read here are shallow; this keeps hostile lines cheap).
std::optional<common::ojson> parse_strict(std::string_view text);

}  // namespace app_core::detail
