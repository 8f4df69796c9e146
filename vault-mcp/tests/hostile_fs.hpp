#pragma once
// Vaults an agent has made hostile with its shell: names that are not UTF-8 beside links with
// their lossy spelling, and named pipes where files are expected.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"

namespace hostile {

// The lossy spelling of a name ending in byte 0xFF before its extension: "x\xff.csv" reads as
// "x\uFFFD.csv".
inline std::string lossy(const std::string& stem, const std::string& ext) { return stem + "\uFFFD" + ext; }
inline std::string raw(const std::string& stem, const std::string& ext) { return stem + "\xff" + ext; }

// `folder/stem\xff.ext` holds `inside`; `folder/stem\uFFFD.ext` is a link to `target`.
inline void lossy_pair(const std::filesystem::path& folder, const std::string& stem, const std::string& ext,
                       const std::string& inside, const std::filesystem::path& target) {
    test_support::write_file(folder / raw(stem, ext), inside);
    std::filesystem::create_symlink(target, folder / lossy(stem, ext));
}

inline void fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ::mkfifo(path.c_str(), 0600);
}

// Runs `call` on a thread of its own and gives its result, or nothing when it was still
// blocked after `patience`: then each pipe is opened for writing until the call gives up, so
// that a blocked open returns and the test can end.
template <class F>
auto bounded(F call, const std::vector<std::filesystem::path>& pipes,
             std::chrono::seconds patience = std::chrono::seconds(20)) -> std::optional<decltype(call())> {
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(patience) == std::future_status::ready) return done.get();
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        for (const auto& p : pipes) {
            int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    (void)done.get();
    return std::nullopt;
}

// Runs each case's `call` as bounded() does and checks that its answer, as text, starts with
// the case's `expected`; a call still blocked is a failure named by the case's `name`.
template <class Cases>
void expect_answers(const Cases& cases, const std::vector<std::filesystem::path>& pipes) {
    for (const auto& c : cases) {
        auto got = bounded(c.call, pipes);
        if (!got) {
            ADD_FAILURE() << c.name << " blocked on a pipe";
            continue;
        }
        EXPECT_TRUE(got->starts_with(c.expected)) << c.name << ": " << *got;
    }
}

// Exchanges the names of a real folder and of a link to a folder outside, over and over, until
// dropped. A link removed meanwhile (taken for a stale file, say) is put back, so the swapping
// goes on for the whole test.
class Flipper {
public:
    Flipper(std::filesystem::path real, std::filesystem::path link, std::filesystem::path target)
        : real_(std::move(real)), link_(std::move(link)) {
        std::filesystem::create_directory_symlink(target, link_);
        thread_ = std::jthread([this, target](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (::renameat2(AT_FDCWD, real_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) continue;
                for (const auto& name : {real_, link_}) {
                    struct stat st {};
                    if (::lstat(name.c_str(), &st) != 0) ::symlink(target.c_str(), name.c_str());
                }
            }
        });
    }

private:
    std::filesystem::path real_, link_;
    std::jthread thread_;
};

}  // namespace hostile
