// Listing the Stream folder when the system fails to read one of its entries. The test replaces
// the C library's readdir for this executable, so one read can be made to fail on purpose.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include "app_core/stream.hpp"
#include "vault_dir.hpp"

namespace {

// How many of the next reads fail before the real ones resume.
std::atomic<int> failing_reads{0};

template <class Entry>
Entry* read_or_fail(DIR* d, const char* name) {
    using Real = Entry* (*)(DIR*);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
    if (failing_reads.load() > 0 && failing_reads.fetch_sub(1) > 0) {
        errno = EIO;
        return nullptr;
    }
    return real(d);
}

}  // namespace

extern "C" {
dirent* readdir(DIR* d) { return read_or_fail<dirent>(d, "readdir"); }
dirent64* readdir64(DIR* d) { return read_or_fail<dirent64>(d, "readdir64"); }
}

TEST(StreamFolder, AnEntryThatCantBeReadIsPassedOver) {
    VaultDir v;
    for (const char* f : {"2024-11.jsonl", "2024-12.jsonl", "stray.jsonl"})
        v.put(std::string(".vault/stream/") + f, "");
    const app_core::StreamLog log(v.root);

    failing_reads = 1;
    const auto months = log.months();
    failing_reads = 0;
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].first, "2024-11");
    EXPECT_EQ(months[1].first, "2024-12");

    failing_reads = 1;
    const auto removed = app_core::stream::sweep_stream_log(v.root);
    failing_reads = 0;
    EXPECT_EQ(removed, std::vector<std::string>{"stray.jsonl"});
    EXPECT_FALSE(v.exists(".vault/stream/stray.jsonl"));
}

TEST(StreamFolder, AFolderThatNeverReadsEndsTheListing) {
    VaultDir v;
    v.put(".vault/stream/2024-11.jsonl", "");
    failing_reads = 1'000'000;
    EXPECT_TRUE(app_core::StreamLog(v.root).months().empty());
    failing_reads = 0;
}
