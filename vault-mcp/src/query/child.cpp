// The agent's SQL runs in a process of its own, confined below DuckDB: the kernel lets it read
// only the table files handed to it (and nothing once they are loaded), its address space is
// bounded, and it is killed at the deadline. The parent keeps the hashes and the answer's shape.
#include "child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "confine.hpp"
#include "database.hpp"
#include "duckdb_lazy.hpp"
#include "vault_mcp/sheets.hpp"

extern char** environ;

namespace vault_mcp::query {

namespace {

using common::ojson;

// Past the call's own limit the child has this long to answer before it is killed.
constexpr auto kGrace = std::chrono::seconds(2);
// A result is about kMaxResultBytes; a description holds five sample rows per table.
constexpr std::size_t kMaxAnswer = 256u << 20;

struct Program {
    std::mutex mu;
    std::optional<std::filesystem::path> exe;
};
Program& program() {
    static Program p;
    return p;
}

std::optional<std::filesystem::path> query_program() {
    auto& p = program();
    std::lock_guard lock(p.mu);
    return p.exe;
}

// ---- the request and the answer, as JSON ----

ojson request_json(const Request& r, bool renumbered) {
    ojson j = ojson::object();
    j["op"] = r.op == Request::Op::Run ? "run" : "describe";
    j["sql"] = r.sql;
    ojson sources = ojson::array();
    for (const auto& s : r.sources) sources.push_back(to_json(s));
    j["sources"] = std::move(sources);
    j["files"] = r.files;
    std::vector<int> fds = r.fds;
    if (renumbered)
        for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = 3 + static_cast<int>(i);
    j["fds"] = fds;
    j["limit_ms"] = r.limit.count();
    return j;
}

std::optional<Request> request_from(const ojson& j) {
    try {
        Request r;
        r.op = j.at("op").get<std::string>() == "run" ? Request::Op::Run : Request::Op::Describe;
        r.sql = j.at("sql").get<std::string>();
        for (const auto& s : j.at("sources")) {
            auto source = source_from_json(s);
            if (!source) return std::nullopt;
            r.sources.push_back(std::move(*source));
        }
        r.files = j.at("files").get<std::vector<std::string>>();
        r.fds = j.at("fds").get<std::vector<int>>();
        r.limit = std::chrono::milliseconds(j.at("limit_ms").get<std::int64_t>());
        if (r.files.size() != r.fds.size()) return std::nullopt;
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ojson error_json(const QueryError& e) {
    const char* kind = e.kind() == QueryError::Kind::Message ? "message"
                       : e.kind() == QueryError::Kind::File  ? "file"
                                                             : "database";
    std::string text = e.message();
    if (e.kind() == QueryError::Kind::File && text.starts_with("io: ")) text.erase(0, 4);
    return ojson{{"kind", kind}, {"text", std::move(text)}};
}

QueryError error_from(const ojson& j) {
    const std::string kind = j.value("kind", "");
    std::string text = j.value("text", "");
    if (kind == "message") return QueryError::message(std::move(text));
    if (kind == "file") return QueryError::file(std::move(text));
    return QueryError::database(std::move(text));
}

// ---- the child's side ----

ojson result_json(const QueryResult& r) {
    ojson j = ojson::object();
    j["columns"] = r.columns;
    j["rows"] = r.rows;
    j["row_count"] = r.row_count;
    j["truncated"] = r.truncated;
    return j;
}

common::json to_plain(const ojson& v) { return common::json::parse(v.dump()); }

// One table's columns, row count and first rows.
std::expected<common::json, QueryError> describe_table(Database& db, const Source& s) {
    const std::string quoted = sheets::quote(s.table);
    auto columns = fetch(db, "DESCRIBE " + quoted);
    if (!columns) return std::unexpected(columns.error());
    common::json cols = common::json::array();
    for (const auto& row : columns->rows)
        if (row.size() >= 2) cols.push_back(common::json{{"name", to_plain(row[0])}, {"type", to_plain(row[1])}});
    auto count = fetch(db, "SELECT count(*) FROM " + quoted);
    if (!count) return std::unexpected(count.error());
    auto sample = fetch(db, "SELECT * FROM " + quoted + " ORDER BY _row LIMIT 5");
    if (!sample) return std::unexpected(sample.error());
    common::json rows = common::json::array();
    for (const auto& row : sample->rows) {
        common::json r = common::json::array();
        for (const auto& v : row) r.push_back(to_plain(v));
        rows.push_back(std::move(r));
    }
    common::json t{
        {"columns", std::move(cols)},
        {"path", s.path},
        {"rows", count->rows.empty() || count->rows[0].empty() ? common::json(0) : to_plain(count->rows[0][0])},
        {"sample", common::json{{"columns", sample->columns}, {"rows", std::move(rows)}}},
        {"table", s.table}};
    if (s.sheet) t["sheet"] = *s.sheet;
    return t;
}

// Each file answers for itself: one that can't be loaded or described (past the call's text
// budget, say) is an entry of its own, and only the call's limits fail the whole description.
std::expected<common::json, QueryError> describe_here(const Request& r, const Limits& limits, const Opener& opener,
                                                      const std::function<bool()>& files) {
    std::map<std::string, std::string> failed;
    auto db = open_with(r.sources, limits, opener,
                        {.views = true,
                         .confine_to_files = files,
                         .skip_file =
                             [&](const Source& s, const QueryError& e) {
                                 failed[s.path] = e.message();
                                 return true;
                             },
                         .confine = {}});
    if (!db) return std::unexpected(db.error());
    common::json out = common::json::array();
    for (std::size_t i = 0; i < r.sources.size();) {
        std::size_t end = i;
        while (end < r.sources.size() && r.sources[end].path == r.sources[i].path) ++end;
        const std::string& path = r.sources[i].path;
        common::json tables = common::json::array();
        for (std::size_t k = i; k < end && !failed.contains(path); ++k) {
            auto t = describe_table(*db, r.sources[k]);
            if (t) {
                tables.push_back(std::move(*t));
                continue;
            }
            if (auto c = db->impl().check(); !c) return std::unexpected(c.error());
            failed[path] = t.error().message();
        }
        if (auto f = failed.find(path); f != failed.end())
            out.push_back(unreadable_workbook(f->second, path));
        else
            for (auto& t : tables) out.push_back(std::move(t));
        i = end;
    }
    return out;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void limit_memory() {
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory can't live under such a limit.
    const rlimit lim{kQueryMemory, kQueryMemory};
    ::setrlimit(RLIMIT_AS, &lim);
#endif
}

[[noreturn]] void serve(const Request& r, int out) {
    limit_memory();
    if (!kernel_confines())
        std::fputs("lodex: this kernel has no Landlock; the query is held by the database's own lockdown only\n",
                   stderr);
    auto answer = [&]() -> std::expected<ojson, QueryError> {
        // Workbooks needing a child of their own (xls) get a fork of this one: it has a single
        // thread while the tables load, and an executable could not be started here.
        sheets::set_xls_reader(std::nullopt);
        sheets::CallTextBudget budget;
        const Limits limits{{}, r.limit};
        auto opener = [&](const std::string& rel) -> std::expected<int, QueryError> {
            for (std::size_t i = 0; i < r.files.size(); ++i)
                if (r.files[i] == rel) return r.fds[i];
            return std::unexpected(QueryError::message(rel + " was not opened for the query"));
        };
        // Only the listed files once the database is open, and nothing at all once the tables
        // are loaded: the agent's statement opens no file. With a kernel that can't confine, the
        // database's own lockdown is what holds.
        bool confined = false;
        auto files = [&] {
            if (!confined) confined = confine_to(r.fds) || !kernel_confines();
            return confined;
        };
        auto nothing = [] { return confine_to({}) || !kernel_confines(); };
        if (r.op == Request::Op::Describe) {
            auto d = describe_here(r, limits, opener, files);
            if (!d) return std::unexpected(d.error());
            return ojson::parse(d->dump());
        }
        auto db = open_with(r.sources, limits, opener,
                            {.views = false, .confine_to_files = files, .skip_file = {}, .confine = nothing});
        if (!db) return std::unexpected(db.error());
        auto result = fetch(*db, r.sql);
        if (!result) return std::unexpected(result.error());
        return result_json(*result);
    }();
    ojson reply = ojson::object();
    if (answer)
        reply["answer"] = std::move(*answer);
    else
        reply["error"] = error_json(answer.error());
    write_all(out, common::dump_compact(reply));
    ::_exit(0);
}

// ---- the parent's side ----

struct Spawned {
    pid_t pid = -1;
    int out = -1;
};

// The executable in its `query-sql` mode, the request on standard input (a memory file) and the
// table files as descriptors 3, 4, ...
std::expected<Spawned, std::string> spawn_program(const std::filesystem::path& exe, const Request& r) {
    const int in = ::memfd_create("query-request", MFD_CLOEXEC);
    if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
    write_all(in, common::dump_compact(request_json(r, true)));
    ::lseek(in, 0, SEEK_SET);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ::close(in);
        return std::unexpected(std::string(std::strerror(errno)));
    }
    const std::string exe_s = exe.string();
    std::string mode = "query-sql";
    char* argv[] = {const_cast<char*>(exe_s.c_str()), mode.data(), nullptr};
    const int n = static_cast<int>(r.fds.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in, 0);
        ::dup2(pipe[1], 1);
        int moved[256];
        for (int i = 0; i < n && i < 256; ++i)
            moved[i] = ::fcntl(r.fds[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, 3 + n);
        for (int i = 0; i < n && i < 256; ++i) ::dup2(moved[i], 3 + i);
        ::close_range(static_cast<unsigned>(3 + n), ~0u, 0);
        limit_memory();
        ::execve(exe_s.c_str(), argv, environ);
        ::_exit(127);
    }
    const int e = errno;
    ::close(in);
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return std::unexpected(std::string(std::strerror(e)));
    }
    return Spawned{pid, pipe[0]};
}

// A copy of this process, which must then have a single thread (tests, the developer harness).
std::expected<Spawned, std::string> spawn_fork(const Request& r) {
    load_duckdb();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Only the table files and the answer's pipe stay open (and the standard ones).
        std::vector<unsigned> keep(r.fds.begin(), r.fds.end());
        keep.push_back(static_cast<unsigned>(pipe[1]));
        std::sort(keep.begin(), keep.end());
        unsigned from = 3;
        for (unsigned fd : keep) {
            if (fd > from) ::close_range(from, fd - 1, 0);
            from = std::max(from, fd + 1);
        }
        ::close_range(from, ~0u, 0);
        serve(r, pipe[1]);
    }
    const int e = errno;
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return std::unexpected(std::string(std::strerror(e)));
    }
    return Spawned{pid, pipe[0]};
}

}  // namespace

void set_query_program(std::optional<std::filesystem::path> exe) {
    auto& p = program();
    std::lock_guard lock(p.mu);
    p.exe = std::move(exe);
}

std::expected<ojson, QueryError> in_child(const Request& r, const Limits& limits,
                                          const std::function<void()>& meanwhile) {
    const auto exe = query_program();
    if (r.fds.size() > 256) return std::unexpected(QueryError::message("a query may read at most 256 files"));
    auto child = exe ? spawn_program(*exe, r) : spawn_fork(r);
    if (!child) return std::unexpected(QueryError::message("the query couldn't start: " + child.error()));
    if (meanwhile) meanwhile();
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit + kGrace;
    std::string out;
    enum class End { Answered, TimeLimit, Stopped, TooLong } end = End::Answered;
    char buf[65536];
    for (;;) {
        if (limits.stop.stop_requested()) {
            end = End::Stopped;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end = End::TimeLimit;
            break;
        }
        pollfd p{child->out, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (ready <= 0) continue;
        const ssize_t n = ::read(child->out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxAnswer) {
            end = End::TooLong;
            break;
        }
    }
    ::close(child->out);
    if (end != End::Answered) ::kill(child->pid, SIGKILL);
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    switch (end) {
        case End::Stopped:
            return std::unexpected(QueryError::message(std::string(kStoppedSentence)));
        case End::TimeLimit:
            return std::unexpected(QueryError::message(time_limit_sentence(limits.time_limit)));
        case End::TooLong:
            return std::unexpected(QueryError::message("the query's answer was too long"));
        case End::Answered:
            break;
    }
    const ojson reply = ojson::parse(out, nullptr, false);
    if (reply.is_object() && reply.contains("answer")) return reply["answer"];
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
        return std::unexpected(error_from(reply["error"]));
    // Ended by a signal without an answer: under its address-space limit, an allocation that
    // fails where it can't be reported ends the process.
    if (WIFSIGNALED(status)) return std::unexpected(QueryError::message(memory_sentence()));
    return std::unexpected(QueryError::message(
        fmt::format("the query's process ended without an answer (exit status {})", WEXITSTATUS(status))));
}

std::optional<int> run_query_child_from_args(int argc, const char* const* argv) {
    if (argc < 2 || std::string_view(argv[1]) != "query-sql") return std::nullopt;
    if (argc != 2) {
        std::fputs("usage: query-sql < request\n", stderr);
        return 2;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    const auto request = request_from(ojson::parse(text, nullptr, false));
    if (!request) {
        std::fputs("query-sql: the request can't be read\n", stderr);
        return 2;
    }
    serve(*request, 1);
}

}  // namespace vault_mcp::query
