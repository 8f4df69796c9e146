// The style set of the built-in Word template, kept as the part itself in styles.xml. Colours
// that follow the theme are written as a six-digit value followed by w:themeColor, so a brand
// colour can be put in their place by plain text substitution; accent-1 shading uses
// w:themeFill and keeps its value.
#include <string>
#include <string_view>

#include "default_styles_xml.hpp"  // generated from styles.xml
#include "word/template.hpp"

namespace doc_export::detail {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kRoot =
    R"(<w:styles xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
// The Word 2010 variant also declares the markup-compatibility and Word 2010 namespaces.
constexpr std::string_view kRootWithEffects =
    R"(<w:styles xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14">)";

// The part is embedded without its line breaks, root element first after the declaration.
constexpr std::string_view kStyles = default_styles_xml.substr(kDeclaration.size() + kRoot.size());
static_assert(default_styles_xml.starts_with(kDeclaration) &&
              default_styles_xml.substr(kDeclaration.size()).starts_with(kRoot));

}  // namespace

std::string word_styles_xml(bool with_effects) {
    std::string x(kDeclaration);
    x += "\r\n";  // as Word writes it
    x += with_effects ? kRootWithEffects : kRoot;
    x += kStyles;
    return x;
}

Entries deflated_word_parts_plain() {
    return {{"word/styles.xml", word_styles_xml(false)}, {"word/stylesWithEffects.xml", word_styles_xml(true)}};
}

std::string_view ready_head(std::string_view styles_part) {
    const auto end = styles_part.rfind("</w:styles>");
    return styles_part.substr(0, end == std::string_view::npos ? styles_part.size() : end);
}

}  // namespace doc_export::detail
