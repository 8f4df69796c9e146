#include "common/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace common;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
Command sh(std::string script) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
}
}  // namespace

TEST(Run, KillsAndReapsAChildPastItsDeadline) {
    auto start = steady_clock::now();
    auto r = run(sh("echo started; exec sleep 30"), 300ms);
    auto took = steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_EQ(r->out, "started\n");
    EXPECT_LT(took, 2s);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap: no zombie
}

TEST(Run, CollectsLargeOutputInputAndEnvironment) {
    auto r = run(sh("head -c 1048576 /dev/zero | tr '\\0' x; echo err >&2; exit 3"), 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 1048576u);
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->timed_out);

    auto c = sh("cat; printf '|%s|%s' \"$ONLY\" \"$HOME\"");
    c.env = {{"ONLY", "1"}};
    c.input = "in";
    r = run(c, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "in|1|");  // the environment is cleared

    c = sh("pwd");
    c.cwd = "/tmp";
    EXPECT_EQ(run(c, 10s)->out, "/tmp\n");
}

TEST(Run, StopsAChildThatWritesMoreThanItsLimit) {
    auto c = sh("head -c 100 /dev/zero; echo done >&2; exec cat /dev/zero");
    c.max_output = 4096;
    auto r = run(c, 10s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->over_limit);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->status.signal, SIGKILL);
    EXPECT_GT(r->out.size(), 4096u);
    EXPECT_LE(r->out.size(), 4096u + 65536u);

    c = sh("head -c 4096 /dev/zero");
    c.max_output = 4096;  // exactly the limit is kept
    r = run(c, 10s);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->over_limit);
    EXPECT_EQ(r->out.size(), 4096u);
    EXPECT_TRUE(r->status.success());
}

TEST(Run, MissingProgramIsAClearError) {
    Command c;
    c.program = "/no/such/program";
    auto r = run(c, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot start /no/such/program: No such file or directory");
    c.program = "no-such-program-anywhere";
    EXPECT_EQ(run(c, 1s).error(), "no-such-program-anywhere: program not found");
}

TEST(Child, ReadsLinesAndShutsDownByClosingStdin) {
    std::mutex mu;
    std::vector<std::string> out, err;
    std::atomic<bool> eof{false};
    LineHandlers h;
    h.on_stdout = [&](std::string_view l) {
        std::lock_guard g(mu);
        out.emplace_back(l);
    };
    h.on_stderr = [&](std::string_view l) {
        std::lock_guard g(mu);
        err.emplace_back(l);
    };
    h.on_stdout_eof = [&] { eof = true; };
    auto child = Child::spawn(sh("while read l; do echo \"got $l\"; done; echo bye >&2; printf tail"), h);
    ASSERT_TRUE(child) << child.error();
    EXPECT_TRUE(child->write("a\r\nb\n"));
    auto st = child->shutdown(5s);
    EXPECT_TRUE(st.success());
    child->join_readers();
    EXPECT_TRUE(eof);
    EXPECT_EQ(out, (std::vector<std::string>{"got a", "got b", "tail"}));
    EXPECT_EQ(err, (std::vector<std::string>{"bye"}));
    EXPECT_FALSE(child->write("late\n"));
}

TEST(Child, ShutdownKillsAChildThatIgnoresStdinAndDropReaps) {
    auto child = Child::spawn(sh("trap '' TERM; sleep 30 & wait"), {});
    ASSERT_TRUE(child);
    auto st = child->shutdown(200ms, 20ms);
    EXPECT_EQ(st.signal, SIGKILL);
    auto other = Child::spawn(sh("sleep 30"), {});
    ASSERT_TRUE(other);
    { auto dropped = std::move(*other); }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Child, CloseIsNotBlockedByAWriterStuckOnAFullPipe) {
    auto child = Child::spawn(sh("sleep 30"), {});
    ASSERT_TRUE(child);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string big(1 << 20, 'x');  // far more than a pipe holds
        EXPECT_FALSE(child->write(big));
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    auto st = child->shutdown(100ms, 20ms);
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(st.signal, SIGKILL);
}

// A child ends with the process that started it, even one killed outright, and only then: the
// thread that asked for it may end long before.
TEST(Child, PollingSaysWhenTheChildCantBePolled) {
    auto child = Child::spawn(sh("exit 3"), {});
    ASSERT_TRUE(child) << child.error();
    // Reaped behind the child's back: no poll can tell how it ended any more.
    int st = 0;
    ASSERT_EQ(::waitpid(child->pid(), &st, 0), child->pid());
    auto polled = child->try_wait();
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error(), std::errc::no_child_process);
}

TEST(Child, OutlivesTheThreadThatStartedItAndEndsWithItsProcess) {
    std::optional<Child> child;
    std::thread([&] {
        auto c = Child::spawn(sh("exec sleep 30"), {});
        ASSERT_TRUE(c) << c.error();
        child.emplace(std::move(*c));
    }).join();
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(300ms);
    auto polled = child->try_wait();
    ASSERT_TRUE(polled) << polled.error().message();
    EXPECT_FALSE(*polled) << "the child ended with the thread that started it";
    child.reset();

    // A process of its own starts the child and is killed; the child writes its id to a file.
    char dir[] = "/tmp/process-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string file = std::string(dir) + "/pid";
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        (void)run(sh("echo $$ > " + file + ".part && mv " + file + ".part " + file + " && exec sleep 30"), 60s);
        ::_exit(0);
    }
    int grandchild = -1;
    for (int i = 0; i < 250 && grandchild < 0; ++i) {
        if (FILE* f = std::fopen(file.c_str(), "r")) {
            if (std::fscanf(f, "%d", &grandchild) != 1) grandchild = -1;
            std::fclose(f);
        }
        if (grandchild < 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(grandchild, 0);
    ASSERT_EQ(::kill(parent, SIGKILL), 0);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    // Orphaned, it belongs to another reaper now: ended means gone or a zombie.
    auto ended = [&] {
        char state = 0;
        FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
        if (!f) return true;
        (void)!std::fscanf(f, "%*d %*s %c", &state);
        std::fclose(f);
        return state == 'Z' || state == 'X';
    };
    for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended()) << "the child kept running after its process was killed";
    if (!ended()) ::kill(grandchild, SIGKILL);
    std::remove(file.c_str());
    ::rmdir(dir);
}
