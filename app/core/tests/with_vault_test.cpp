/*
 * Checks how with_vault runs a step on the session inside a locked slot and folds each outcome
 * into one result: the step's value, its own error, no open vault, or a lock poisoned by an
 * earlier exception.
 */
#include "app_core/with_vault.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace app_core;

namespace {
struct FakeSession {
    std::string root;
};
}  // namespace

TEST(WithVault, RunsTheStepOnTheOpenSessionOnly) {
    Locked<std::optional<FakeSession>> slot;
    auto none = with_vault(slot, [](FakeSession& s) { return s.root; });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no vault is open");

    (**slot.lock()).emplace(FakeSession{"/v"});
    EXPECT_EQ(with_vault(slot, [](FakeSession& s) { return s.root; }).value(), "/v");
    EXPECT_TRUE(with_vault(slot, [](FakeSession&) {}));
    // A step that returns an expected has its error passed on directly, not nested in a second
    // one.
    auto failed = with_vault(slot, [](FakeSession&) -> std::expected<int, std::string> {
        return std::unexpected(std::string("not an artifact: x"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not an artifact: x");
    auto nothing = with_vault(slot, [](FakeSession& s) -> std::expected<void, std::string> {
        s.root = "/w";
        return {};
    });
    EXPECT_TRUE(nothing);
    // The step works on the session in the slot, not on a copy, so its change is still there
    // afterwards.
    EXPECT_EQ((**slot.lock())->root, "/w");
}

TEST(WithVault, AStepThatThrowsPoisonsTheLock) {
    Locked<std::optional<FakeSession>> slot(FakeSession{"/v"});
    // The exception reaches the caller unchanged, but the lock remembers it.
    EXPECT_THROW(with_vault(slot, [](FakeSession&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The session is still in the slot, yet the step is refused, as the throw may have left it
    // half changed.
    auto after = with_vault(slot, [](FakeSession& s) { return s.root; });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(slot.lock());
}
