#pragma once
// Running work on a thread with a stack of a chosen size, so that tests show a reader of hostile
// input never needs more stack than the application's smallest threads have.
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace common {

// The smallest stack any thread of the application runs on.
inline constexpr std::size_t kSmallStack = 512 * 1024;

// Runs `work` on a new thread with a stack of `bytes` and waits for it; false when the thread
// could not be started.
inline bool run_on_stack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    const bool started = pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&work)) == 0;
    if (started) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return started;
}

}  // namespace common
