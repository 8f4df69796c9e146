#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace common {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// What to run. The environment is exactly `env` (cleared first) unless `inherit_env` is set.
struct Command {
    std::filesystem::path program;  // run as given: a path, or a bare name looked up on PATH
    std::vector<std::string> args;  // argv[1..]; never through a shell
    std::optional<std::filesystem::path> cwd;
    EnvList env;
    bool inherit_env = false;
    std::string input;  // written to standard input, which is then closed
    // When set, standard output and standard error are each kept up to this many bytes (and a
    // little more); past that the child is killed and `Output::over_limit` is set.
    std::size_t max_output = 0;
};

// The variables of the current environment named in `names`, in that order, skipping unset ones.
EnvList env_passthrough(std::span<const std::string_view> names);
std::optional<std::string> getenv_str(const char* name);

struct ExitStatus {
    int code = -1;   // exit code, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    bool success() const { return signal == 0 && code == 0; }
};

struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;   // killed at the deadline; `out`/`err` hold what came before
    bool over_limit = false;  // killed for writing more than `Command::max_output`
};

// Runs a short-lived child to completion, draining stdout and stderr while it runs. Its
// state is polled every `poll`; past `deadline` it is killed (SIGKILL) and reaped.
// An error is a sentence saying why the child could not be started.
std::expected<Output, std::string> run(const Command& cmd, std::chrono::milliseconds deadline,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// One line of a long-lived child's output, without its line break ("\r\n" too); raw bytes.
using LineFn = std::function<void(std::string_view line)>;
using EofFn = std::function<void()>;

struct LineHandlers {
    LineFn on_stdout;
    LineFn on_stderr;
    EofFn on_stdout_eof;  // called on the reader thread after the last stdout line
    EofFn on_stderr_eof;
};

// A long-lived child with three pipes; stdout and stderr are read line by line on threads of
// their own. Dropping it closes stdin, kills and reaps the child if it still runs, and joins
// the readers.
class Child {
public:
    static std::expected<Child, std::string> spawn(const Command& cmd, LineHandlers handlers);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    int pid() const;
    // Writes all bytes to stdin; false when stdin is closed or the child is gone.
    bool write(std::string_view bytes);
    void close_stdin();
    // The exit status once the child has ended (reaps it); nothing while it runs; the error
    // when the child can't be polled (it was reaped elsewhere, say), which waiting longer won't mend.
    std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
    ExitStatus wait();
    // SIGKILL if still running, then reap.
    ExitStatus kill();
    // Closes stdin, polls every `poll` up to `grace`, then kills; always reaps.
    ExitStatus shutdown(std::chrono::milliseconds grace,
                        std::chrono::milliseconds poll = std::chrono::milliseconds(50));
    // Waits until both reader threads have seen end of file.
    void join_readers();

private:
    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace common
