#pragma once
// The sales table the query and workbook benchmarks read: ten columns of mixed types, about as
// many megabytes of CSV as asked for.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bench {

inline const char* const kRegions[] = {"EMEA", "APAC", "AMER", "LATAM", "NORDICS"};

inline void write_sales_csv(const std::filesystem::path& path, std::uint64_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "id,name,region,amount,qty,price,day,flag,code,note\n";
    char line[256];
    for (std::uint64_t r = 1; static_cast<std::uint64_t>(out.tellp()) < megabytes * 1'000'000; ++r) {
        int n = std::snprintf(
            line, sizeof line, "%llu,customer %llu,%s,%.2f,%llu,%.4f,2024-%02llu-%02llu,%s,C-%08llu,%s\n",
            static_cast<unsigned long long>(r), static_cast<unsigned long long>(r % 5000), kRegions[r % 5],
            (r % 1000) * 1.25, static_cast<unsigned long long>(r % 17), (r % 300) / 7.0,
            static_cast<unsigned long long>(r % 12 + 1), static_cast<unsigned long long>(r % 28 + 1),
            r % 2 ? "true" : "false", static_cast<unsigned long long>(r), r % 3 ? "ok" : "check the invoice");
        out.write(line, n);
    }
}

}  // namespace bench
