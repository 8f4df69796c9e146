#pragma once
// The font families installed on this machine, for the brand's font pickers.
#include <string>
#include <vector>

namespace app_core::fonts {

// Each face's first family name in, the list the pickers show out: names trimmed, blank names
// and names beginning with "." (hidden system faces) dropped, sorted by bytes, each once.
std::vector<std::string> family_list(std::vector<std::string> first_names);

// Scans the system's font database now (fontconfig, so `FONTCONFIG_FILE` is honoured). Slow.
std::vector<std::string> scan_families();

// The scan of the first call, shared by every later call for the life of the process; calls
// that arrive while the first is scanning wait for its list.
const std::vector<std::string>& installed_families();

}  // namespace app_core::fonts
