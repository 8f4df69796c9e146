/*
 * Sees to it that a command's sink is called at most once, by the first send. If the state is
 * destroyed before any send, its destructor answers with an error.
 */
#include <atomic>
#include <utility>

#include "app_shell/host.hpp"

namespace app_shell {

struct Reply::State {
    Sink sink;
    std::atomic<bool> done{false};

    // exchange returns the old value, so only the first caller gets true, even across threads.
    bool take() { return !done.exchange(true); }
    ~State() {
        if (take() && sink) sink(std::unexpected(std::string("the command ended without an answer")));
    }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::send(Answer answer) const {
    if (state_ && state_->take() && state_->sink) state_->sink(std::move(answer));
}

bool Reply::answered() const { return !state_ || state_->done.load(); }

}  // namespace app_shell
