#pragma once
// The one way the commands print. A result is one compact JSON value per line; every line is
// flushed at once, so that a script reading the pipe sees it as it comes, and lines printed from
// several threads never interleave. Errors go through `fail` and `usage_error`.
#include <cstdio>
#include <string_view>

#include "common/json.hpp"

namespace lodex_dev {

void print_json(const common::ojson& value, std::FILE* to = stdout);
void print_json(const common::json& value, std::FILE* to = stdout);
// A line that is already in the form its reader expects (a log line, a verdict, a table row).
void print_line(std::string_view text, std::FILE* to = stdout);
// Bytes as they are, without a line break (a rendered document, another program's output).
void print_bytes(std::string_view bytes, std::FILE* to = stdout);

}  // namespace lodex_dev
