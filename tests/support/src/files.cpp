/*
 * Reads and writes whole files in binary mode, so bytes pass through unchanged.
 */
#include "test_support/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // The error is dropped because a missing folder makes the open below fail.
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error still reaches the check.
    out.close();
    EXPECT_TRUE(out) << "could not write " << path;
}

}  // namespace test_support
