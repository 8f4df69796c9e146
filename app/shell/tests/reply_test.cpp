/*
 * Checks that a call's callback gets one answer, however many copies of the reply exist and
 * whichever thread answers first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app_shell/host.hpp"

namespace app_shell {
namespace {

TEST(Reply, AnswersExactlyOnceAcrossCopiesAndThreads) {
    std::mutex mu;
    std::vector<Answer> got;
    {
        Reply reply([&](Answer a) {
            std::lock_guard lock(mu);
            got.push_back(std::move(a));
        });
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([copy = reply, i] { copy.succeed(std::to_string(i)); });
        // Clearing joins the threads, so one of them has answered before the late failure is
        // tried, and the failure must be dropped.
        threads.clear();
        reply.fail("late");
        EXPECT_TRUE(reply.answered());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].has_value());
}

TEST(Reply, ACallDroppedUnansweredFails) {
    std::vector<Answer> got;
    {
        Reply reply([&](Answer a) { got.push_back(std::move(a)); });
        Reply copy = reply;
        // Both copies go out of scope unanswered, yet only one failure may arrive.
        EXPECT_FALSE(copy.answered());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error(), "the command ended without an answer");
}

}  // namespace
}  // namespace app_shell
