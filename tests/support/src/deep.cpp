/*
 * Makes and removes a folder chain whose path outgrows PATH_MAX, by naming one component at a time
 * relative to an open directory descriptor. make_deep_file holds just the current level open as it
 * goes down; remove_below takes over a descriptor and works from the leaves up.
 */
#include "test_support/deep.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace test_support {

std::string make_deep_file(const std::filesystem::path& root, std::string_view bytes) {
    const std::string name(200, 'd');
    std::string rel;
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 24; ++level) {
        // 24 levels of 200 letters and a slash make 4,824 bytes, past Linux's 4,096.
        EXPECT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        rel += name + "/";
    }
    const int f = ::openat(at, "deep.md", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(::write(f, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(f);
    ::close(at);
    return rel + "deep.md";
}

void remove_below(int dir) {
    // The names are gathered first, so nothing is deleted while the folder is still being listed.
    std::vector<std::pair<std::string, bool>> names;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path("/proc/self/fd") / std::to_string(dir)))
        names.emplace_back(e.path().filename().string(), e.is_directory() && !e.is_symlink());
    for (const auto& [name, folder] : names) {
        // The recursive call also closes the descriptor opened here.
        if (folder) remove_below(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0);
    }
    ::close(dir);
}

}  // namespace test_support
