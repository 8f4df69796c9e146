/*
 * Sorts a command's arguments in one pass from left to right, then checks the result against the
 * form. Options and switches share one map from name to list of values, where a switch has an
 * empty list, and the lookups only read that map. A refused command line has already had its usage
 * printed, so the caller just returns the exit code it gets.
 */
#include "args.hpp"

#include <algorithm>
#include <charconv>

namespace lodex_dev {

namespace {
bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

// The empty list check covers switches: has() is true for them, but they have no value to return.
std::optional<std::string> ParsedArgs::value(std::string_view option) const {
    auto it = given_.find(option);
    if (it == given_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::vector<std::string> ParsedArgs::values(std::string_view option) const {
    auto it = given_.find(option);
    return it == given_.end() ? std::vector<std::string>{} : it->second;
}

bool ParsedArgs::has(std::string_view name) const { return given_.contains(name); }

// The fallback is used only when the option is absent. With `--turns x` the result is nothing, so
// callers can tell a bad number from a missing one.
std::optional<long> ParsedArgs::number(std::string_view option, long fallback) const {
    auto v = value(option);
    return v ? parse_number(*v) : std::optional<long>(fallback);
}

std::expected<ParsedArgs, int> parse_args(const Args& args, const ArgForm& form) {
    ParsedArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (listed(form.switches, a)) {
            // Indexing alone creates the entry with an empty list, which is all that has() needs.
            out.given_[a];
        } else if (listed(form.options, a) || listed(form.required, a)) {
            if (i + 1 >= args.size()) return std::unexpected(usage_error(form.usage));
            // The increment consumes the value, so it is never looked up as a name: in `--from
            // --to`, "--to" is the value of --from.
            out.given_[a].push_back(args[++i]);
        } else {
            out.positionals.push_back(a);
        }
    }
    // With a repeated option, the last value is the one that must not be empty.
    for (const auto& name : form.required)
        if (auto v = out.value(name); !v || v->empty()) return std::unexpected(usage_error(form.usage));
    if (out.positionals.size() < form.min_positionals || out.positionals.size() > form.max_positionals)
        return std::unexpected(usage_error(form.usage));
    return out;
}

std::optional<long> parse_number(std::string_view text) {
    long n = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, n);
    // Parsing must reach the end of the text: "12a" stops at the "a" and gives nothing, and so
    // does a number too large for long.
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return n;
}

}  // namespace lodex_dev
