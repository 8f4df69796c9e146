// Start-up of the lodex window: process start to the page's first paint and to the first command
// answered, median of 10 runs each, against a bare WebKitGTK window showing the same page from a
// file in the same run; the executable's size with its embedded page, and memory once started
// (the window's own process, and the whole tree with WebKit's web and network processes).
// Run under a display: xvfb-run -a build/main/bench/bench_startup [runs, default 10]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Wall-clock milliseconds since the Unix epoch. The page's performance.timeOrigin plus a paint's
// startTime is on the same scale, so start_once can subtract a time taken here from one printed by
// another process. A steady clock has no zero in common with the page.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The reference: a plain window and web view loading the page from a file, reporting its first
// paint the way the shell does.
int reference(const char* page) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 810, 820);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
            // The signal fires at several stages of one load, so the script is held back until the
            // last of them.
            if (e != WEBKIT_LOAD_FINISHED) return;
            // The script answers at once if the paint is already recorded and otherwise waits for
            // it in a promise. With buffered set, the observer is also handed an entry recorded
            // before it started, so a paint between the check and observe() is not missed.
            webkit_web_view_call_async_javascript_function(
                v,
                "const e = performance.getEntriesByName('first-contentful-paint')[0];"
                "if (e) return performance.timeOrigin + e.startTime;"
                "return await new Promise((r) => new PerformanceObserver((l, o) => {"
                "  const f = l.getEntriesByName('first-contentful-paint')[0];"
                "  if (f) { o.disconnect(); r(performance.timeOrigin + f.startTime); }"
                "}).observe({ type: 'paint', buffered: true }));",
                -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* s, GAsyncResult* r, gpointer) {
                    JSCValue* val =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(s), r, nullptr);
                    // A failed call gives null and prints nothing. The parent then waits out its
                    // limit and keeps paint at -1.
                    if (val && jsc_value_is_number(val))
                        std::fprintf(stderr, "shell: first paint (epoch %.1f)\n", jsc_value_to_double(val));
                },
                nullptr);
        }),
        nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // SIGTERM, which start_once sends, becomes an ordinary end of the main loop, so the process
    // leaves through the return from gtk_main.
    g_unix_signal_add(
        SIGTERM,
        [](gpointer) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // A file URI needs an absolute path, while the argument may be relative to the working folder.
    std::string uri = "file://" + fs::absolute(page).string();
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Reads each process's parent from /proc into a map, then walks that map breadth first from root,
// which is itself the first entry. If 100 has children 101 and 102, and 101 has child 103, the
// result is 100, 101, 102, 103.
std::vector<int> descendants(int root) {
    std::map<int, std::vector<int>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        int pid = std::atoi(e.path().filename().c_str());
        // Names that are not numbers, such as "meminfo", come out of atoi as 0 and are skipped.
        if (pid <= 0) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
        // brackets. Searching from the end finds the bracket that closes it: "42 (a) b) S 7"
        // leaves "S 7" after the two characters skipped below.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        children[ppid].push_back(pid);
    }
    std::vector<int> out{root};
    // The loop goes by index because out grows while it is walked, which would invalidate
    // iterators.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (int c : children[out[i]]) out.push_back(c);
    return out;
}

// kB of a field in /proc/<pid>/status or smaps_rollup.
long field_kb(int pid, const char* file, const char* key) {
    // A process that has gone, or a key that is not there, gives 0, so a sum over several
    // processes can go on. For "VmRSS:   5120 kB", atol skips the blanks and stops after 5120.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// A time of -1 means it was never reported, and median() leaves it out. The tree's figure is a sum
// of proportional sizes, in which a shared page is split among its users, so adding up processes
// does not count it several times over.
struct Run {
    double paint = -1, answer = -1;  // ms after the process was started
    long rss_kb = 0, tree_pss_kb = 0;
};

// The offset 7 is the length of "(epoch ", and atof stops at the closing bracket: "(epoch 1500.5)"
// gives 1500.5.
std::optional<double> epoch_of(std::string_view line) {
    auto at = line.find("(epoch ");
    if (at == std::string_view::npos) return std::nullopt;
    return std::atof(std::string(line.substr(at + 7)).c_str());
}

// One measured launch: spawn, wait for the awaited stderr lines, read memory while the processes
// still live, then stop the child. A failed spawn returns the Run with its defaults.
Run start_once(const common::Command& cmd, bool wants_answer) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<double> paint, answer;
    double started = now_ms();
    common::LineHandlers handlers;
    handlers.on_stdout = [](std::string_view) {};
    handlers.on_stderr = [&](std::string_view line) {
        // The lock guards paint and answer, which the wait below reads through the same mutex.
        std::lock_guard lock(mu);
        if (line.find("first paint") != std::string_view::npos) paint = epoch_of(line);
        if (line.find("first command answered") != std::string_view::npos) answer = epoch_of(line);
        cv.notify_all();
    };
    auto child = common::Child::spawn(cmd, handlers);
    Run r;
    if (!child) {
        std::fprintf(stderr, "bench_startup: %s\n", child.error().c_str());
        return r;
    }
    {
        std::unique_lock lock(mu);
        // The reference never reports an answered command, so without wants_answer each of its
        // runs would last the full 15 seconds. On a timeout, whichever time did arrive is still
        // kept.
        cv.wait_for(lock, std::chrono::seconds(15), [&] { return paint && (!wants_answer || answer); });
        if (paint) r.paint = *paint - started;
        if (answer) r.answer = *answer - started;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    r.rss_kb = field_kb(child->pid(), "status", "VmRSS:");
    for (int pid : descendants(child->pid())) r.tree_pss_kb += field_kb(pid, "smaps_rollup", "Pss:");
    ::kill(child->pid(), SIGTERM);
    // Allows about 5 seconds (100 polls of 50 ms) for a normal exit before kill(). An error from
    // try_wait counts as still running.
    for (int i = 0; i < 100 && !child->try_wait().value_or(std::nullopt); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child->kill();
    return r;
}

// Takes a copy because it filters and sorts. From {5, -1, 3, 9, 4} the -1 is dropped, leaving 3,
// 4, 5, 9 and a median of 4.5. With nothing left the result is -1.
double median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return x < 0; });
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--reference") return reference(argv[2]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs a display; run it as: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    test_support::TempDir home;
    common::EnvList env = {{"TARNWICK_DEBUG", "1"},
                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                           {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                           {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
    // A variable that is unset here is left out rather than passed on empty.
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "PATH", "HOME"})
        if (const char* v = std::getenv(keep)) env.emplace_back(keep, v);

    common::Command app;
    app.program = LODEX_EXE;
    app.env = env;
    common::Command ref = app;
    // The link is resolved here, in the parent, since /proc/self means whichever process reads it.
    ref.program = fs::canonical("/proc/self/exe");
    ref.args = {"--reference", LODEX_PAGE};

    std::vector<double> app_paint, app_answer, ref_paint;
    Run last_app, last_ref;
    start_once(app, true);  // warm the page cache and create the data folders
    start_once(ref, false);
    // The two programs alternate, so a slow spell of the machine falls on both.
    for (int i = 0; i < runs; ++i) {
        last_app = start_once(app, true);
        last_ref = start_once(ref, false);
        app_paint.push_back(last_app.paint);
        app_answer.push_back(last_app.answer);
        ref_paint.push_back(last_ref.paint);
    }
    double mp = median(app_paint), ma = median(app_answer), mr = median(ref_paint);
    std::printf("start-up, median of %d runs (ms from process start)\n", runs);
    std::printf("  lodex: first paint %.0f, first command answered %.0f\n", mp, ma);
    std::printf("  bare WebKitGTK window, same page from a file: first paint %.0f\n", mr);
    // A median of -1 means that no run reported a paint, and a ratio from it would mean nothing.
    if (mp > 0 && mr > 0) std::printf("  ratio lodex / bare: %.2f\n", mp / mr);
    std::printf("executable: %.1f MB (%s), page %.0f kB before compression\n",
                static_cast<double>(fs::file_size(LODEX_EXE)) / 1e6, LODEX_EXE,
                static_cast<double>(fs::file_size(LODEX_PAGE)) / 1e3);
    // These figures come from the last round only; they are not medians.
    std::printf(
        "memory after start: lodex %.1f MB resident, with its WebKit processes %.1f MB proportional "
        "(bare window: %.1f MB, %.1f MB)\n",
        last_app.rss_kb / 1024.0, last_app.tree_pss_kb / 1024.0, last_ref.rss_kb / 1024.0,
        last_ref.tree_pss_kb / 1024.0);
    return 0;
}
