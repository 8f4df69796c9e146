// Documents the agent reads: one part of a small Word or PowerPoint package replaced by the
// input and the package converted; or the input as converter text cut into parts, or as a
// derived copy read back and rendered. The first byte chooses:
//   '0' Word body, '1' Word styles, '2' Word numbering, '3' deck presentation, '4' deck slide,
//   '5' converter markdown, '6' a derived copy.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "doc_export/office.hpp"
#include "documents/internal.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/doc.hpp"

namespace {

using vault_mcp::documents::Converted;

// Builds a document from the input and sends it through conversion and rendering. The first byte
// picks the route and the rest is the payload: it either replaces one part of a minimal package
// that is zipped, written to a temporary file and converted, or goes straight to the text cutters
// or the derived copy parser. The routes that yield a Converted meet in read_back, and inputs with
// another first byte are ignored.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string rels(const std::string& body) { return "<Relationships>" + body + "</Relationships>"; }
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + kRel + "/" + type + R"(" Target=")" + target + R"("/>)";
}

// The order of the entries matters: the two relationship parts come first and the replaceable
// parts follow in the order of their selector digits.
doc_export::Entries docx(char which, const std::string& part) {
    doc_export::Entries e{
        {"_rels/.rels", rels(rel("r", "officeDocument", "word/document.xml"))},
        {"word/_rels/document.xml.rels",
         rels(rel("s", "styles", "styles.xml") + rel("n", "numbering", "numbering.xml"))},
        {"word/document.xml",
         R"(<w:document><w:body><w:p><w:pPr><w:pStyle w:val="H"/></w:pPr><w:r><w:t>T</w:t></w:r></w:p>)"
         R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>i</w:t></w:r></w:p></w:body></w:document>)"},
        {"word/styles.xml", R"(<w:styles><w:style w:styleId="H"><w:name w:val="heading 1"/></w:style></w:styles>)"},
        {"word/numbering.xml",
         R"(<w:numbering><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>)"
         R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)"},
    };
    // Skips the two relationship parts: '0' gives index 2, the document body, and '2' gives index
    // 4, the numbering.
    e[static_cast<std::size_t>(which - '0') + 2].bytes = part;
    return e;
}

// The same layout for a deck with one slide, whose r:id "s1" has to match the id in the
// presentation's relationships.
doc_export::Entries pptx(char which, const std::string& part) {
    doc_export::Entries e{
        {"_rels/.rels", rels(rel("r", "officeDocument", "ppt/presentation.xml"))},
        {"ppt/_rels/presentation.xml.rels", rels(rel("s1", "slide", "slides/slide1.xml"))},
        {"ppt/presentation.xml",
         R"(<p:presentation><p:sldIdLst><p:sldId id="256" r:id="s1"/></p:sldIdLst></p:presentation>)"},
        {"ppt/slides/slide1.xml",
         R"(<p:sld><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>)"
         R"(<p:txBody><a:p><a:r><a:t>T</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)"},
    };
    // Index 2 is the presentation and index 3 the slide.
    e[which == '3' ? 2 : 3].bytes = part;
    return e;
}

// Renders twice, without a selection and with one that holds a range followed by a lower number.
void read_back(const Converted& c) {
    (void)vault_mcp::documents::render("x.pdf", c, std::nullopt);
    (void)vault_mcp::documents::render("x.pdf", c, std::string("2-3,1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test_support::TempDir dir;
    // An empty input has no selector byte, so it is turned away before data[0] is read.
    if (size < 1 || size > (1 << 20)) return 0;
    const char which = static_cast<char>(data[0]);
    const std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace docs = vault_mcp::documents;
    if (which >= '0' && which <= '4') {
        const bool word = which <= '2';
        auto bytes = doc_export::rezip(word ? docx(which, part) : pptx(which, part));
        if (!bytes) return 0;
        const auto file = dir.path() / (word ? "f.docx" : "f.pptx");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before convert opens it.
        std::ofstream(file, std::ios::binary) << *bytes;
        read_back(docs::convert(file));
    } else if (which == '5') {
        (void)docs::tidy(part);
        // Both cutters get the text with its images replaced, while tidy above runs on the raw
        // payload and its result is dropped.
        const std::string md = docs::replace_images(part);
        read_back(Converted{"part", docs::word_parts(md), "c", {}});
        read_back(Converted{"slide", docs::slide_parts(md), "c", {}});
    } else if (which == '6') {
        if (auto copy = vault_core::doc::Doc::parse(part)) read_back(docs::parse(*copy));
    }
    return 0;
}
