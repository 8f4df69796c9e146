#pragma once
// Which module beside the executable holds each command that isn't in the executable itself, so
// that a run loads that module alone. The export commands are in modules of their own (the PDF
// export's needs Pango and Cairo); a kind of a group that sits in another module than the group
// is named with its group ("export pdf"). Every other command is in the commands module.
#include <string>
#include <string_view>
#include <utility>

namespace lodex_dev {

inline constexpr std::string_view kCommandsModule = "lodex-dev-commands.so";

inline constexpr std::pair<std::string_view, std::string_view> kModuleOf[] = {
    {"export pdf", "lodex-dev-export-pdf.so"}, {"export", "lodex-dev-export.so"},   {"deck", "lodex-dev-export.so"},
    {"html", "lodex-dev-export.so"},           {"contrast", "lodex-dev-export.so"},
};

// The module of `command` (with its first argument, for a group's kind).
inline std::string_view module_of(std::string_view command, std::string_view kind) {
    const std::string with_kind = std::string(command) + " " + std::string(kind);
    for (const auto& [name, module] : kModuleOf)
        if (name == with_kind) return module;
    for (const auto& [name, module] : kModuleOf)
        if (name == command) return module;
    return kCommandsModule;
}

}  // namespace lodex_dev
