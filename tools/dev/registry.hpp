#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lodex_dev {

using Args = std::vector<std::string>;
// Returns the process exit code; reads its arguments with parse_args (args.hpp) and prints its
// result through output.hpp (JSON, one compact value per line).
using Handler = std::function<int(const Args& args)>;

struct Command {
    std::string usage;
    Handler handler;
};
using Table = std::map<std::string, Command>;
// The commands registered in this binary (the executable and its module each have their own).
Table& commands();

struct Register {
    Register(std::string name, std::string usage, Handler handler);
};

// Prints "lodex-dev: <message>" on stderr and returns 2.
int usage_error(const std::string& message);
// Prints the error sentence on stderr and returns 1.
int fail(const std::string& message);

}  // namespace lodex_dev
