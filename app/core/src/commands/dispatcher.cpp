/*
 * Takes calls by name, runs each on the thread its mode asks for, and sends the result back as
 * JSON text or an error. A call is counted, wrapped in a job with its reply, then either queued
 * for the one main thread or posted to the worker pool; a body can push a heavy step to a second
 * pool and wait for it. One mutex guards the queue, the count and the closing flags. Closing goes
 * in order: refuse new calls, wait for the count to reach zero, then join the threads.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "app_core/commands/frame.hpp"

namespace app_core::commands {

namespace {

// True while this thread runs a job for `blocking`, which lets a nested call notice where it is.
thread_local bool on_blocking_pool = false;

// Turns an exception into an error answer, so a failing body cannot end the thread it runs on.
// Args is built inside the try for the same reason.
Answer guarded(Context& ctx, const Command& command, const Invocation& call) {
    try {
        Args args(command.name, call);
        return command.body(ctx, call, args);
    } catch (const std::exception& e) {
        // A holder of the session lock that leaves this way has poisoned it already.
        return std::unexpected("the command " + std::string(command.name) + " failed: " + e.what());
    } catch (...) {
        return std::unexpected("the command " + std::string(command.name) + " failed");
    }
}

}  // namespace

std::expected<std::string, std::string> serialise(const Answer& answer) {
    if (!answer) return std::unexpected(answer.error());
    try {
        return common::dump_compact(*answer);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Runs on the caller's own thread, past the queue, the count and the closing check.
Answer run_now(Context& ctx, const Invocation& call) {
    const Command* command = find(call.name);
    if (!command) return std::unexpected("command " + call.name + " not found");
    return guarded(ctx, *command, call);
}

struct Dispatcher::Impl {
    Impl(App a, session::AppState& s, Dispatcher& d, std::size_t workers, std::size_t blocking)
        : ctx{std::move(a), s, d}, workers_pool(workers), blocking_pool(blocking) {
        // Started in the constructor's body, when all members, the pools included, already exist.
        main_thread = std::thread([this] { run_main(); });
    }

    // The synchronous commands, strictly in arrival order.
    void run_main() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stopping || !queue.empty(); });
                // Reached with an empty queue only when stopping, so jobs already queued still run
                // before the thread ends.
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            // Run outside the lock, or no call could be taken while a command works.
            job();
        }
    }

    // A call is counted from when it is taken until it is answered.
    void end_call() {
        {
            std::lock_guard lock(mu);
            --under_way;
        }
        idle.notify_all();
    }

    Context ctx;
    // Guards queue, under_way, stopping and abandoned.
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    std::size_t under_way = 0;
    bool stopping = false;
    bool abandoned = false;
    std::thread main_thread;
    boost::asio::thread_pool workers_pool;
    boost::asio::thread_pool blocking_pool;
};

Dispatcher::Dispatcher(App app, session::AppState& state, std::size_t workers, std::size_t blocking)
    : impl_(std::make_unique<Impl>(std::move(app), state, *this, workers, blocking)) {}

Dispatcher::~Dispatcher() {
    bool abandoned = false;
    {
        std::lock_guard lock(impl_->mu);
        abandoned = impl_->abandoned;
    }
    // Calls that outlived a drain still use the state; they end with the process.
    if (abandoned) {
        (void)impl_.release();
        return;
    }
    shut_down();
}

void Dispatcher::stop_taking_calls() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
}

bool Dispatcher::drain(std::chrono::milliseconds bound) {
    stop_taking_calls();
    {
        std::unique_lock lock(impl_->mu);
        // The wait releases the lock, so calls can end meanwhile. On a timeout `abandoned` keeps
        // shut_down and the destructor from joining threads that may never finish.
        if (!impl_->idle.wait_for(lock, bound, [&] { return impl_->under_way == 0; })) {
            impl_->abandoned = true;
            return false;
        }
        impl_->abandoned = false;
    }
    shut_down();
    return true;
}

void Dispatcher::shut_down() {
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->abandoned) return;
        // Already joined by an earlier shutdown, such as a drain before the destructor.
        if (impl_->stopping && !impl_->main_thread.joinable()) return;
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    if (impl_->main_thread.joinable()) impl_->main_thread.join();
    // The workers go before the blocking pool, since a worker's command may still be waiting for a
    // step there.
    impl_->workers_pool.join();
    impl_->blocking_pool.join();
}

// False means the name is unknown and the reply was not used; true means the call was accepted or
// refused with an error.
bool Dispatcher::handle(Invocation call, Reply reply) {
    const Command* command = find(call.name);
    if (!command) return false;
    {
        std::unique_lock lock(impl_->mu);
        // Checked and counted under one lock, so a drain that begins later sees this call in the
        // count.
        if (impl_->stopping) {
            lock.unlock();
            reply(std::unexpected(std::string("the application is closing")));
            return true;
        }
        ++impl_->under_way;
    }
    Impl* impl = impl_.get();
    auto job = [impl, command, call = std::move(call), reply = std::move(reply)]() mutable {
        // The reply goes out before the count drops, so a drain that succeeds has also waited for
        // the answers.
        reply(serialise(guarded(impl->ctx, *command, call)));
        impl->end_call();
    };
    switch (command->mode) {
        case Mode::Main: {
            std::lock_guard lock(impl_->mu);
            impl_->queue.push_back(std::move(job));
            impl_->cv.notify_one();
            return true;
        }
        case Mode::Async:
        case Mode::AsyncPool:
            // A task hands only its heavy step to the blocking pool (`blocking`); its waiting (a
            // sign-in, an agent) stays here, so a long wait never keeps the pool from the reads
            // of the views.
            boost::asio::post(impl_->workers_pool, std::move(job));
            return true;
    }
    return true;
}

Answer Dispatcher::blocking(std::function<Answer()> job) {
    // A nested call runs in place. With a pool of one thread, posting it would leave that thread
    // waiting for a job only it could run.
    if (on_blocking_pool) return job();
    std::promise<Answer> done;
    auto answer = done.get_future();
    // Capturing by reference works because this function does not return before the job has set
    // its result.
    boost::asio::post(impl_->blocking_pool, [&] {
        on_blocking_pool = true;
        try {
            done.set_value(job());
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        on_blocking_pool = false;
    });
    try {
        return answer.get();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace app_core::commands
