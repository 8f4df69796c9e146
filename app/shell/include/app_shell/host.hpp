#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

// What the window needs of the core, and what the core gets of the window: the page's calls
// come in as invocations, the core's events go out through an event sink, vault images are
// resolved on request, and the core is told once when the application ends.
namespace app_shell {

// A call's payload: the page's JSON argument object, or the raw bytes of a file.
using Payload = std::variant<nlohmann::json, std::string>;

// The answer to one call: compact JSON text on success, or the error sentence.
using Answer = std::expected<std::string, std::string>;

// Answers one page call, exactly once, from any thread. Copies share the call; a later answer
// is ignored. A call whose last copy goes away unanswered fails with a sentence of its own, so
// the page never waits for ever.
class Reply {
public:
    using Sink = std::function<void(Answer)>;
    explicit Reply(Sink sink);
    Reply() = default;

    void succeed(std::string compact_json) const { send(Answer(std::move(compact_json))); }
    void fail(std::string sentence) const { send(std::unexpected(std::move(sentence))); }
    void send(Answer answer) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;                            // exactly as the page sent it
    Payload payload;                             // an empty object when the page sent nothing
    std::map<std::string, std::string> headers;  // names in lower case
    Reply reply;
};

// Pushes a named event to the page. Any thread; events arrive in the order of the calls.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

struct VaultImage {
    std::filesystem::path path;  // resolved, inside the open vault
    std::string content_type;
};

class CommandHost {
public:
    virtual ~CommandHost() = default;
    // Once, before the window opens; the sink outlives every later call.
    virtual void attach(EventSink& events) = 0;
    // Main thread, one call at a time. True: the host took the call over and answers it
    // through `call.reply` now or later; false: no command has that name.
    virtual bool handle(Invocation& call) = 0;
    // A worker thread, never the main thread: the image of the open vault at a
    // vault-relative path, or nothing (no vault, refused path, not an image).
    virtual std::optional<VaultImage> vault_image(const std::string& relative_path) = 0;
    // Main thread, once, when the application is about to end.
    virtual void on_exit() = 0;
};

}  // namespace app_shell
