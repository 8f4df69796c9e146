// query_table as the user meets it, a whole process each time: `lodex-dev call <vault> query_table`
// over a ~100 MB CSV file (the query loads the table and runs in a confined child, a fork of
// lodex-dev or, with --exe, the application in its query mode) against a small program on the
// DuckDB C API running the same SQL over read_csv of the same file, both with one thread.
// Paired runs, in alternating order; medians; ratios last.
// Usage: bench_query [csv megabytes, default 100] [pairs, default 7]
//        bench_query --peer <csv> <sql>   (the peer program)
#include <duckdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "measure.hpp"
#include "sales.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void write_csv(const fs::path& path, std::uint64_t megabytes) { bench::write_sales_csv(path, megabytes); }

std::string over(std::string sql, const std::string& from) {
    for (std::size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, from);
    return sql;
}

// The peer: the same SQL over the file, on DuckDB's own CSV reader, with one thread.
int peer(const std::string& csv, const std::string& sql) {
    duckdb_database db;
    duckdb_connection con;
    if (duckdb_open(nullptr, &db) == DuckDBError || duckdb_connect(db, &con) == DuckDBError) return 1;
    duckdb_query(con, "SET threads = 1", nullptr);
    duckdb_result res;
    const std::string full = over(sql, "read_csv('" + csv + "', header = true, auto_detect = true)");
    if (duckdb_query(con, full.c_str(), &res) == DuckDBError) {
        std::fprintf(stderr, "%s\n", duckdb_result_error(&res));
        return 1;
    }
    std::printf("%llu rows\n", static_cast<unsigned long long>(duckdb_row_count(&res)));
    duckdb_destroy_result(&res);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return 0;
}

// {"sql": ...}, the tool's arguments.
std::string common_json_args(const std::string& sql) {
    std::string out = "{\"sql\": \"";
    for (char c : sql) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"}";
}

std::string fmt_ratio(const char* name, double ratio, const std::string& sql) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "ratio %-40s / peer, median of pairs: %.2fx  (%s)", name, ratio, sql.c_str());
    return buf;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peer") return peer(argv[2], argv[3]);
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string dev = bench::built("tools/dev/lodex-dev").string();
    const std::string exe = bench::built("app/shell/lodex").string();

    test_support::TempDir tmp;
    const fs::path vault = tmp.path();
    fs::create_directories(vault / "sources");
    fs::create_directories(vault / ".vault");
    const fs::path csv = vault / "sources/big.csv";
    write_csv(csv, megabytes);
    std::printf("csv: %.1f MB; %d pairs per query\n", static_cast<double>(fs::file_size(csv)) / 1e6, pairs);

    const std::vector<std::string> queries = {
        "SELECT region, count(*) AS n, sum(amount) AS total, avg(qty) AS q FROM {} GROUP BY region ORDER BY region",
        "SELECT * FROM {} WHERE code = 'C-00012345'",
    };
    struct Side {
        const char* name;
        std::vector<std::string> argv;
        std::vector<double> wall, peak;
    };
    std::vector<std::string> ratios;
    for (const auto& q : queries) {
        const std::string args = common_json_args(over(q, "big"));
        std::vector<Side> sides = {
            {"DuckDB read_csv (peer)", {self, "--peer", csv.string(), q}, {}, {}},
            {"lodex-dev call query_table", {dev, "call", vault.string(), "query_table", args}, {}, {}},
            {"lodex-dev call query_table --exe lodex",
             {dev, "call", vault.string(), "query_table", args, "--exe", exe},
             {},
             {}},
        };
        // Each side answers before it is timed.
        for (const auto& s : sides) {
            const auto out = bench::output(s.argv);
            if (!out.ok || out.out.find("\"isError\":true") != std::string::npos) {
                std::fprintf(stderr, "%s failed: %s\n", s.name, out.out.c_str());
                return 1;
            }
        }
        for (int i = 0; i < pairs; ++i) {
            for (std::size_t k = 0; k < sides.size(); ++k) {
                auto& s = sides[(k + static_cast<std::size_t>(i)) % sides.size()];
                const auto m = bench::run(s.argv);
                if (!m.ok) {
                    std::fprintf(stderr, "%s failed\n", s.name);
                    return 1;
                }
                s.wall.push_back(m.wall);
                s.peak.push_back(m.peak_mb);
            }
        }
        std::printf("%s\n", over(q, "t").c_str());
        for (const auto& s : sides)
            std::printf("  %-40s median %.3f s, peak %.0f MB\n", s.name, median(s.wall), median(s.peak));
        // The ratio of each pair, then their median: the machine's speed drifts between pairs.
        for (std::size_t k = 1; k < sides.size(); ++k) {
            std::vector<double> paired;
            for (int i = 0; i < pairs; ++i)
                paired.push_back(sides[k].wall[static_cast<std::size_t>(i)] /
                                 sides[0].wall[static_cast<std::size_t>(i)]);
            ratios.push_back(fmt_ratio(sides[k].name, median(paired), over(q, "t")));
        }
    }
    for (const auto& r : ratios) std::printf("%s\n", r.c_str());
    return 0;
}
