/*
 * Writes text, JSON and raw bytes through print_bytes, where one mutex covers both write and
 * flush. print_line adds the line break beforehand, so a line and its end go out under one lock.
 */
#include "output.hpp"

#include <mutex>

namespace lodex_dev {

namespace {
std::mutex output_mu;
}  // namespace

void print_bytes(std::string_view bytes, std::FILE* to) {
    std::lock_guard lock(output_mu);
    std::fwrite(bytes.data(), 1, bytes.size(), to);
    std::fflush(to);
}

void print_line(std::string_view text, std::FILE* to) {
    std::string line(text);
    line += '\n';
    print_bytes(line, to);
}

void print_json(const common::ojson& value, std::FILE* to) { print_line(common::dump_compact(value), to); }
void print_json(const common::json& value, std::FILE* to) { print_line(common::dump_compact(value), to); }

}  // namespace lodex_dev
