#pragma once
// The one reader of every command's arguments: positionals, options that take the next argument
// as their value, and switches. Any other argument, one that starts with "--" included, is a
// positional: texts, titles and keys may start with dashes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry.hpp"

namespace lodex_dev {

struct ArgForm {
    // The sentence of every usage error, printed as "lodex-dev: <usage>".
    std::string usage;
    // Take the next argument as their value, whatever it is; given twice, both values are kept.
    std::vector<std::string> options = {};
    // Options without which the command can't run; an empty value counts as none.
    std::vector<std::string> required = {};
    std::vector<std::string> switches = {};
    std::size_t min_positionals = 0;
    std::size_t max_positionals = SIZE_MAX;
};

// A command that takes `n` positionals and no option.
inline ArgForm exactly(std::size_t n, std::string usage) {
    return {.usage = std::move(usage), .min_positionals = n, .max_positionals = n};
}

class ParsedArgs {
public:
    Args positionals;

    // The option's last value, or nothing when it was not given.
    std::optional<std::string> value(std::string_view option) const;
    // Every value the option was given, in order.
    std::vector<std::string> values(std::string_view option) const;
    // Whether the switch or the option was given.
    bool has(std::string_view name) const;
    // The option's last value as a whole decimal number: `fallback` when it was not given,
    // nothing when it is not a number.
    std::optional<long> number(std::string_view option, long fallback) const;

private:
    friend std::expected<ParsedArgs, int> parse_args(const Args& args, const ArgForm& form);
    std::map<std::string, std::vector<std::string>, std::less<>> given_;
};

// The arguments as `form` reads them, or the exit code of the usage error it printed (an option
// at the end without its value, a required option missing, too few or too many positionals).
std::expected<ParsedArgs, int> parse_args(const Args& args, const ArgForm& form);

// The whole text as a decimal number, or nothing (no sign other than a leading '-', no spaces).
std::optional<long> parse_number(std::string_view text);

}  // namespace lodex_dev
