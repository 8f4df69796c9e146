#pragma once
#include <span>
#include <string>

#include "app_shell/host.hpp"
#include "app_shell/shell.hpp"
#include "assets.hpp"

namespace app_shell {

// What start-up assembles before the window exists.
struct Context {
    assets::Site site;
    std::string policy;  // the pages' content-security policy
};

// Runs the GTK application with its one window until it ends; answers the exit status. When
// the application already runs in this user session, `args` go to it instead and this ends.
// GTK must be initialised.
int run_window(const Context& context, const Options& options, CommandHost& host, std::span<char* const> args);

}  // namespace app_shell
