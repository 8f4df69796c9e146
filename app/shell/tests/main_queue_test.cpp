/*
 * Posts tasks from several threads at once and checks that they run on the thread of the GLib main
 * loop, in the order each thread posted them. Nothing is claimed about the order between threads.
 */
#include "main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace app_shell {
namespace {

TEST(MainQueue, RunsEachThreadsTasksInOrderOnTheLoop) {
    auto queue = MainQueue::create();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const GThread* main_thread = g_thread_self();
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::vector<int>> seen(threads);
    // Plain variables are enough here, as the tasks that change them should run on the loop's
    // thread alone.
    int done = 0;
    bool off_loop = false;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                queue->post([&, t, i] {
                    off_loop |= g_thread_self() != main_thread;
                    seen[t].push_back(i);
                    // The 2000th task (4 * 500) ends the loop; a lost task would leave it running.
                    if (++done == threads * per_thread) g_main_loop_quit(loop);
                });
        });
    g_main_loop_run(loop);
    workers.clear();
    EXPECT_FALSE(off_loop);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i);
    }

    queue->close();
    EXPECT_FALSE(queue->post([] {}));
    g_main_loop_unref(loop);
}

}  // namespace
}  // namespace app_shell
