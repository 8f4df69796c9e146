/*
 * Starts child processes and talks to them over pipes. Both ways in share one spawn routine, which
 * prepares arguments and environment, forks on a long-lived thread and learns through a status
 * pipe whether the program really started. The blocking run feeds the input, collects both outputs
 * and enforces a deadline and a size limit from a single poll loop. The Child class instead keeps
 * the process open for writing while two reader threads hand over its output line by line. A child
 * is reaped once and its status kept, because its pid may be reused afterwards.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

void ignore_sigpipe() {
    // A child that closes its stdin early must not kill us with SIGPIPE on our next write.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        // Only the default action is replaced, so a handler the program installed itself stays in
        // place.
        if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
            sa.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &sa, nullptr);
        }
    });
}

struct Pipe {
    // -1 means "not open". close_fd puts it back, which makes closing the same end twice harmless.
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void close_both() {
        close_fd(r);
        close_fd(w);
    }
};

std::vector<std::string> flatten_env(const Command& cmd) {
    std::vector<std::string> out;
    if (cmd.inherit_env)
        for (char** e = environ; *e; ++e) out.emplace_back(*e);
    for (const auto& [k, v] : cmd.env) {
        std::string prefix = k + "=";
        // Removing earlier entries keeps each name set through cmd.env unique: an inherited
        // PATH=/bin and a given PATH=/x leave just PATH=/x. The "=" in the prefix spares longer
        // names such as PATHEXT.
        std::erase_if(out, [&](const std::string& s) { return s.starts_with(prefix); });
        out.push_back(prefix + v);
    }
    return out;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view key) {
    for (const auto& s : env)
        if (s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=')
            return s.substr(key.size() + 1);
    return std::nullopt;
}

bool is_executable(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A bare name is looked up on the child's PATH (the parent's when the child has none).
std::expected<std::string, std::string> resolve_program(const Command& cmd, const std::vector<std::string>& env) {
    std::string prog = cmd.program.string();
    if (prog.empty()) return std::unexpected("no program to run");
    // A name with a slash is not checked here. If it is wrong, execve reports it, and a relative
    // one is resolved after the child has changed folder.
    if (prog.find('/') != std::string::npos) return prog;
    auto path = env_value(env, "PATH");
    if (!path) path = getenv_str("PATH");
    const std::string search = path.value_or("/usr/bin:/bin");
    std::string_view rest = search;
    while (true) {
        // An empty entry stands for the current folder, as in a shell: "/a::/b" tries /a, then
        // ".", then /b.
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + prog;
        if (is_executable(cand)) return cand;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::unexpected(prog + ": program not found");
}

// Plain numbers with no destructor: whoever receives them must close the three pipe ends and reap
// the pid.
struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// Every child is forked on one thread that lasts as long as the process. A child asks to be
// killed when its parent ends, and the kernel takes the thread that forked it for that parent:
// forked on a thread that ends sooner (a request's worker), it would be killed with the thread.
class Forker {
public:
    static Forker& get() {
        // Never destroyed: its thread may be waiting for work when the process exits.
        static Forker* f = new Forker;
        return *f;
    }

    // Forks; the child runs `in_child`, which must not return. The fork's result and errno.
    std::pair<pid_t, int> fork(const std::function<void()>& in_child) {
        // A process forked from this one has no forker thread of its own.
        if (!started_ || ::getpid() != owner_) {
            const pid_t pid = ::fork();
            if (pid == 0) in_child();
            return {pid, errno};
        }
        // The queue holds a pointer to this stack object. That works because the function doesn't
        // return before done is set, which also keeps in_child and all it refers to alive during
        // the fork.
        Job job{&in_child};
        std::unique_lock lock(mu_);
        jobs_.push_back(&job);
        cv_.notify_all();
        // Callers and the forker thread share one condition variable, so every wake-up is a
        // notify_all and each waiter checks its own condition.
        cv_.wait(lock, [&] { return job.done; });
        return {job.pid, job.error};
    }

private:
    struct Job {
        const std::function<void()>* in_child;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };

    Forker() {
        try {
            std::thread([this] { run(); }).detach();
            started_ = true;
        } catch (const std::system_error&) {
            // Without the thread each child is forked where it is asked for.
        }
    }

    // Takes jobs in order, one fork at a time, with mu_ held throughout except while waiting. The
    // child gets a copy of that locked mutex, so in_child must not come back to the Forker.
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.pop_front();
            job->pid = ::fork();
            if (job->pid == 0) (*job->in_child)();
            job->error = errno;
            job->done = true;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job*> jobs_;
    const pid_t owner_ = ::getpid();
    bool started_ = false;
};

// Starts the child in a process group of its own so that a kill also reaches its children.
std::expected<Spawned, std::string> spawn_raw(const Command& cmd) {
    ignore_sigpipe();
    auto env = flatten_env(cmd);
    auto prog = resolve_program(cmd, env);
    if (!prog) return std::unexpected(prog.error());

    std::vector<std::string> argv_s;
    argv_s.push_back(cmd.program.string());
    argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
    // These arrays are built before the fork because allocating memory in the child of a threaded
    // process could deadlock. They point into argv_s and env, which must not change from here on.
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

    // The status pipe tells a started program from a failed start. Its ends are close-on-exec, so
    // a successful execve closes the child's end and the parent reads end of file. On failure the
    // child writes "C" (chdir) or "E" (execve) followed by errno.
    Pipe in, out, err, status;
    if (!in.open() || !out.open() || !err.open() || !status.open()) {
        int e = errno;
        in.close_both(), out.close_both(), err.close_both(), status.close_both();
        return std::unexpected(std::string("cannot create pipes: ") + std::strerror(e));
    }
    const pid_t parent = ::getpid();
    const std::function<void()> in_child = [&] {
        // Child: only async-signal-safe calls from here on. It ends with this process, even by
        // SIGKILL, so that no agent keeps working for an application that is gone.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the prctl took effect, no signal will come, but getppid
        // already differs.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(in.r, 0);
        ::dup2(out.w, 1);
        ::dup2(err.w, 2);
        // An ignored signal stays ignored across execve, so the default is restored; otherwise the
        // program would inherit the SIGPIPE setting made for this process.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &sa, nullptr);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.w, "C", 1);
            (void)!::write(status.w, &e, sizeof e);
            ::_exit(127);
        }
        ::execve(prog->c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(status.w, "E", 1);
        (void)!::write(status.w, &e, sizeof e);
        ::_exit(127);
    };
    // The process group is set both in the child and, below, in the parent, so it exists before a
    // kill can be sent, whichever side runs first.
    const auto [pid, fork_error] = Forker::get().fork(in_child);
    if (pid < 0) {
        in.close_both(), out.close_both(), err.close_both(), status.close_both();
        return std::unexpected(std::string("cannot start ") + *prog + ": " + std::strerror(fork_error));
    }
    ::setpgid(pid, pid);
    // The parent must drop its copies of the child's ends. With status.w still open the read below
    // would never see end of file, and with out.w or err.w open the output would never end.
    Pipe::close_fd(in.r);
    Pipe::close_fd(out.w);
    Pipe::close_fd(err.w);
    Pipe::close_fd(status.w);
    char what = 0;
    int e = 0;
    ssize_t n;
    // Blocks until the child has either entered the new program or reported why it couldn't.
    do n = ::read(status.r, &what, 1);
    while (n < 0 && errno == EINTR);
    // The child is exiting at this point, so the wait is short and leaves no zombie behind.
    if (n == 1) {
        (void)!::read(status.r, &e, sizeof e);
        Pipe::close_fd(status.r);
        ::waitpid(pid, nullptr, 0);
        Pipe::close_fd(in.w);
        Pipe::close_fd(out.r);
        Pipe::close_fd(err.r);
        if (what == 'C') return std::unexpected("cannot enter " + cwd + ": " + std::strerror(e));
        return std::unexpected("cannot start " + *prog + ": " + std::strerror(e));
    }
    Pipe::close_fd(status.r);
    return Spawned{pid, in.w, out.r, err.r};
}

// Sets the exit code or the signal, never both; code 3 gives code = 3 with signal left as it was
// constructed.
ExitStatus decode_status(int st) {
    ExitStatus s;
    if (WIFEXITED(st))
        s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        s.signal = WTERMSIG(st);
    return s;
}

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::optional<std::string> getenv_str(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

EnvList env_passthrough(std::span<const std::string_view> names) {
    EnvList out;
    for (auto n : names) {
        std::string key(n);
        // An unset variable is left out, while one set to an empty string is passed on as empty.
        if (auto v = getenv_str(key.c_str())) out.emplace_back(key, *v);
    }
    return out;
}

// Returns an error only when the child couldn't be started. Once it runs, a bad exit code, a
// timeout or too much output are all reported inside Output.
std::expected<Output, std::string> run(const Command& cmd, std::chrono::milliseconds deadline,
                                       std::chrono::milliseconds poll_every) {
    auto sp = spawn_raw(cmd);
    if (!sp) return std::unexpected(sp.error());
    const auto until = Clock::now() + deadline;
    Output o;
    // A view into cmd.input that shrinks as bytes are written; nothing is copied, so cmd must
    // outlive the loop.
    std::string_view pending = cmd.input;
    int in = sp->in, out = sp->out, err = sp->err;
    if (pending.empty())
        Pipe::close_fd(in);
    else
        set_nonblock(in);
    set_nonblock(out);
    set_nonblock(err);
    std::optional<int> status;
    char buf[65536];
    // Reads until the pipe is empty, closed or over the limit. The limit applies to each stream
    // separately, and 0 means none. It is tested after the append, so the text can end up to one
    // buffer (65536 bytes) above it.
    auto drain = [&](int& fd, std::string& into) {
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                if (cmd.max_output && into.size() > cmd.max_output) {
                    o.over_limit = true;
                    return;
                }
                continue;
            }
            if (n == 0) Pipe::close_fd(fd);
            return;
        }
    };
    while (true) {
        if (!status) {
            int st = 0;
            if (::waitpid(sp->pid, &st, WNOHANG) == sp->pid) status = st;
        }
        // The exit alone is not enough to stop, since output written just before it may still be
        // in the pipes. Both must have reached end of file.
        if (status && out < 0 && err < 0) break;
        auto kill_and_reap = [&] {
            ::kill(-sp->pid, SIGKILL);
            ::kill(sp->pid, SIGKILL);
            int st = 0;
            // The blocking wait after SIGKILL fills in status, which the decoding at the end
            // depends on.
            while (::waitpid(sp->pid, &st, 0) < 0 && errno == EINTR) {
            }
            status = st;
        };
        if (o.over_limit) {
            if (!status) kill_and_reap();
            break;
        }
        if (Clock::now() >= until) {
            // A child that had already exited is not called timed out; only its pipes were still
            // held open by something else.
            if (!status) {
                kill_and_reap();
                o.timed_out = true;
            }
            // Whatever is left in the pipes now is read; a grandchild keeping them open is not waited for.
            if (out >= 0) drain(out, o.out);
            if (err >= 0) drain(err, o.err);
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (err >= 0) fds[n++] = {err, POLLIN, 0};
        if (in >= 0) fds[n++] = {in, POLLOUT, 0};
        // The poll also returns after poll_every without any event, which bounds how late an exit
        // or the deadline is noticed.
        int r = n ? ::poll(fds, n, static_cast<int>(poll_every.count())) : 0;
        // With all three pipes closed but the child still running there is nothing to poll, and
        // without the sleep this loop would spin.
        if (n == 0) std::this_thread::sleep_for(poll_every);
        if (r <= 0) continue;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == out)
                drain(out, o.out);
            else if (fds[i].fd == err)
                drain(err, o.err);
            else if (fds[i].fd == in) {
                ssize_t w = ::write(in, pending.data(), pending.size());
                if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
                // Typically EPIPE: the child closed its stdin. The rest of the input is dropped
                // and the run goes on, since the child may still produce output.
                if (w < 0 && errno != EAGAIN && errno != EINTR) pending = {};
                // Closing is what lets the child see the end of its input.
                if (pending.empty()) Pipe::close_fd(in);
            }
        }
    }
    Pipe::close_fd(in);
    Pipe::close_fd(out);
    Pipe::close_fd(err);
    // Each way out of the loop has set status: either the child was seen to exit, or it was killed
    // and reaped.
    o.status = decode_status(*status);
    return o;
}

struct Child::Impl {
    pid_t pid = -1;
    int in = -1;  // non-blocking; guarded by in_mu
    std::mutex in_mu;
    std::atomic<bool> closing{false};  // makes a writer stuck on a full pipe give up
    int wake_r = -1, wake_w = -1;      // wakes the readers when the child is dropped
    std::mutex mu;                     // guards `in` and the reaped status
    std::optional<ExitStatus> reaped;
    std::thread out_reader, err_reader;

    // Body of a reader thread; it owns fd and closes it before calling on_eof. Lines are passed
    // without "\n" or "\r\n": "a\r\nb" gives "a" at once and "b" when the stream ends. The view
    // points into buf and is valid only during the call.
    static void read_lines(int fd, int wake, const LineFn& on_line, const EofFn& on_eof) {
        std::string buf;
        char chunk[65536];
        for (;;) {
            // poll skips a negative descriptor, so this also works when the wake pipe couldn't be
            // created.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The wake byte is left unread on purpose: the pipe stays readable, so one byte stops
            // both readers.
            if (fds[1].revents) break;
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            if (n == 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (;;) {
                auto nl = buf.find('\n', start);
                if (nl == std::string::npos) break;
                std::string_view line(buf.data() + start, nl - start);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (on_line) on_line(line);
                start = nl + 1;
            }
            // Erasing once per chunk, not per line, avoids shifting the buffer again and again.
            // Only an unfinished line remains.
            buf.erase(0, start);
        }
        if (!buf.empty() && on_line) {
            std::string_view line(buf);
            if (line.back() == '\r') line.remove_suffix(1);
            on_line(line);
        }
        ::close(fd);
        if (on_eof) on_eof();
    }

    ExitStatus reap_blocking() {
        std::lock_guard lock(mu);
        // A pid can be waited for only once, so later calls get the saved status.
        if (reaped) return *reaped;
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        reaped = decode_status(st);
        return *reaped;
    }

    void close_in() {
        // Set before taking in_mu, because a writer may hold that lock while waiting for room. It
        // sees the flag after at most one 50 ms poll and lets go.
        closing = true;
        std::lock_guard lock(in_mu);
        if (in >= 0) ::close(in);
        in = -1;
    }

    ~Impl() {
        close_in();
        {
            std::lock_guard lock(mu);
            // Signals go out only while the child is unreaped and mu is held. Until then the
            // kernel keeps the pid reserved, so the kill can't hit an unrelated process.
            if (!reaped) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            }
        }
        reap_blocking();
        // The child is gone; a grandchild may still hold the pipes, so wake the readers.
        if (wake_w >= 0) (void)!::write(wake_w, "x", 1);
        // The readers poll wake_r, so they must have finished before the wake pipe is closed.
        if (out_reader.joinable()) out_reader.join();
        if (err_reader.joinable()) err_reader.join();
        if (wake_r >= 0) ::close(wake_r);
        if (wake_w >= 0) ::close(wake_w);
    }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::expected<Child, std::string> Child::spawn(const Command& cmd, LineHandlers h) {
    auto sp = spawn_raw(cmd);
    if (!sp) return std::unexpected(sp.error());
    auto impl = std::make_unique<Impl>();
    impl->pid = sp->pid;
    impl->in = sp->in;
    // Non-blocking so that write can notice closing instead of hanging in the kernel on a full
    // pipe.
    set_nonblock(impl->in);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        impl->wake_r = wake[0];
        impl->wake_w = wake[1];
    }
    int wr = impl->wake_r;
    // From here each reader owns its output descriptor, and the handlers run on these threads
    // rather than the caller's.
    impl->out_reader = std::thread(Impl::read_lines, sp->out, wr, std::move(h.on_stdout), std::move(h.on_stdout_eof));
    impl->err_reader = std::thread(Impl::read_lines, sp->err, wr, std::move(h.on_stderr), std::move(h.on_stderr_eof));
    if (!cmd.input.empty()) {
        Child c(std::move(impl));
        // The readers are already running, so a child that prints while taking its input doesn't
        // block on full output pipes. stdin stays open afterwards for more writes.
        c.write(cmd.input);
        return c;
    }
    return Child(std::move(impl));
}

int Child::pid() const { return impl_->pid; }

// Holds in_mu for the whole text, so writes from several threads don't mix. False means stdin was
// closed or broke, and part of the bytes may have gone out already.
bool Child::write(std::string_view bytes) {
    std::lock_guard lock(impl_->in_mu);
    while (!bytes.empty()) {
        if (impl_->in < 0 || impl_->closing) return false;
        ssize_t n = ::write(impl_->in, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            // The child isn't reading: wait for room, but give up as soon as someone closes.
            pollfd p{impl_->in, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Child::close_stdin() { impl_->close_in(); }

// Has three answers: an error when waitpid fails, an empty optional while the child runs, and its
// status once it has ended.
std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
    std::lock_guard lock(impl_->mu);
    if (impl_->reaped) return impl_->reaped;
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(impl_->pid, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (r == impl_->pid) impl_->reaped = decode_status(st);
    return impl_->reaped;
}

ExitStatus Child::wait() { return impl_->reap_blocking(); }

// Returns how the child really ended: one that exited by itself before the signal keeps its exit
// code.
ExitStatus Child::kill() {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->reaped) {
            ::kill(-impl_->pid, SIGKILL);
            ::kill(impl_->pid, SIGKILL);
        }
    }
    return impl_->reap_blocking();
}

// Closing stdin is the polite request to finish. The child then has the grace period to exit,
// checked every poll_every, before it is killed; a grace of 0 kills at once.
ExitStatus Child::shutdown(std::chrono::milliseconds grace, std::chrono::milliseconds poll_every) {
    close_stdin();
    const auto until = Clock::now() + grace;
    while (Clock::now() < until) {
        auto s = try_wait();
        if (!s) break;  // can't be polled: the kill below still reaps what can be reaped
        if (*s) return **s;
        std::this_thread::sleep_for(poll_every);
    }
    return kill();
}

// Waits until both outputs end without waking the readers, so a grandchild that holds a pipe open
// prolongs it. It must not be called from a handler, as a thread can't join itself.
void Child::join_readers() {
    if (impl_->out_reader.joinable()) impl_->out_reader.join();
    if (impl_->err_reader.joinable()) impl_->err_reader.join();
}

}  // namespace common
