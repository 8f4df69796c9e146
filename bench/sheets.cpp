// Workbooks and CSV files as SQL tables.
//  1. A 200,000-row x 10-column xlsx (written by libxlsxwriter) read, loaded into a table and
//     queried, against openpyxl in read-only mode reading every row of the same file.
//  2. query_table over a ~100 MB CSV file, against the DuckDB C API running the same SQL over
//     the file directly, both with one thread.
// Every measurement runs in a child process of its own, so that its peak memory is its own.
// Usage: bench_sheets [rows, default 200000] [csv megabytes, default 100]
#include <duckdb.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sales.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_mcp/query.hpp"
#include "vault_mcp/tools.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::kRegions;
const std::string kQuery =
    "SELECT region, count(*) AS n, sum(amount) AS total, avg(qty) AS q FROM {} GROUP BY region ORDER BY region";

// Puts the table expression in place of the braces and changes nothing else, so both sides run the
// same SQL: query_over("big") reads FROM big.
std::string query_over(const std::string& from) {
    std::string q = kQuery;
    q.replace(q.find("{}"), 2, from);
    return q;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void write_xlsx(const fs::path& path, int rows) {
    lxw_workbook_options options{};
    // Makes libxlsxwriter write a row out as soon as a later one begins, so memory stays flat. In
    // return cells must be written row by row in ascending order; a cell for an earlier row would
    // be ignored.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    const char* heads[] = {"id", "name", "region", "amount", "qty", "price", "day", "flag", "code", "note"};
    for (int c = 0; c < 10; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
    char buf[64];
    // Row 0 holds the heads, so r is both the sheet row and the id. The values come from r alone:
    // r = 1234 gives customer 1234, region index 4 and amount 234 * 1.25 = 292.5.
    for (int r = 1; r <= rows; ++r) {
        const auto row = static_cast<lxw_row_t>(r);
        worksheet_write_number(ws, row, 0, r, nullptr);
        std::snprintf(buf, sizeof buf, "customer %d", r % 5000);
        worksheet_write_string(ws, row, 1, buf, nullptr);
        worksheet_write_string(ws, row, 2, kRegions[r % 5], nullptr);
        worksheet_write_number(ws, row, 3, (r % 1000) * 1.25, nullptr);
        worksheet_write_number(ws, row, 4, r % 17, nullptr);
        worksheet_write_number(ws, row, 5, (r % 300) / 7.0, nullptr);
        // A day is stored as a serial number and shows as a date only through the format. 45000 is
        // 2023-03-15, and the remainder spreads the rows over 700 days.
        worksheet_write_number(ws, row, 6, 45000 + r % 700, date);
        worksheet_write_boolean(ws, row, 7, r % 2, nullptr);
        std::snprintf(buf, sizeof buf, "C-%06d", r);
        worksheet_write_string(ws, row, 8, buf, nullptr);
        worksheet_write_string(ws, row, 9, r % 3 ? "ok" : "check the invoice", nullptr);
    }
    workbook_close(wb);
}

void write_csv(const fs::path& path, std::uint64_t megabytes) { bench::write_sales_csv(path, megabytes); }

// ---- the measured steps, each run in a child ----

// The vault's own query path: scan (hash the file, list its sheets), read the sheet, load the
// table the query names, run the query.
int load_xlsx(const fs::path& root) {
    // Times itself inside the child, so starting the process is not counted. The name book_data
    // has to match book.xlsx and its sheet Data. The seconds are printed first because the
    // parent's atof reads one number and stops at the space.
    auto t = Clock::now();
    auto result = vault_mcp::query::run(root, query_over("book_data"));
    if (!result) return std::fprintf(stderr, "%s\n", result.error().message().c_str()), 1;
    std::printf("%.3f %llu\n", seconds_since(t), static_cast<unsigned long long>(result->row_count));
    return 0;
}

int query_table(const fs::path& root) {
    // The clock starts before the log and the tools are built, so their setup counts as part of
    // the call. The table name big goes with the file big.csv.
    auto t = Clock::now();
    auto log = std::make_shared<vault_mcp::SharedQueryLog>();
    log->log = vault_mcp::QueryLog::open(root);
    vault_mcp::VaultTools tools(root, log, std::make_shared<vault_mcp::TurnTopicsCell>(), std::nullopt,
                                std::make_shared<vault_mcp::PixabayKeyCell>(),
                                std::make_shared<vault_mcp::ObserverCell>());
    auto reply = tools.call("query_table", common::ojson{{"sql", query_over("big")}});
    if (!reply || reply->is_error) return std::fprintf(stderr, "%s\n", reply ? reply->text.c_str() : "call failed"), 1;
    std::printf("%.3f\n", seconds_since(t));
    return 0;
}

int duckdb_direct(const fs::path& csv) {
    auto t = Clock::now();
    duckdb_database db;
    duckdb_connection con;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
    // Set before the query, so that reading the CSV is held to one thread as well.
    duckdb_query(con, "SET threads = 1", nullptr);
    duckdb_result res;
    if (duckdb_query(con, query_over("read_csv('" + csv.string() + "', header = true, auto_detect = true)").c_str(),
                     &res) == DuckDBError)
        return std::fprintf(stderr, "%s\n", duckdb_result_error(&res)), 1;
    duckdb_destroy_result(&res);
    // Taken after the result is destroyed but before the connection and the database are closed,
    // so closing them is not timed.
    std::printf("%.3f\n", seconds_since(t));
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return 0;
}

struct Measured {
    std::string out;
    long peak_kb = 0;
    bool ok = false;
};

// Runs argv, capturing its standard output and its peak resident memory.
Measured run(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails, for instance because args[0] is not a path to a program;
        // PATH is not searched. _exit skips flushing the stdio buffers copied from the parent,
        // which would print its text twice.
        _exit(127);
    }
    // The parent must close its own write end, or the read below would never see the end of the
    // output after the child exits.
    close(pipefd[1]);
    Measured m;
    char buf[4096];
    // Reads to the end before waiting: a child that fills the pipe would otherwise block on
    // writing while the parent blocks on its exit.
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) m.out.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    struct rusage ru {};
    // wait4 gives the usage of this one child, whereas getrusage over children would give the
    // largest of those finished so far. ru_maxrss is in kilobytes on Linux.
    wait4(pid, &status, 0, &ru);
    m.peak_kb = ru.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    // The program starts itself again with one of these flags for each of its own measured steps;
    // such a child returns here and never reaches the setup below.
    if (argc == 3 && std::string(argv[1]) == "--load-xlsx") return load_xlsx(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--query-table") return query_table(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--duckdb-direct") return duckdb_direct(argv[2]);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const std::string self = fs::canonical("/proc/self/exe").string();

    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "sources");
    fs::create_directories(dir / ".vault");
    const fs::path xlsx = dir / "sources/book.xlsx";
    auto t = Clock::now();
    write_xlsx(xlsx, rows);
    std::printf("xlsx: %d rows x 10 columns, %.1f MB, written in %.2f s\n", rows, fs::file_size(xlsx) / 1e6,
                seconds_since(t));

    auto ours = run({self, "--load-xlsx", dir.string()});
    const std::string py =
        "import openpyxl, sys\n"
        "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
        "n = 0\n"
        "for row in wb['Data'].iter_rows(values_only=True):\n"
        "    n += 1\n"
        "print(n)\n";
    // Measured from outside, so the interpreter's start and the import count here, while the
    // figure for ours is the time the child took of itself.
    t = Clock::now();
    auto theirs = run({"/usr/bin/python3", "-c", py, xlsx.string()});
    const double py_s = seconds_since(t);
    if (!ours.ok || !theirs.ok) {
        std::fprintf(stderr, "a step failed: ours %s, openpyxl %s\n", ours.out.c_str(), theirs.out.c_str());
        return 1;
    }
    const double total = std::atof(ours.out.c_str());
    std::printf("  ours (scan, read, load, query): %.2f s, peak %.0f MB\n", total, ours.peak_kb / 1024.0);
    std::printf("  openpyxl read-only, every row: %.2f s, peak %.0f MB\n", py_s, theirs.peak_kb / 1024.0);
    std::printf("  ratio: %.1fx faster\n", py_s / total);

    const fs::path csv = dir / "sources/big.csv";
    write_csv(csv, megabytes);
    // Removed so that the query_table step meets a vault without the workbook.
    fs::remove(xlsx);
    std::printf("csv: %.1f MB\n", fs::file_size(csv) / 1e6);
    auto q = run({self, "--query-table", dir.string()});
    auto d = run({self, "--duckdb-direct", csv.string()});
    if (!q.ok || !d.ok) {
        std::fprintf(stderr, "a step failed: %s %s\n", q.out.c_str(), d.out.c_str());
        return 1;
    }
    const double qs = std::atof(q.out.c_str()), ds = std::atof(d.out.c_str());
    std::printf("  query_table: %.2f s, peak %.0f MB\n", qs, q.peak_kb / 1024.0);
    std::printf("  DuckDB C API over read_csv, same SQL, 1 thread: %.2f s, peak %.0f MB\n", ds, d.peak_kb / 1024.0);
    // This ratio is ours over theirs, so a value below 1 means query_table is quicker; the xlsx
    // ratio above is the other way round.
    std::printf("  ratio: %.2fx\n", qs / ds);
    return 0;
}
