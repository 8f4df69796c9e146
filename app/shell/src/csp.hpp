#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The content-security policy of the app's pages.
namespace app_shell::csp {

// One "'sha256-…'" source per inline script of the page (the build inlines its scripts).
std::vector<std::string> inline_script_hashes(std::string_view html);

std::string policy(std::span<const std::string> script_sources);

}  // namespace app_shell::csp
