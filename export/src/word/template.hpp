#pragma once
// The parts of the built-in Word template (not public).
#include <string>

#include "doc_export/office.hpp"

namespace doc_export::detail {

// word/styles.xml; with `with_effects` the Word 2010 variant (stylesWithEffects.xml).
std::string word_styles_xml(bool with_effects);
// word/theme/theme1.xml.
std::string word_theme_xml();
// word/numbering.xml.
std::string word_numbering_xml();
// The built-in template's parts, made once: exports start from them without unzipping.
const Entries& default_template_entries();

}  // namespace doc_export::detail
