#pragma once
// A command whose kinds live in several files (`export docx`, `export pptx`, ...): each file
// adds its kinds with SubRegister, and the group's dispatcher is registered by the first one.
#include <map>
#include <string>
#include <utility>

#include "output.hpp"
#include "registry.hpp"

namespace lodex_dev {

struct SubCommand {
    std::string usage;
    Handler handler;
};

using Kinds = std::map<std::string, SubCommand>;
using Groups = std::map<std::string, Kinds>;

inline Groups& subcommand_groups() {
    static Groups groups;
    return groups;
}

// Prints the group's usage: one line a kind. Returns 2.
inline int group_usage(const Kinds& kinds) {
    print_line("usage:", stderr);
    for (const auto& [kind, sub] : kinds) print_line("  " + sub.usage, stderr);
    return 2;
}

inline int dispatch_subcommand(const std::string& group, const Args& args) {
    const auto& kinds = subcommand_groups()[group];
    if (args.empty() || !kinds.contains(args[0])) return group_usage(kinds);
    return kinds.at(args[0]).handler(Args(args.begin() + 1, args.end()));
}

struct SubRegister {
    SubRegister(const std::string& group, const std::string& kind, std::string usage, Handler handler) {
        auto& kinds = subcommand_groups()[group];
        const bool first = kinds.empty();
        kinds.emplace(kind, SubCommand{std::move(usage), std::move(handler)});
        if (first)
            Register(group, group + " KIND ...", [group](const Args& a) { return dispatch_subcommand(group, a); });
    }
};

}  // namespace lodex_dev
