#pragma once
// The parts of the built-in Word template (not public).
#include <string>

namespace doc_export::detail {

// word/styles.xml; with `with_effects` the Word 2010 variant (stylesWithEffects.xml).
std::string word_styles_xml(bool with_effects);
// word/theme/theme1.xml.
std::string word_theme_xml();
// word/numbering.xml.
std::string word_numbering_xml();

}  // namespace doc_export::detail
