#pragma once
#include <expected>
#include <string>
#include <vector>

#include "pdf/model.hpp"

namespace doc_export::pdf_layout {

// Lays the document out on pages with Pango and draws it to PDF with Cairo. What cannot be
// drawn is added to `warnings`. `deflated_pictures`: plain PNG pictures keep their own deflated
// data; without it every picture is decoded and compressed again by Cairo.
std::expected<std::string, std::string> render(const Document& doc, std::vector<std::string>& warnings,
                                               bool deflated_pictures = true);

}  // namespace doc_export::pdf_layout
