/*
 * Builds small documents in memory for the tests and hands them back as PDF bytes or as lists of
 * package entries. PDF pages are drawn by cairo, which streams its output into a string, and the
 * outline is added once the pages are drawn. Office packages are put together as pairs of part
 * name and content, which a caller still has to zip, for instance with doc_export::rezip. XML
 * fragments from the caller go in unescaped, so a test can pass in markup that is broken or deeply
 * nested.
 */
#pragma once
// Documents made by the tests: PDFs drawn with cairo, PNG images, Office packages zipped from
// parts.
#include <cairo-pdf.h>
#include <cairo.h>

#include <string>
#include <utility>
#include <vector>

#include "doc_export/office.hpp"
#include "test_support/png.hpp"

// Cairo's and pango's font loading keep fontconfig match results they never free: not ours to
// fix. Defined here, once per test program that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }

namespace fixtures {

// A small red PNG.
inline std::string png() { return test_support::solid_png(8, 4, 1, 0, 0); }

struct Bookmark {
    std::string title;
    // Must be at least 1: pdf() cuts its stack of parents to this size and then reads the last
    // one.
    int level = 1;  // 1 for the top
    int page = 1;
};

// One PDF page per text (lines at line feeds); an empty text gives a page holding only a
// picture, as a scan would. Bookmarks make the document's outline.
inline std::string pdf(const std::vector<std::string>& pages, const std::vector<Bookmark>& outline = {}) {
    std::string out;
    // The surface writes into `out` through the callback, so `out` has to live until the surface
    // is finished. The size is in points: 595 by 842 is an A4 page.
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(test_support::append_to_string, &out, 595, 842);
    cairo_t* cr = cairo_create(s);
    for (const auto& text : pages) {
        if (text.empty()) {
            cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
            cairo_t* ic = cairo_create(img);
            cairo_set_source_rgb(ic, 0.2, 0.4, 0.6);
            cairo_paint(ic);
            cairo_destroy(ic);
            cairo_set_source_surface(cr, img, 100, 100);
            cairo_paint(cr);
            // The context's source pattern holds its own reference to the image, so this one can
            // go before the page is shown.
            cairo_surface_destroy(img);
        } else {
            // Set on each text page because the source outlives cairo_show_page: after a picture
            // page it would still be the image.
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 14);
            double y = 100;
            // Runs up to and including text.size(), so a final line feed gives an empty last line.
            // With "a\nb" the first pass takes "a" and moves pos to 2, the second takes "b", finds
            // no line feed and stops.
            for (std::size_t pos = 0; pos <= text.size();) {
                auto nl = text.find('\n', pos);
                std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                cairo_move_to(cr, 72, y);
                cairo_show_text(cr, line.c_str());
                y += 40;
                if (nl == std::string::npos) break;
                pos = nl + 1;
            }
        }
        cairo_show_page(cr);
    }
    std::vector<int> parents{CAIRO_PDF_OUTLINE_ROOT};
    for (const auto& b : outline) {
        // parents[k] is the latest bookmark at level k, with the root at 0. Levels 1, 2, 2, 1 give
        // the parents root, first, first, root: cutting the stack to `level` entries drops
        // siblings and deeper bookmarks, leaving the parent last.
        parents.resize(static_cast<std::size_t>(b.level));
        int id = cairo_pdf_surface_add_outline(s, parents.back(), b.title.c_str(),
                                               ("page=" + std::to_string(b.page)).c_str(), CAIRO_PDF_OUTLINE_FLAG_OPEN);
        parents.push_back(id);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF, so `out` is complete only after this, and the outline
    // has to be added before it.
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return out;
}

inline const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

// The second string of each pair is raw attribute text (Type, Target and perhaps TargetMode), put
// into the element unescaped.
inline std::string rels(const std::vector<std::pair<std::string, std::string>>& id_type_targets) {
    std::string out =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& [id, rest] : id_type_targets) out += "<Relationship Id=\"" + id + "\" " + rest + "/>";
    return out + "</Relationships>";
}

// Declares the prefixes w, r and wp on the root of each Word part, so fragments given to docx()
// can use them without declaring them.
inline const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                        R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

// A Word package with this body XML, styles and numbering (either may be empty) and a link.
inline doc_export::Entries docx(const std::string& body, const std::string& styles = {},
                                const std::string& numbering = {}) {
    using T = std::pair<std::string, std::string>;
    // The hyperlink is there in each package, so a body can point at it with r:id="rIdL".
    std::vector<T> doc_rels{
        {"rIdL",
         R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/q3" TargetMode="External")"}};
    doc_export::Entries e{
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels",
         rels(
             {{"rId1",
               R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml")"}})},
        {"word/document.xml",
         std::string("<?xml version=\"1.0\"?><w:document ") + kW + "><w:body>" + body + "</w:body></w:document>"},
    };
    // With no styles, both the part and its relationship are left out, so the package looks like
    // one that never had any. Numbering below works the same way.
    if (!styles.empty()) {
        doc_rels.push_back(
            {"rIdS",
             R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"});
        e.push_back({"word/styles.xml", std::string("<w:styles ") + kW + ">" + styles + "</w:styles>"});
    }
    if (!numbering.empty()) {
        doc_rels.push_back(
            {"rIdN",
             R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml")"});
        e.push_back({"word/numbering.xml", std::string("<w:numbering ") + kW + ">" + numbering + "</w:numbering>"});
    }
    // Comes last because doc_rels gains an entry for each optional part added above.
    e.push_back({"word/_rels/document.xml.rels", rels(doc_rels)});
    return e;
}

}  // namespace fixtures
