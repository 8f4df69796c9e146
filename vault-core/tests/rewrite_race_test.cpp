// Every read-change-write of a vault file racing the agent, which rewrites that file in place
// (truncate, then write) outside the vault's lock, at any moment of the action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "temp_vault.hpp"
#include "vault_core/notes.hpp"

using namespace vault_core;
using events::Actor;
using Clock = std::chrono::steady_clock;

namespace {

void spin(Clock::duration d) {
    for (const auto until = Clock::now() + d; Clock::now() < until;) {
    }
}

// As an editor or the agent's write tool does it: truncate, then write, in the same file; a
// slow writer leaves the file empty for a while.
void rewrite_in_place(const std::filesystem::path& file, const std::string& text, Clock::duration gap) {
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    spin(gap);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

const std::string kBookId = "01ARZ3NDEKTSV4RRFFQ69G5FAV", kNoteId = "01ARZ3NDEKTSV4RRFFQ69G5FAW";

// The notebook of topic k holding one user note with `note`, and a summary line saying `who`.
std::string book(const std::string& note, const std::string& who) {
    return "---\nid: " + kBookId + "\ntype: topic\nname: K\n---\n# K\n\n" + who +
           "\n\n## Notes\n\n### t <!-- note:" + kNoteId + " user -->\n" + note + "\n";
}

struct Case {
    const char* what;
    std::string rel;
    bool turn;                                                // run inside a turn, as while the agent works
    std::function<std::string(const std::string&)> base;      // the file before the cycle n
    std::function<std::string(const std::string&)> agent;     // what the agent writes in cycle n
    std::function<bool(TempVault&, const std::string&)> act;  // the user's action of cycle n; ok?
    std::string whole;                                        // text every version of the file written by anyone holds
};

}  // namespace

// No action writes back a file it read cut short, and an action that answers ok may only
// replace what it read: the agent's rewrite made meanwhile ends as a refusal, or comes before
// the action's read or after its write. The check and the rename can't be one step, so a rewrite
// landing between the two may still be lost: that must stay rare.
TEST(RewriteRace, NoActionEmptiesAFileOrLosesTheAgentsRewrite) {
    auto ok = [](const auto& r) { return r.has_value(); };
    const Case cases[] = {
        {"capture", "topics/k.md", true, [](auto& n) { return book("Base " + n, "user"); },
         [](auto& n) { return book("Base " + n, "Agent " + n); },
         [&](TempVault& t, auto& n) { return ok(t.v->add_note("User " + n, {"k"}, "user", Actor::user())); },
         "id: " + kBookId},
        {"edit note", "topics/k.md", true, [](auto& n) { return book("Base " + n, "user"); },
         [](auto& n) { return book("Base " + n, "Agent " + n); },
         [&](TempVault& t, auto& n) { return ok(t.v->edit_note(kNoteId, "User " + n, "Base " + n, Actor::user())); },
         "id: " + kBookId},
        {"delete note", "topics/k.md", true, [](auto& n) { return book("Base " + n, "user"); },
         [](auto& n) { return book("Base " + n, "Agent " + n); },
         [&](TempVault& t, auto&) { return ok(t.v->delete_note(kNoteId, Actor::user())); }, "id: " + kBookId},
        {"link", "topics/k.md", true, [](auto& n) { return book("Base " + n, "user"); },
         [](auto& n) { return book("Base " + n, "Agent " + n); },
         [&](TempVault& t, auto& n) { return ok(t.v->set_link("k", "sources/" + n + ".md", true, Actor::user())); },
         "id: " + kBookId},
        {"agent note", "topics/k.md", true, [](auto& n) { return book("Base " + n, "user"); },
         [](auto& n) { return book("Base " + n, "Agent " + n); },
         [&](TempVault& t, auto& n) { return ok(vault::append_agent_note(t.root, "k", "User " + n)); },
         "id: " + kBookId},
        {"brand field", "brand/brand.md", true,
         [](auto& n) { return "---\nprimary_color: '#000000'\nfooter: Base " + n + "\n---\n"; },
         [](auto& n) { return "---\nprimary_color: '#000000'\nfooter: Agent " + n + "\n---\n"; },
         [&](TempVault& t, auto&) {
             return ok(t.v->set_brand_field("primary_color", "#111111", "#000000", Actor::user()));
         },
         "primary_color"},
        {"page title", "sources/p.md", true,
         [](auto& n) { return "---\nid: " + kBookId + "\ntype: source\ntitle: Base " + n + "\n---\n"; },
         [](auto& n) {
             return "---\nid: " + kBookId + "\ntype: source\ntitle: Base " + n + "\n---\nAgent " + n + "\n";
         },
         [&](TempVault& t, auto& n) { return ok(t.v->set_page_title("sources/p.md", "User " + n, Actor::user())); },
         "type: source"},
        {"id repair", "notes/a.md", false, [](auto& n) { return "Base " + n + "\n"; },
         [](auto& n) { return "Agent " + n + "\n"; }, [&](TempVault& t, auto&) { return ok(t.v->sync_external()); },
         ""},
    };
    const auto deadline = Clock::now() + std::chrono::seconds(25);
    int all_cycles = 0, all_lost = 0;
    for (const auto& c : cases) {
        TempVault t;
        if (c.rel == "topics/k.md") {
            ASSERT_TRUE(t.v->ensure_topic("k", "K", Actor::app()));
        }
        const auto file = t.root / c.rel;
        auto reset = [&](const std::string& n) {
            test_support::write_file(file, c.base(n));
            t.v->index.refresh(t.root, c.rel);
        };
        if (c.turn) {
            ASSERT_TRUE(t.v->begin_turn({"S", "T"}));
        }

        // How long the action takes here, so the agent's rewrites fall across the whole of one.
        auto started = Clock::now();
        for (int i = 0; i < 10; ++i) {
            reset("w" + std::to_string(i));
            ASSERT_TRUE(c.act(t, "w" + std::to_string(i))) << c.what;
        }
        const auto took = (Clock::now() - started) / 10;

        // 150 cycles, or fewer (never under 40) when the machine is slow.
        constexpr int kCycles = 150, kAtLeast = 40;
        std::mt19937 rng(20241218);
        std::uniform_int_distribution<long long> at(0,
                                                    std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        int cycles = 0, refused = 0, emptied = 0, lost = 0;
        for (int i = 0; i < kCycles && (i < kAtLeast || Clock::now() < deadline); ++i, ++cycles) {
            const auto n = std::to_string(i);
            reset(n);
            const auto delay = std::chrono::nanoseconds(at(rng));
            std::atomic<bool> go{false};
            std::thread agent([&] {
                while (!go.load()) {
                }
                spin(delay);
                rewrite_in_place(file, c.agent(n), took / 10);
            });
            go = true;
            const bool answered = c.act(t, n);
            agent.join();
            const auto now = t.read(c.rel);
            if (now.find(c.whole) == std::string::npos) ++emptied;
            if (!answered)
                ++refused;
            else if (now.find("Agent " + n) == std::string::npos)
                ++lost;
        }
        std::printf("%s (%lld us): %d cycles, %d refused, %d emptied, %d of the agent's rewrites lost\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()), cycles,
                    refused, emptied, lost);
        EXPECT_EQ(emptied, 0) << c.what;
        EXPECT_LE(lost * 20, cycles) << c.what;  // a handful, where a missing check loses a third
        all_cycles += cycles;
        all_lost += lost;
    }
    EXPECT_LE(all_lost * 100, all_cycles);  // at most 1%
}
