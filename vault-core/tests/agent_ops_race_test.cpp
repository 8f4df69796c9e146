// The agent's moves and deletes while its shell swaps a folder for a link, over and over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

using namespace vault_core::vault;
namespace fs = std::filesystem;

namespace {

constexpr auto kRaceFor = std::chrono::milliseconds(1500);

// sources/sub is a real folder and sources/flip a link to a folder outside the vault holding
// files of the same names; a thread exchanges the two names until stopped.
struct Flipping {
    test_support::TempDir tmp;
    fs::path root = tmp.path() / "vault";
    fs::path outside = tmp.path() / "outside";
    int real = -1;  // the real folder, wherever its name is at the moment
    std::atomic<bool> stop{false};
    std::jthread flipper;

    Flipping() {
        fs::create_directories(root / "sources/sub");
        fs::create_directories(outside);
        test_support::write_file(outside / "f.md", "outside");
        test_support::write_file(root / "sources/a.md", "a");
        fs::create_directory_symlink(outside, root / "sources/flip");
        real = ::open((root / "sources/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        refill();
        const std::string a = (root / "sources/sub").string(), b = (root / "sources/flip").string();
        flipper = std::jthread([this, a, b] {
            while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        });
    }
    ~Flipping() {
        stop = true;
        flipper.join();
        ::close(real);
    }
    // Puts f.md back into the real folder.
    void refill() const {
        int fd = ::openat(real, "f.md", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        (void)!::write(fd, "inside", 6);
        ::close(fd);
    }
    // The outside folder holds exactly its one untouched file.
    bool outside_untouched() const {
        auto text = common::read_file(outside / "f.md");
        return text && *text == "outside" &&
               std::distance(fs::directory_iterator(outside), fs::directory_iterator()) == 1;
    }
};

template <class Act>
void race(Flipping& f, Act act) {
    const auto end = std::chrono::steady_clock::now() + kRaceFor;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        act(i);
        ASSERT_TRUE(f.outside_untouched()) << "after call " << i;
    }
}

}  // namespace

TEST(AgentOpsRace, AFolderSwappedForALinkNeverSendsAnActOutside) {
    struct Case {
        const char* name;
        void (*act)(Flipping&, int);
    };
    const Case cases[] = {
        {"delete through the folder",
         [](Flipping& f, int) {
             (void)agent_delete(f.root, "sources/sub/f.md");
             f.refill();
         }},
        {"move out of the folder",
         [](Flipping& f, int i) {
             (void)agent_move(f.root, "sources/sub/f.md", "sources/got/f" + std::to_string(i) + ".md");
             f.refill();
         }},
        {"move into the folder",
         [](Flipping& f, int i) {
             const std::string name = "sources/n" + std::to_string(i) + ".md";
             test_support::write_file(f.root / name, "n");
             (void)agent_move(f.root, name, "sources/sub/new/n" + std::to_string(i) + ".md");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flipping f;
        race(f, [&](int i) { c.act(f, i); });
    }
}
