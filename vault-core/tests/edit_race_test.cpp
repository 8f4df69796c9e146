// A save racing the agent: the agent rewrites a document in place, outside the vault's lock, at
// any moment while the user's edit of it is being saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "temp_vault.hpp"

using namespace vault_core;
using events::Actor;
using Clock = std::chrono::steady_clock;

namespace {

// As an editor or the agent's write tool does it: truncate, then write, in the same file.
void rewrite_in_place(const std::filesystem::path& file, const std::string& text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

}  // namespace

// A save that answers ok may only replace what its base was read from: the agent's rewrite made
// meanwhile either ends as a conflict or comes after the save, and is never silently gone. The
// check and the rename can't be one step, so a rewrite landing between the two can still be
// lost: that window must stay a small part of a save.
TEST(EditRace, AnOkSaveLosesNoRewriteOfTheAgent) {
    TempVault t;
    const std::string rel = "deliverables/plan.md";
    const auto file = t.root / rel;
    auto doc = [](const std::string& body) { return "---\ntype: deliverable\n---\n\n" + body + "\n"; };
    t.put(rel, doc("Start"));
    ASSERT_TRUE(t.v->begin_turn({"S", "T"}));

    // How long a save takes here, so the agent's rewrites fall across the whole of one.
    auto started = Clock::now();
    for (int i = 0; i < 20; ++i) {
        auto base = i ? "Warm " + std::to_string(i - 1) : std::string("Start");
        ASSERT_TRUE(t.v->edit_doc(rel, "Warm " + std::to_string(i), base, Actor::user()));
    }
    const auto save = (Clock::now() - started) / 20;

    // 300 cycles, or fewer (never under 100) when saves are slow on a busy machine.
    constexpr int kCycles = 300, kAtLeast = 100;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    std::mt19937 rng(20241218);
    std::uniform_int_distribution<long long> at(0, std::chrono::duration_cast<std::chrono::nanoseconds>(save).count());
    int cycles = 0, lost = 0, conflicts = 0, agent_after = 0;
    for (int i = 0; i < kCycles && (i < kAtLeast || Clock::now() < deadline); ++i, ++cycles) {
        const auto n = std::to_string(i);
        test_support::write_file(file, doc("Base " + n));
        const auto delay = std::chrono::nanoseconds(at(rng));
        std::atomic<bool> go{false};
        std::thread agent([&] {
            while (!go.load()) {
            }
            const auto when = Clock::now() + delay;
            while (Clock::now() < when) {
            }
            rewrite_in_place(file, doc("Agent " + n));
        });
        go = true;
        auto r = t.v->edit_doc(rel, "User " + n, "Base " + n, Actor::user());
        agent.join();
        const auto now = t.read(rel);
        if (!r) {
            ASSERT_EQ(r.error().kind(), Error::Kind::Conflict) << r.error().message();
            ++conflicts;
        } else if (now == doc("User " + n)) {
            ++lost;
        } else {
            ASSERT_EQ(now, doc("Agent " + n));
            ++agent_after;
        }
    }
    std::printf("save %lld us; %d cycles: %d conflicts, %d saves before the agent's rewrite, %d rewrites lost\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(save).count()), cycles,
                conflicts, agent_after, lost);
    EXPECT_LE(lost * 100, cycles);  // at most 1%
    EXPECT_GT(conflicts, 0);
}
