#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace app_shell {

// Work handed to the main loop from any thread, run there in the order it was posted: the page's
// answers and the core's events share it, so an event emitted before an answer reaches the page
// first.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    using Task = std::function<void()>;
    static std::shared_ptr<MainQueue> create() { return std::shared_ptr<MainQueue>(new MainQueue()); }

    // False once the queue is closed (the task is dropped).
    bool post(Task task);
    // Later tasks are dropped; tasks already queued still run if the loop runs again.
    void close();

private:
    MainQueue() = default;
    static int drain(void* self);

    std::mutex mu_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace app_shell
