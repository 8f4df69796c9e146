#include "common/nofollow.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "common/fs.hpp"
#include "common/walk.hpp"
#include "test_support/child.hpp"
#include "test_support/deep.hpp"
#include "test_support/temp_dir.hpp"

using namespace common::nofollow;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A vault-like folder beside an outside folder that links point into.
struct Fixture {
    TempDir d;
    fs::path root = d.path() / "vault";
    fs::path outside = d.path() / "outside";
    Fixture() {
        fs::create_directories(root / "sources/deep");
        fs::create_directories(outside);
        std::ofstream(root / "sources/a.csv") << "inside";
        std::ofstream(root / "sources/deep/b.csv") << "deep";
        std::ofstream(outside / "secret.csv") << "outside";
        fs::create_symlink(outside / "secret.csv", root / "sources/link.csv");
        fs::create_directory_symlink(outside, root / "sources/out");
        fs::create_directory_symlink(root / "sources/deep", root / "inner");
        ::mkfifo((root / "sources/pipe.csv").c_str(), 0600);
    }
};

// Both ways of opening: openat2, and the per-component walk of kernels without it.
class NoFollow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { use_openat2(GetParam()); }
    void TearDown() override { use_openat2(true); }
};

}  // namespace

TEST_P(NoFollow, OpensOnlyRegularFilesBelowTheFolderWithoutLinks) {
    Fixture f;
    auto root = open_root(f.root);
    ASSERT_TRUE(root);
    struct Case {
        const char* rel;
        std::error_code error;  // none: opens and reads `text`
        const char* text;
    };
    const Case cases[] = {
        {"sources/a.csv", {}, "inside"},
        {"sources//./deep/b.csv", {}, "deep"},
        {"sources/link.csv", Refusal::link, ""},
        {"sources/out/secret.csv", Refusal::link, ""},
        {"inner/b.csv", Refusal::link, ""},
        {"sources/pipe.csv", Refusal::not_regular, ""},
        {"sources", std::error_code(EISDIR, std::generic_category()), ""},
        {"sources/missing.csv", std::error_code(ENOENT, std::generic_category()), ""},
        {"sources/a.csv/x", std::error_code(ENOTDIR, std::generic_category()), ""},
        {"../outside/secret.csv", Refusal::not_plain, ""},
        {"sources/../../outside/secret.csv", Refusal::not_plain, ""},
        {"/etc/passwd", Refusal::not_plain, ""},
        {"", Refusal::not_plain, ""},
    };
    for (const auto& c : cases) {
        auto text = read_regular(root->get(), c.rel, 1 << 20);
        if (!c.error) {
            ASSERT_TRUE(text) << c.rel << ": " << text.error().message();
            EXPECT_EQ(*text, c.text) << c.rel;
        } else {
            ASSERT_FALSE(text) << c.rel;
            EXPECT_EQ(text.error(), c.error) << c.rel << ": " << text.error().message();
        }
    }
    auto big = read_regular(root->get(), "sources/a.csv", 3);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), std::error_code(EFBIG, std::generic_category()));
}

TEST_P(NoFollow, ParentFoldersAreMadeStepByStepAndNeverThroughALink) {
    Fixture f;
    auto root = open_root(f.root);
    ASSERT_TRUE(root);
    auto made = open_parent(root->get(), "sources/new/deeper/x.csv", true);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->name, "x.csv");
    EXPECT_TRUE(fs::is_directory(f.root / "sources/new/deeper"));
    ASSERT_EQ(::mkdirat(made->dir.get(), "here", 0777), 0);
    EXPECT_TRUE(fs::is_directory(f.root / "sources/new/deeper/here"));

    struct Case {
        const char* rel;
        bool create;
        std::error_code error;
    };
    const Case cases[] = {
        {"sources/out/made/x.csv", true, Refusal::link},
        {"sources/out/x.csv", false, Refusal::link},
        {"inner/x.csv", true, Refusal::link},
        {"sources/missing/x.csv", false, std::error_code(ENOENT, std::generic_category())},
        {"../x.csv", true, Refusal::not_plain},
    };
    for (const auto& c : cases) {
        auto p = open_parent(root->get(), c.rel, c.create);
        ASSERT_FALSE(p) << c.rel;
        EXPECT_EQ(p.error(), c.error) << c.rel << ": " << p.error().message();
    }
    EXPECT_FALSE(fs::exists(f.outside / "made"));
    EXPECT_FALSE(fs::exists(f.root / "sources/missing"));

    auto top = open_parent(root->get(), "top.md", false);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "top.md");
}

TEST_P(NoFollow, OpensBelowFoldersDeeperThanAPathCanName) {
    TempDir d;
    const std::string rel = test_support::make_deep_file(d.path(), "");
    ASSERT_GT(rel.size(), std::size_t{PATH_MAX});
    const int root = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(open_regular(root, rel));
    const int fd = common::open_beneath(root, rel, O_RDONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    test_support::remove_below(root);
}

TEST_P(NoFollow, TheDescriptorsNameReopensTheFileItHolds) {
    Fixture f;
    auto root = open_root(f.root);
    ASSERT_TRUE(root);
    auto fd = open_regular(root->get(), "sources/a.csv");
    ASSERT_TRUE(fd);
    // Swapped for a link after the open: the name still reaches the file that was checked.
    fs::rename(f.root / "sources/a.csv", f.root / "sources/moved.csv");
    fs::create_symlink(f.outside / "secret.csv", f.root / "sources/a.csv");
    EXPECT_EQ(*common::read_file(fd_path(fd->get())), "inside");
}

INSTANTIATE_TEST_SUITE_P(Ways, NoFollow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

namespace {

// Makes openat2 answer EPERM in this process, as older container profiles do.
bool refuse_openat2() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

TEST(OpenBeneath, EveryOpenerStepsThroughFoldersWhenOpenat2IsRefused) {
    Fixture f;
    const std::string failed = test_support::in_child([&]() -> std::string {
        if (!refuse_openat2()) return "cannot install the filter";
        std::string out;
        const int root = ::open(f.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct Case {
            const char* rel;
            int flags;
            int error;  // 0: opens
        };
        for (const Case& c : {Case{"sources/deep/b.csv", O_RDONLY, 0}, Case{"sources/deep", O_RDONLY | O_DIRECTORY, 0},
                              Case{"sources/out/secret.csv", O_RDONLY, ELOOP}, Case{"inner/b.csv", O_RDONLY, ELOOP}}) {
            const int fd = common::open_beneath(root, c.rel, c.flags);
            const int e = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            if (e != c.error) out += std::string(c.rel) + ": " + std::strerror(e) + "; ";
            if (open_beneath(root, c.rel, c.flags).has_value() != (c.error == 0)) out += std::string(c.rel) + " (fd); ";
        }
        ::close(root);
        bool deep_seen = false;
        (void)common::walk_parallel(
            f.root, 1, [](std::string_view) { return true; },
            [&](const common::WalkEntry& e) {
                deep_seen |= e.rel == "sources/deep/b.csv";
                return common::WalkAction::Continue;
            },
            [](const common::WalkEntry&) {});
        if (!deep_seen) out += "the walk missed sources/deep/b.csv; ";
        return out;
    });
    EXPECT_EQ(failed, "");
}
