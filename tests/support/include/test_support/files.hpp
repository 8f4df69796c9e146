#pragma once
// Whole-file reads and writes for tests that lay out and check files.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The file's bytes; "" when there is no such file.
std::string read_file(const std::filesystem::path& path);

// Writes the bytes, making the folders on the way; fails the running test when it can't.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support
