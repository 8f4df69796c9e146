/*
 * Collects tasks under a lock and runs them in batches from a GLib idle source. post adds a source
 * only when none is pending; drain takes the batch and clears that mark first, so a task posted
 * meanwhile schedules another source.
 */
#include "main_queue.hpp"

#include <glib.h>

namespace app_shell {

bool MainQueue::post(Task task) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (schedule) {
        // The source owns this reference, so the queue lives until GLib deletes it.
        auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                        [](void* p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }
    return true;
}

void MainQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
}

int MainQueue::drain(void* data) {
    auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<Task> batch;
    {
        std::lock_guard lock(self.mu_);
        batch.swap(self.tasks_);
        self.scheduled_ = false;
    }
    // Runs without the lock, so a task may call post itself.
    for (auto& t : batch) t();
    return G_SOURCE_REMOVE;
}

}  // namespace app_shell
