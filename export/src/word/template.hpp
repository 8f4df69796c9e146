#pragma once
// The parts of the built-in Word template (not public).
#include <span>
#include <string>
#include <string_view>

#include "doc_export/office.hpp"
#include "office/package.hpp"

namespace doc_export::detail {

// word/styles.xml; with `with_effects` the Word 2010 variant (stylesWithEffects.xml).
std::string word_styles_xml(bool with_effects);
// word/theme/theme1.xml.
std::string word_theme_xml();
// word/numbering.xml.
std::string word_numbering_xml();
// The built-in template's parts, made once: exports start from them without unzipping.
const Entries& default_template_entries();
// The built-in style parts (the largest), deflated when the library was built up to their
// closing tag, for `zip_entries`.
std::span<const ReadyPart> default_ready_parts();
// What that build step deflates: the two style parts, named as in the package,
Entries deflated_word_parts_plain();
// and of each the text before its closing tag.
std::string_view ready_head(std::string_view styles_part);

}  // namespace doc_export::detail
