#pragma once
// The deck viewer block as this build writes it (not public).
#include <string_view>

namespace doc_export {

// The whole block this build writes, from its start marker to the end of its end marker.
std::string_view deck_shell_block();

}  // namespace doc_export
