#pragma once
// Folders nested deeper than a path can name (PATH_MAX), made and removed through descriptors.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Makes 24 nested folders of 200-byte names below `root`, and the file "deep.md" holding
// `bytes` at the bottom; its rel path. Fails the running test when it can't.
std::string make_deep_file(const std::filesystem::path& root, std::string_view bytes);

// Empties the folder through descriptors and closes `dir`: a path to its depths is too long to
// remove it by name.
void remove_below(int dir);

}  // namespace test_support
