#pragma once
// Names and small text edits shared by the PowerPoint modules (not public).
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "office/package.hpp"

namespace doc_export::ns {

inline constexpr std::string_view kXmlDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kTable = "http://schemas.openxmlformats.org/drawingml/2006/table";
inline constexpr std::string_view kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kImageRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

}  // namespace doc_export::ns

namespace doc_export::parts {

// The first entry with exactly this name, or nullptr.
inline Entry* find(Entries& entries, std::string_view name) {
    for (auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Replaces the first occurrence of `what`; false when there is none.
inline bool replace_first(std::string& text, std::string_view what, std::string_view with) {
    auto at = text.find(what);
    if (at == std::string::npos) return false;
    text.replace(at, what.size(), with);
    return true;
}

// Inserts `what` right before the first `marker`; false when the marker is missing.
inline bool insert_before(std::string& text, std::string_view marker, std::string_view what) {
    auto at = text.find(marker);
    if (at == std::string::npos) return false;
    text.insert(at, what);
    return true;
}

// Text for an XML part: valid UTF-8, without the characters XML 1.0 forbids, escaped.
inline std::string xml_text(std::string_view text) { return xml_escape(text); }

// The writer puts the title into docProps/core.xml as written; a title with XML's special
// characters is escaped there afterwards.
inline void escape_core_title(Entries& entries, const std::string& title) {
    auto escaped = xml_escape(title);
    if (escaped == title) return;
    auto* core = find(entries, "docProps/core.xml");
    if (!core) return;
    auto text = common::utf8::lossy(core->bytes);
    if (replace_first(text, "<dc:title>" + title + "</dc:title>", "<dc:title>" + escaped + "</dc:title>"))
        core->bytes = std::move(text);
}

}  // namespace doc_export::parts
