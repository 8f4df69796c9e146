#include "vault_scheme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include "test_support/temp_dir.hpp"

namespace app_shell {
namespace {

TEST(VaultScheme, RequestedPath) {
    struct Case {
        const char* uri;
        const char* path;
    };
    const Case cases[] = {
        {"vault://localhost/attachments%2Fa.png", "attachments/a.png"},
        {"vault://localhost///attachments%2Fa.png", "attachments/a.png"},
        {"vault://localhost/attachments%2Fa.png?v=2#x", "attachments/a.png"},
        {"vault://localhost/attachments/a%20b.PNG", "attachments/a b.PNG"},
        // Slashes are stripped before decoding: an encoded leading slash stays and is refused later.
        {"vault://localhost/%2Fetc%2Fpasswd", "/etc/passwd"},
        {"vault://localhost/..%2F..%2Fsecret.png", "../../secret.png"},
        {"vault://localhost/caf%C3%A9.png", "café.png"},
        {"vault://localhost/bad%FF.png", "bad\xEF\xBF\xBD.png"},
        {"vault://localhost/100%.png", "100%.png"},
        {"vault://localhost/a%2", "a%2"},
        {"vault://localhost/a%zz.png", "a%zz.png"},
        {"vault://localhost/", ""},
        {"vault://localhost", ""},
        {"vault:attachments%2Fa.png", "attachments/a.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(vault_scheme::requested_path(c.uri), c.path) << c.uri;
}

class OneImageHost final : public CommandHost {
public:
    std::string asked;
    std::optional<VaultImage> image;
    void attach(EventSink&) override {}
    bool handle(Invocation&) override { return false; }
    std::optional<VaultImage> vault_image(const std::string& rel) override {
        asked = rel;
        return image;
    }
    void on_exit() override {}
};

TEST(VaultScheme, AnswersTheResolvedImageOrABare404) {
    test_support::TempDir dir;
    auto png = dir.path() / "Logo.PNG";
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    std::ofstream(png, std::ios::binary) << bytes;
    std::filesystem::create_directory(dir.path() / "folder.png");
    auto huge = dir.path() / "huge.png";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, vault_scheme::max_image_bytes + 1);  // sparse

    OneImageHost host;
    host.image = VaultImage{png, "image/png"};
    auto ok = vault_scheme::answer(host, "vault://localhost/attachments%2FLogo.PNG");
    EXPECT_EQ(host.asked, "attachments/Logo.PNG");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "image/png");
    EXPECT_EQ(ok.body, bytes);

    struct Case {
        const char* what;
        std::optional<VaultImage> image;
    };
    const Case refused[] = {
        {"refused by the core", std::nullopt},
        {"a folder", VaultImage{dir.path() / "folder.png", "image/png"}},
        {"gone since it was resolved", VaultImage{dir.path() / "gone.png", "image/png"}},
        {"too large to hold", VaultImage{huge, "image/png"}},
    };
    for (const auto& c : refused) {
        host.image = c.image;
        auto r = vault_scheme::answer(host, "vault://localhost/x.png");
        EXPECT_EQ(r.status, 404) << c.what;
        EXPECT_EQ(r.content_type, "") << c.what;
        EXPECT_EQ(r.body, "") << c.what;
    }
}

// The file system would read "evil.svg" for "evil.svg\0.png": the core's checks would be of a
// name that is not the file's. Such an address is never resolved.
TEST(VaultScheme, APathHoldingNulIsNotServed) {
    test_support::TempDir dir;
    auto svg = dir.path() / "evil.svg";
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    const std::string_view uris[] = {
        "vault://localhost/evil.svg%00.png",
        "vault://localhost/attachments%2Fevil.svg%00%2Fx.png",
        std::string_view("vault://localhost/evil.svg\0.png", 31),
    };
    for (auto uri : uris) {
        OneImageHost host;
        host.image = VaultImage{svg, "image/svg+xml"};  // a host that would serve whatever it is asked
        auto r = vault_scheme::answer(host, uri);
        EXPECT_EQ(r.status, 404) << uri;
        EXPECT_EQ(r.body, "") << uri;
        EXPECT_EQ(host.asked, "") << uri;
    }
}

// A host whose resolution waits until the test lets it go, as one held up by a busy session.
class HeldHost final : public CommandHost {
public:
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> asked{0};
    VaultImage image;
    void attach(EventSink&) override {}
    bool handle(Invocation&) override { return false; }
    std::optional<VaultImage> vault_image(const std::string&) override {
        if (asked++ == 0) {
            entered.set_value();
            release.wait();
        }
        return image;
    }
    void on_exit() override {}
};

// The application ends while a read is resolving: closing waits for it to leave the host, and
// no later read reaches the host, which may then go away.
TEST(VaultScheme, ClosingTheGateWaitsForResolutionsAndEndsThem) {
    test_support::TempDir dir;
    auto png = dir.path() / "a.png";
    std::ofstream(png, std::ios::binary) << "\x89PNG";
    std::promise<void> let_go;
    auto host = std::make_unique<HeldHost>();
    host->release = let_go.get_future().share();
    host->image = VaultImage{png, "image/png"};
    auto gate = std::make_shared<vault_scheme::HostGate>(*host);

    auto inside = host->entered.get_future();
    auto first = std::async(std::launch::async, [gate] { return gate->answer("vault://localhost/a.png"); });
    inside.wait();
    std::atomic<bool> closed{false};
    auto closing = std::async(std::launch::async, [&] {
        gate->close();
        closed = true;
    });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(closed.load());
    let_go.set_value();
    closing.get();
    EXPECT_EQ(first.get().status, 200);  // it had resolved; its file is read without the host

    host.reset();  // the host goes away, as it does when the application ends
    auto later = std::async(std::launch::async, [gate] { return gate->answer("vault://localhost/a.png"); });
    EXPECT_EQ(later.get().status, 404);
    gate->close();  // again: nothing to wait for
}

}  // namespace
}  // namespace app_shell
