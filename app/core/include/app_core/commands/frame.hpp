#pragma once
// The command layer's frame: the invocation the shell hands over, the argument reader, the
// catalogue of the fifty-three commands and the dispatcher that runs them on the right thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app_handle.hpp"
#include "common/json.hpp"
#include "harness/agent.hpp"

namespace doc_export {
struct SlideScene;
}

namespace app_core::session {
struct AppState;
}

namespace app_core::commands {

// One call from the page: the command's name exactly as sent, its argument object (or the raw
// bytes of `add_attachment`) and the request headers.
struct Invocation {
    std::string name;
    std::optional<common::ojson> args;
    std::optional<std::string> body;
    std::map<std::string, std::string> headers;
};

// A command's outcome: the success value as JSON, or the sentence shown to the user.
using Answer = std::expected<common::ojson, std::string>;

// What the page receives: compact JSON text, or the error sentence.
using Reply = std::function<void(std::expected<std::string, std::string>)>;

// Reads a call's JSON arguments in order. The first missing or ill-typed one is remembered and
// every later read is skipped, so a body checks `ok()` once before it does anything.
class Args {
public:
    Args(std::string_view command, const Invocation& call);

    std::string text(const char* key);
    std::optional<std::string> optional_text(const char* key);
    std::vector<std::string> text_list(const char* key);
    harness::HarnessId agent(const char* key);
    std::optional<harness::HarnessId> optional_agent(const char* key);
    // The raw JSON of a slide scene, checked against the scene's structure.
    common::ojson scene(const char* key);

    bool ok() const { return error_.empty(); }
    // "invalid args `<key>` for command `<command>`: <reason>"
    const std::string& error() const { return error_; }

private:
    const common::ojson* get(const char* key);
    void refuse(const char* key, std::string_view reason);

    std::string command_;
    const common::ojson* args_ = nullptr;
    std::string error_;
};

class Dispatcher;

// What a command body reaches: the application, its state and the pools.
struct Context {
    App app;
    session::AppState& state;
    Dispatcher& dispatcher;
};

enum class Mode { Main, Async, AsyncPool };

using Body = Answer (*)(Context& ctx, const Invocation& call, Args& args);

struct Command {
    std::string_view name;
    Mode mode;
    Body body;
};

// All fifty-three commands, in catalogue order.
std::span<const Command> catalogue();
// Exact match: byte for byte, whole name.
const Command* find(std::string_view name);

// Runs commands: the synchronous ones one after another in the order they arrive, on a thread
// of their own (so the window's event loop never waits for one), the asynchronous ones on the
// worker pool, each handing its file, database or export step to the blocking pool. A task that
// waits for the pool or for an outside program holds its worker meanwhile, so the workers
// outnumber the blocking threads.
class Dispatcher {
public:
    Dispatcher(App app, session::AppState& state, std::size_t workers = 16, std::size_t blocking = 8);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when the name is no command's: the call is left unanswered for the shell.
    // Otherwise the call is answered exactly once, now or later, through `reply`.
    bool handle(Invocation call, Reply reply);

    // Runs `job` on the blocking pool and waits for it. For heavy work only: waiting for
    // something else would keep the pool from the work it is there for.
    Answer blocking(std::function<Answer()> job);

    // Stops taking calls and waits for the ones under way. Idempotent.
    void shut_down();

    // Stops taking calls: each later one is answered "the application is closing".
    void stop_taking_calls();
    // Stops taking calls and waits up to `bound` for the ones under way. True when they all
    // ended; otherwise false, and the threads that still run them are left to the process's end
    // (nothing waits for them any more, the destructor included).
    bool drain(std::chrono::milliseconds bound);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The application's end. The dispatcher takes no more calls; the running turn ends as cancelled
// and the sign-ins stop, so no call under way goes on waiting for them; the calls under way then
// get up to `bound` to finish; last the session ends. False when calls were still running: they
// go on using `state`, which must then outlive them.
bool quit(Dispatcher& dispatcher, session::AppState& state, std::chrono::milliseconds bound);

// Runs one command at once on the calling thread (for tools and tests).
Answer run_now(Context& ctx, const Invocation& call);

// The text sent for an answer: compact JSON, or the sentence.
std::expected<std::string, std::string> serialise(const Answer& answer);

}  // namespace app_core::commands
