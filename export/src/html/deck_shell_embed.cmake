# Writes the deck viewer's style sheet and script into a header as raw string literals.
file(READ ${CSS} css)
file(READ ${JS} js)
foreach(text css js)
  string(FIND "${${text}}" ")deck_shell\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "#pragma once\n#include <string_view>\n\nnamespace doc_export {\n"
  "inline constexpr std::string_view deck_shell_css = R\"deck_shell(${css})deck_shell\";\n"
  "inline constexpr std::string_view deck_shell_js = R\"deck_shell(${js})deck_shell\";\n"
  "}  // namespace doc_export\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
