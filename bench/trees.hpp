#pragma once
// Vaults as users have them, for the benchmarks that walk or open one: markdown notes with front
// matter (most files), PDFs, pictures and CSV tables.
//   Mixed:  area folders holding folders of 17 to 100 files each;
//   Narrow: 5 files a folder, the folders in chains 40 deep (a narrow, deep tree).
// Every file's times are set an hour back, as in a vault made long before it is opened.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

enum class Shape { Mixed, Narrow };

inline const char* shape_name(Shape s) { return s == Shape::Mixed ? "17-100 a folder" : "5 a folder, deep"; }

// A note of about 1 to 4 KB that differs per file and per edit round.
inline std::string note_text(std::size_t file, std::size_t round) {
    std::mt19937 rng(static_cast<unsigned>(file * 7919 + round));
    std::string s = "---\ntype: source\ntitle: Note " + std::to_string(file) + "\ncreated: 2026-01-01T00:00:00.000Z\n" +
                    "topics: [t" + std::to_string(file % 40) + ", t" + std::to_string(file % 7) + "]\n---\n# Note " +
                    std::to_string(file) + " (" + std::to_string(round) + ")\n\n";
    static const char* words[] = {"vault",   "ledger", "quarterly", "figure", "summary", "the",   "of",    "and",
                                  "revenue", "draft",  "table",     "source", "chart",   "notes", "review"};
    const std::size_t size = 1000 + rng() % 3000;
    while (s.size() < size) {
        s += words[rng() % std::size(words)];
        s += (rng() % 12 == 0) ? ".\n" : " ";
    }
    s += "\n";
    return s;
}

inline std::string binary_text(const char* head, std::size_t size, std::mt19937& rng) {
    std::string s(head);
    s.reserve(size);
    while (s.size() < size) s += static_cast<char>(rng() & 0xff);
    return s;
}

// Makes the tree under `root` and gives its files' rel paths, notes marked by ending in ".md".
inline std::vector<std::string> make_tree(const std::filesystem::path& root, std::size_t files, Shape shape) {
    namespace fs = std::filesystem;
    std::mt19937 rng(files * 31 + static_cast<unsigned>(shape));
    std::vector<std::string> out;
    out.reserve(files);
    std::string folder;
    std::size_t left_in_folder = 0, folder_no = 0, depth = 0;
    const std::time_t old = std::time(nullptr) - 3600;
    for (std::size_t i = 0; i < files; ++i) {
        if (left_in_folder == 0) {
            char name[64];
            if (shape == Shape::Mixed) {
                std::snprintf(name, sizeof name, "area-%02zu/folder-%04zu", folder_no % 12, folder_no);
                folder = name;
                left_in_folder = 17 + rng() % 84;
            } else {
                // A new chain every 40 levels.
                if (depth % 40 == 0) {
                    std::snprintf(name, sizeof name, "chain-%03zu", folder_no / 40);
                    folder = name;
                } else {
                    std::snprintf(name, sizeof name, "/level-%02zu", depth % 40);
                    folder += name;
                }
                ++depth;
                left_in_folder = 5;
            }
            ++folder_no;
            fs::create_directories(root / folder);
        }
        --left_in_folder;
        const unsigned kind = rng() % 20;
        char name[64];
        std::string bytes;
        if (kind < 14) {
            std::snprintf(name, sizeof name, "note-%06zu.md", i);
            bytes = note_text(i, 0);
        } else if (kind < 16) {
            std::snprintf(name, sizeof name, "report-%06zu.pdf", i);
            bytes = binary_text("%PDF-1.7\n", 4000 + rng() % 20000, rng);
        } else if (kind < 18) {
            std::snprintf(name, sizeof name, "figure-%06zu.png", i);
            bytes = binary_text("\x89PNG\r\n\x1a\n", 2000 + rng() % 10000, rng);
        } else {
            std::snprintf(name, sizeof name, "table-%06zu.csv", i);
            bytes = "date,account,amount\n";
            for (std::size_t r = 0, n = 20 + rng() % 100; r < n; ++r)
                bytes += "2026-01-" + std::to_string(1 + r % 28) + ",acct-" + std::to_string(rng() % 90) + "," +
                         std::to_string(rng() % 100000) + "\n";
        }
        const std::string rel = folder + "/" + name;
        std::ofstream(root / rel, std::ios::binary) << bytes;
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = old;
        t[0].tv_nsec = t[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, (root / rel).c_str(), t, 0);
        out.push_back(rel);
    }
    return out;
}

}  // namespace bench
