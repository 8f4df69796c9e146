#include "common/read_below.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using common::read_below;
using Kind = common::ReadRefusal::Kind;
namespace fs = std::filesystem;

// Everything a hostile writer can put in a folder, and what reading each gives; none blocks.
TEST(ReadBelow, OnlyRegularFilesBelowTheFolderWithinTheCap) {
    test_support::TempDir d;
    const auto root = d.path() / "root";
    const auto outside = d.path() / "outside";
    test_support::write_file(root / "a.md", "text\n");
    test_support::write_file(root / "sub" / "b.md", "deeper\n");
    test_support::write_file(root / "big.md", std::string(101, 'x'));
    test_support::write_file(root / "exact.md", std::string(100, 'x'));
    test_support::write_file(root / "empty.md", "");
    test_support::write_file(outside / "secret.md", "secret\n");
    fs::create_symlink(outside / "secret.md", root / "leak.md");
    fs::create_symlink(root / "a.md", root / "alias.md");
    fs::create_symlink(outside, root / "away");
    fs::create_symlink("/dev/zero", root / "zero.md");
    fs::create_directories(root / "folder.md");
    ASSERT_EQ(::mkfifo((root / "fifo.md").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto sock_path = (root / "sock.md").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* rel;
        std::optional<std::string> bytes;  // or the refusal's sentence
        Kind kind = Kind::Io;
    };
    const std::string link = " is a link, or is behind one, so it isn\u2019t read.";
    const std::string odd = " isn\u2019t a regular file, so it isn\u2019t read.";
    const Case cases[] = {
        {"a.md", "text\n"},
        {"sub/b.md", "deeper\n"},
        {"exact.md", std::string(100, 'x')},
        {"empty.md", ""},
        {"big.md", std::nullopt, Kind::TooLarge},
        {"leak.md", std::nullopt, Kind::Link},
        {"alias.md", std::nullopt, Kind::Link},
        {"away/secret.md", std::nullopt, Kind::Link},
        {"zero.md", std::nullopt, Kind::Link},
        {"folder.md", std::nullopt, Kind::NotRegular},
        {"fifo.md", std::nullopt, Kind::NotRegular},
        {"sock.md", std::nullopt, Kind::NotRegular},
        {"missing.md", std::nullopt, Kind::Missing},
        {"a.md/x", std::nullopt, Kind::Missing},
        {"sub/../a.md", std::nullopt, Kind::Io},
        {"./a.md", std::nullopt, Kind::Io},
        {"/etc/passwd", std::nullopt, Kind::Io},
        {"sub//b.md", std::nullopt, Kind::Io},
    };
    for (const auto& c : cases) {
        auto r = read_below(root, c.rel, 100);
        if (c.bytes) {
            ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
            EXPECT_EQ(*r, *c.bytes) << c.rel;
            continue;
        }
        ASSERT_FALSE(r) << c.rel;
        EXPECT_EQ(r.error().kind, c.kind) << c.rel;
        if (c.kind == Kind::Link) {
            EXPECT_EQ(r.error().message(), c.rel + link);
        } else if (c.kind == Kind::NotRegular) {
            EXPECT_EQ(r.error().message(), c.rel + odd);
        }
    }
    EXPECT_EQ(read_below(root, "big.md", 100).error().message(),
              "big.md is larger than 100 bytes, so it isn\u2019t read.");
    EXPECT_EQ(read_below(root, "big.md", 1 << 20).value().size(), 101u);
    const common::ReadRefusal eight{Kind::TooLarge, "x.md", 8u << 20, {}};
    EXPECT_EQ(eight.message(), "x.md is larger than 8 MB, so it isn\u2019t read.");
    EXPECT_EQ(read_below(root, "missing.md", 100).error().message(), "missing.md: No such file or directory");
    ::close(sock);
}
