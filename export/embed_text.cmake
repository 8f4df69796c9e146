# Writes one text file into a header as a raw string literal: doc_export::${NAME}.
# With COMPACT set, each line break and the indentation after it are dropped, so a file kept
# indented for reading is embedded exactly as the one-line text it stands for.
file(READ ${IN} text)
if(COMPACT)
  string(REGEX REPLACE "\n[ \t]*" "" text "${text}")
endif()
string(FIND "${text}" ")embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter")
endif()
file(WRITE ${OUT}.tmp "#pragma once\n#include <string_view>\n\nnamespace doc_export {\n"
  "inline constexpr char ${NAME}_bytes[] = R\"embed(${text})embed\";\n"
  "// Sized from the array: measuring a long text at compile time would exceed the step limit.\n"
  "inline constexpr std::string_view ${NAME}{${NAME}_bytes, sizeof ${NAME}_bytes - 1};\n"
  "}  // namespace doc_export\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
