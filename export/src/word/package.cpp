/*
 * Takes an unzipped Word package, usually a template, and makes a new document from it.
 * from_entries finds the main part through the package relationships, empties its body down to the
 * closing section, puts a marker comment before that section and records which style, numbering
 * and relationship ids are taken. The methods that add pictures, styles, lists, a header or a
 * footer then work on that state: new parts go straight into entries_, while style and list
 * definitions gather as text. save comes last and joins it all: it swaps the marker for body_,
 * inserts the gathered definitions, rewrites relationships and content types, and zips the parts.
 */
#include "word/package.hpp"

#include "common/text.hpp"
#include "doc_export/office.hpp"

#include <pugixml.hpp>

#include <charconv>
#include <sstream>

#include "office/package.hpp"
#include "word/template.hpp"

namespace doc_export::detail {

namespace {

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kWNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Shared by from_entries, which writes it as a comment node, and save, which searches the
// serialised text for the same comment and puts body_ in its place.
constexpr const char* kBodyMarker = "doc-export-body";
// Drawing ids are unique across the document's parts; the body counts up from 1.
constexpr int kHeaderDrawingId = 1 << 30;
// The content type save gives the main part, which is what makes a package opened as a template
// come out as a document.
constexpr const char* kDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// Raw format adds no indentation or line breaks of its own, so the text between tags stays as it
// was parsed.
std::string to_string(const pugi::xml_document& d) {
    std::ostringstream out;
    d.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// Gives "word" for "word/document.xml". A part at the package root gives an empty string, which
// callers check before joining with a slash.
std::string dir_of(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// A part's relationships live in a _rels folder beside it: "word/header1.xml" gives
// "word/_rels/header1.xml.rels", and "document.xml" at the root gives "_rels/document.xml.rels".
std::string rels_of(std::string_view part) {
    auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// The largest number written as name="N" in the text, or 0.
int max_attr(std::string_view text, std::string_view name) {
    int best = 0;
    // The equals sign and quote belong to the search text, so "w:numId" matches the attribute in
    // w:numId="7" but not the element <w:numId w:val="7"/>.
    std::string needle = std::string(name) + "=\"";
    for (auto p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) {
        int v = 0;
        auto start = text.data() + p + needle.size();
        // Parsing stops at the closing quote. A value that isn't a number or doesn't fit an int
        // sets an error and is passed over.
        auto r = std::from_chars(start, text.data() + text.size(), v);
        if (r.ec == std::errc() && v > best) best = v;
    }
    return best;
}

// Reads a measure that must be positive. A missing node, a missing attribute, text that isn't a
// number, and zero or negative values all give the fallback, so callers needn't check that the
// node exists.
long long attr_num(const pugi::xml_node& n, const char* name, long long fallback) {
    auto a = n.attribute(name);
    if (!a) return fallback;
    long long v = a.as_llong(fallback);
    return v > 0 ? v : fallback;
}

// Writes one abstract list definition with all nine levels Word knows, so that a single definition
// serves any nesting depth. Each level is indented 360 twentieths of a point more than the one
// above: level 0 starts at 360, level 2 at 1080.
std::string multilevel(int id, bool ordered) {
    static const char* bullets[3] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
    std::string x =
        "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    for (int l = 0; l < 9; ++l) {
        x += "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"1\"/>";
        // In w:lvlText, %N stands for the current number of level N counted from 1, while w:ilvl
        // counts from 0. Level 2 therefore writes "%3." and shows only its own number.
        if (ordered)
            x += "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%" + std::to_string(l + 1) + ".\"/>";
        else
            x += std::string("<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"") + bullets[l % 3] + "\"/>";
        x += "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + std::to_string(360 * (l + 1)) +
             "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    }
    return x + "</w:abstractNum>";
}

}  // namespace

std::string xml_text(std::string_view text) { return xml_escape(text); }

// The size goes into both wp:extent and a:ext from one string, so the two can't disagree. The
// drawing prefixes and r are declared inside the fragment, and the surrounding part needs to
// declare only w. Name and description are escaped here; rel_id is written as given and must name
// a relationship of the part that holds the drawing, not of some other part.
std::string inline_picture(const std::string& rel_id, long long cx, long long cy, int id, const std::string& name,
                           const std::string& description) {
    const std::string ext = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
    const std::string n = xml_text(name);
    return "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><wp:extent " +
           ext + "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" + std::to_string(id) +
           "\" name=\"" + n + "\" descr=\"" + xml_text(description) +
           "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"0\" "
           "name=\"" +
           n + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel_id +
           "\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/><a:stretch><a:fillRect/></"
           "a:stretch>"
           "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " +
           ext +
           "/></a:xfrm><a:prstGeom "
           "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
           "</wp:inline></w:drawing>";
}

// These are defaulted here because the header only forward-declares pugi::xml_document, and
// destroying the unique_ptr members needs the complete type.
WordPackage::WordPackage() = default;
WordPackage::WordPackage(WordPackage&&) noexcept = default;
WordPackage& WordPackage::operator=(WordPackage&&) noexcept = default;
WordPackage::~WordPackage() = default;

// Scans the parts in order and returns the first with exactly this name, or null. The pointer
// refers to an element of entries_, so look the part up again after adding another one rather than
// holding on to it.
Entry* WordPackage::find(const std::string& name) {
    for (auto& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

// An unzip error is passed on unchanged; everything else about opening a package happens in
// from_entries.
Result<WordPackage> WordPackage::open(std::string_view bytes) {
    auto entries = unzip(bytes);
    if (!entries) return std::unexpected(entries.error());
    return from_entries(std::move(*entries));
}

// Builds the whole starting state in dependency order: main part, its folder and relationships
// name, emptied body, text area, relationships, then the styles and numbering parts those
// relationships point to. Any error return drops the half-built package.
Result<WordPackage> WordPackage::from_entries(Entries entries) {
    WordPackage p;
    p.entries_ = std::move(entries);

    const Entry* root_rels = p.find("_rels/.rels");
    if (!root_rels) return std::unexpected(std::string("the package has no relationships part"));
    pugi::xml_document rr;
    if (!rr.load_buffer(root_rels->bytes.data(), root_rels->bytes.size()))
        return std::unexpected(std::string("the package relationships are not valid XML"));
    // The main part is found by the end of the relationship type, not by a fixed file name, so a
    // package may keep it anywhere. The first match wins.
    for (auto r : rr.child("Relationships").children("Relationship"))
        if (std::string_view(r.attribute("Type").as_string()).ends_with("/officeDocument")) {
            p.main_part_ = rel_target_path("", r.attribute("Target").as_string());
            break;
        }
    if (p.main_part_.empty()) return std::unexpected(std::string("the package has no main document"));
    Entry* main = p.find(p.main_part_);
    if (!main) return std::unexpected("the main document " + p.main_part_ + " is missing");
    p.main_dir_ = dir_of(p.main_part_);
    p.main_rels_ = rels_of(p.main_part_);

    // Keeping the declaration as a node lets save write it back as the template had it; the
    // default parse options would drop it.
    p.doc_ = std::make_unique<pugi::xml_document>();
    auto parsed =
        p.doc_->load_buffer(main->bytes.data(), main->bytes.size(), pugi::parse_default | pugi::parse_declaration);
    if (!parsed) return std::unexpected(p.main_part_ + " is not valid XML: " + parsed.description());
    auto body = p.doc_->document_element().child("w:body");
    if (!body) return std::unexpected(p.main_part_ + " has no body");

    // A new document keeps only the template's last section: page size, margins, header and footer.
    pugi::xml_node sect = body.last_child();
    // Only a w:sectPr that is the body's last child describes the final section. With anything
    // else there, sect becomes null and the loop below removes every child.
    if (std::string_view(sect.name()) != "w:sectPr") sect = pugi::xml_node();
    for (auto n = body.first_child(); n;) {
        // The next sibling is read first, because remove_child destroys n.
        auto next = n.next_sibling();
        if (n != sect) body.remove_child(n);
        n = next;
    }
    if (!sect) sect = body.append_child("w:sectPr");
    // The marker goes in front of the section because w:sectPr has to stay the last child of the
    // body; the new content thus lands before it.
    body.insert_child_before(pugi::node_comment, sect).set_value(kBodyMarker);

    auto pg = sect.child("w:pgSz");
    auto mar = sect.child("w:pgMar");
    // Page measures are in twentieths of a point, 1440 to the inch, so the fallback page is 8.5 by
    // 11 inches with one-inch margins.
    long long w = attr_num(pg, "w:w", 12240), h = attr_num(pg, "w:h", 15840);
    long long tw = w - attr_num(mar, "w:left", 1440) - attr_num(mar, "w:right", 1440);
    long long th = h - attr_num(mar, "w:top", 1440) - attr_num(mar, "w:bottom", 1440);
    // One twentieth of a point is 635 EMU. The built-in template has a width of 12240 and side
    // margins of 1800, which leaves 8640, or 5486400 EMU (6 inches). If the margins leave half an
    // inch (720) or less, the full page size is used, so the result stays positive.
    p.text_width_emu_ = (tw > 720 ? tw : w) * 635;
    p.text_height_emu_ = (th > 720 ? th : h) * 635;

    p.rels_ = std::make_unique<pugi::xml_document>();
    if (Entry* rels = p.find(p.main_rels_)) {
        if (!p.rels_->load_buffer(rels->bytes.data(), rels->bytes.size(),
                                  pugi::parse_default | pugi::parse_declaration))
            return std::unexpected(p.main_rels_ + " is not valid XML");
    }
    // A main part without a relationships part is allowed. It gets a declaration and an empty root
    // here, because add_relationship appends to that root without checking for it.
    if (!p.rels_->child("Relationships")) {
        auto decl = p.rels_->append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        decl.append_attribute("standalone") = "yes";
        // data() can stand in for a C string because the view covers a whole literal, which ends
        // in a null character.
        p.rels_->append_child("Relationships").append_attribute("xmlns") = kRelNs.data();
    }
    for (auto r : p.rels_->child("Relationships").children("Relationship")) {
        p.rel_ids_.insert(r.attribute("Id").as_string());
        std::string_view type = r.attribute("Type").as_string();
        const std::string target = r.attribute("Target").as_string();
        // Targets are relative to the main part's folder: "styles.xml" becomes "word/styles.xml".
        // The slash in the suffix keeps a type such as stylesWithEffects from matching.
        if (type.ends_with("/styles")) p.styles_part_ = rel_target_path(p.main_dir_, target);
        if (type.ends_with("/numbering")) p.numbering_part_ = rel_target_path(p.main_dir_, target);
    }
    // A relationship can name a part the package doesn't hold. Clearing the name makes
    // ensure_numbering create a part instead of reading through a null pointer.
    if (p.numbering_part_.size() && !p.find(p.numbering_part_)) p.numbering_part_.clear();
    const Entry* styles = p.styles_part_.empty() ? nullptr : p.find(p.styles_part_);
    if (styles) {
        const std::string& s = styles->bytes;
        static constexpr std::string_view needle = "w:styleId=\"";
        // The ids are picked out of the text without parsing the part. They decide what has_style
        // answers and which definitions ensure_style skips.
        for (auto pos = s.find(needle); pos != std::string::npos; pos = s.find(needle, pos + 1)) {
            auto start = pos + needle.size();
            auto end = s.find('"', start);
            if (end == std::string::npos) break;
            p.style_ids_.insert(s.substr(start, end - start));
        }
        p.has_default_paragraph_style_ = s.find("w:type=\"paragraph\" w:default=\"1\"") != std::string::npos;
    } else {
        // With the name cleared, save creates a styles part, but only if styles were added.
        p.styles_part_.clear();
    }
    return p;
}

std::string WordPackage::unique_part(const std::string& stem, const std::string& ext) {
    if (!find(stem + ext)) return stem + ext;
    for (int i = 2;; ++i)
        if (!find(stem + "-" + std::to_string(i) + ext)) return stem + "-" + std::to_string(i) + ext;
}

std::string WordPackage::numbered_part(const std::string& stem, const std::string& ext) {
    for (int i = 1;; ++i)
        if (!find(stem + std::to_string(i) + ext)) return stem + std::to_string(i) + ext;
}

std::string WordPackage::add_relationship(const std::string& type, const std::string& target, bool external) {
    std::string id;
    // Steps over ids the template already uses. The built-in template holds rId1 to rId8, so its
    // first new relationship is rId9. The counter never goes back, so later calls don't retry the
    // earlier ids.
    do id = "rId" + std::to_string(next_rel_++);
    while (rel_ids_.contains(id));
    rel_ids_.insert(id);
    auto r = rels_->child("Relationships").append_child("Relationship");
    r.append_attribute("Id") = id.c_str();
    // The type is given as its last segment, such as "image" or "header".
    r.append_attribute("Type") = (std::string(kOfficeRel) + type).c_str();
    r.append_attribute("Target") = target.c_str();
    // Without this mode a target is taken as a part inside the package, so links to outside
    // addresses need it.
    if (external) r.append_attribute("TargetMode") = "External";
    return id;
}

// Each call stores its own part, even for bytes added before. The extension comes without its dot
// and is kept in defaults_, from which save declares the content type.
std::string WordPackage::add_media(const Bytes& bytes, const std::string& extension) {
    std::string base = main_dir_.empty() ? "media/" : main_dir_ + "/media/";
    // Part names are URIs: a numbered name avoids whatever the original file name holds.
    std::string name = numbered_part(base + "image", "." + extension);
    entries_.push_back({name, bytes});
    defaults_.insert(extension);
    // The target is written relative to the main part: "word/media/image1.png" becomes
    // "media/image1.png". The extra 1 drops the slash.
    return add_relationship("image", name.substr(main_dir_.empty() ? 0 : main_dir_.size() + 1), false);
}

// The template's own definition wins, and so does the first one added under an id. Since the id is
// recorded before the check for Normal, a definition of Normal itself counts as present; add it
// before the styles based on it, or they lose their reference. The references are matched as exact
// text, so xml has to write them in this form.
void WordPackage::ensure_style(const std::string& id, const std::string& xml) {
    if (style_ids_.contains(id)) return;
    style_ids_.insert(id);
    std::string x = xml;
    // A template without a Normal style gets definitions that don't point at one.
    if (!style_ids_.contains("Normal"))
        for (std::string_view ref : {"<w:basedOn w:val=\"Normal\"/>", "<w:next w:val=\"Normal\"/>"})
            if (auto at = x.find(ref); at != std::string::npos) x.erase(at, ref.size());
    added_styles_ += x;
}

void WordPackage::ensure_numbering() {
    if (numbering_ready_) return;
    // Set before the work, so the part is read or created once and later calls leave the counters
    // alone.
    numbering_ready_ = true;
    if (!numbering_part_.empty()) {
        const Entry* n = find(numbering_part_);
        // The two counters differ on purpose: next_num_id_ holds the last id used, as new_list
        // increments before use, and abstract_base_ holds the next free one. The built-in template
        // has instances 1 to 9 and definitions 0 to 8, so the first new list is instance 10 on
        // definition 9.
        next_num_id_ = max_attr(n->bytes, "w:numId");
        abstract_base_ = max_attr(n->bytes, "w:abstractNumId") + 1;
        return;
    }
    // The new part starts with an open and a close tag because save inserts the definitions before
    // the closing one. It also needs a content type and a relationship, or Word wouldn't find it.
    numbering_part_ = unique_part((main_dir_.empty() ? "" : main_dir_ + "/") + "numbering", ".xml");
    entries_.push_back(
        {numbering_part_, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:numbering xmlns:w=\"" +
                              std::string(kWNs) + "\"></w:numbering>"});
    overrides_["/" + numbering_part_] = "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
    add_relationship("numbering", numbering_part_.substr(main_dir_.empty() ? 0 : main_dir_.size() + 1), false);
}

// All bullet lists share one abstract definition and all numbered lists another, each made on
// first use, while every call creates its own w:num instance for the paragraphs to refer to.
int WordPackage::new_list(bool ordered, int level, int start) {
    ensure_numbering();
    // A reference, so the id assigned below is remembered for the next list of the same kind.
    int& abstract = ordered ? number_abstract_ : bullet_abstract_;
    if (abstract < 0) {
        abstract = abstract_base_++;
        added_abstracts_ += multilevel(abstract, ordered);
    }
    int id = ++next_num_id_;
    added_nums_ +=
        "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract) + "\"/>";
    // Numbered instances that share a definition would go on counting from the list before; the
    // override makes this one begin at start. Bullets have no count to restart.
    if (ordered)
        added_nums_ += "<w:lvlOverride w:ilvl=\"" + std::to_string(level) + "\"><w:startOverride w:val=\"" +
                       std::to_string(start) + "\"/></w:lvlOverride>";
    added_nums_ += "</w:num>";
    return id;
}

// Adds three parts: the picture, the header that shows it, and the header's own relationships. The
// main document refers to the header only once save writes header_ref_ into the section. If called
// again, the later header is the one used.
void WordPackage::set_header_image(const Bytes& png, const std::string& file_name, long long cx, long long cy) {
    const std::string dir = main_dir_.empty() ? "" : main_dir_ + "/";
    // "mark.png" gives the stem "mark" and a name without a dot is kept whole. ".png" leaves
    // nothing, so "logo" is used.
    std::string dot = file_name.substr(0, file_name.rfind('.'));
    std::string media = unique_part(dir + "media/" + (dot.empty() ? "logo" : dot), ".png");
    entries_.push_back({media, png});
    defaults_.insert("png");
    std::string header = numbered_part(dir + "header", ".xml");
    // The style is named only if the template has it, so the paragraph never points at a missing
    // one.
    std::string para_style = has_style("Header") ? "<w:pPr><w:pStyle w:val=\"Header\"/></w:pPr>" : "";
    entries_.push_back({header, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:hdr xmlns:w=\"" +
                                    std::string(kWNs) + "\" xmlns:r=\"" + std::string(kRNs) + "\"><w:p>" + para_style +
                                    "<w:r>" + inline_picture("rId1", cx, cy, kHeaderDrawingId, file_name, "") +
                                    "</w:r></w:p></w:hdr>"});
    // Relationship ids are local to the part that owns them, so rId1 here can't clash with the
    // main part's rId1. The target is relative to the header, which lies in the main part's
    // folder.
    entries_.push_back(
        {rels_of(header), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"" +
                              std::string(kRelNs) + "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kOfficeRel) +
                              "image\" Target=\"" + media.substr(dir.size()) + "\"/></Relationships>"});
    overrides_["/" + header] = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
    header_ref_ = add_relationship("header", header.substr(dir.size()), false);
}

void WordPackage::set_footer_text(const std::string& text) {
    const std::string dir = main_dir_.empty() ? "" : main_dir_ + "/";
    std::string footer = numbered_part(dir + "footer", ".xml");
    std::string para_style = has_style("Footer") ? "<w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr>" : "";
    std::string runs;
    std::size_t start = 0;
    // Each newline becomes a line break within one paragraph: "a\nb" gives a run with a, a break,
    // and a run with b. Empty text still gives one empty run.
    for (;;) {
        auto nl = text.find('\n', start);
        auto line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // start is zero only for the first line, so no break is written before it.
        if (start) runs += "<w:r><w:br/></w:r>";
        runs += "<w:r><w:t xml:space=\"preserve\">" + xml_text(line) + "</w:t></w:r>";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    entries_.push_back({footer, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:ftr xmlns:w=\"" +
                                    std::string(kWNs) + "\" xmlns:r=\"" + std::string(kRNs) + "\"><w:p>" + para_style +
                                    runs + "</w:p></w:ftr>"});
    overrides_["/" + footer] = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
    footer_ref_ = add_relationship("footer", footer.substr(dir.size()), false);
}

// Call it once, after everything has been added: it inserts the gathered text into the parts and
// appends content types without clearing the lists they came from. The relationships are written
// out late because creating a styles part adds one.
Result<Bytes> WordPackage::save() {
    // Section: the new header and footer replace the template's default ones.
    auto body = doc_->document_element().child("w:body");
    auto sect = body.child("w:sectPr");
    auto reference = [&](const char* tag, const std::string& id) {
        // Without a new header or footer, the template's own reference stays.
        if (id.empty()) return;
        for (auto n = sect.child(tag); n;) {
            auto next = n.next_sibling(tag);
            // A reference without a type counts as default here. Those for first and even pages
            // are kept.
            if (std::string_view(n.attribute("w:type").as_string("default")) == "default") sect.remove_child(n);
            n = next;
        }
        // References must come before the section's other settings, hence prepending. The footer
        // is handled first so that the header ends up in front of it.
        auto ref = sect.prepend_child(tag);
        ref.append_attribute("w:type") = "default";
        ref.append_attribute("r:id") = id.c_str();
        ref.append_attribute("xmlns:r") = kRNs.data();
    };
    reference("w:footerReference", footer_ref_);
    reference("w:headerReference", header_ref_);

    std::string doc = to_string(*doc_);
    const std::string marker = std::string("<!--") + kBodyMarker + "-->";
    // The body is inserted as text after serialising, so it is never parsed into the tree. It must
    // already be well-formed and escaped.
    auto at = doc.find(marker);
    if (at != std::string::npos) doc.replace(at, marker.size(), body_);
    find(main_part_)->bytes = std::move(doc);

    if (!added_styles_.empty()) {
        if (styles_part_.empty()) {
            styles_part_ = unique_part((main_dir_.empty() ? "" : main_dir_ + "/") + "styles", ".xml");
            entries_.push_back(
                {styles_part_, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:styles xmlns:w=\"" +
                                   std::string(kWNs) + "\"></w:styles>"});
            overrides_["/" + styles_part_] =
                "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
            add_relationship("styles", styles_part_.substr(main_dir_.empty() ? 0 : main_dir_.size() + 1), false);
        }
        auto& s = find(styles_part_)->bytes;
        auto end = s.rfind("</w:styles>");
        // The closing tag is the insertion point, so a part whose root is self-closing or uses
        // another prefix is refused with an error.
        if (end == std::string::npos) return std::unexpected(styles_part_ + " is not a styles part");
        s.insert(end, added_styles_);
    }
    if (!added_nums_.empty()) {
        auto& n = find(numbering_part_)->bytes;
        auto end = n.rfind("</w:numbering>");
        if (end == std::string::npos) return std::unexpected(numbering_part_ + " is not a numbering part");
        // New instances follow the existing ones. The space in the search below keeps "<w:num "
        // from matching the w:numbering root, so the abstract definitions land before the first
        // instance.
        n.insert(end, added_nums_);
        // Definitions must precede every list instance.
        auto first_num = n.find("<w:num ");
        n.insert(first_num == std::string::npos ? n.rfind("</w:numbering>") : first_num, added_abstracts_);
    }

    std::string rels = to_string(*rels_);
    // The template may have had no such part, in which case it is added now.
    if (Entry* e = find(main_rels_))
        e->bytes = std::move(rels);
    else
        entries_.push_back({main_rels_, std::move(rels)});

    Entry* types = find("[Content_Types].xml");
    if (!types) return std::unexpected(std::string("the package has no content types"));
    pugi::xml_document ct;
    if (!ct.load_buffer(types->bytes.data(), types->bytes.size(), pugi::parse_default | pugi::parse_declaration))
        return std::unexpected(std::string("the package content types are not valid XML"));
    auto root = ct.child("Types");
    bool main_set = false;
    // An existing entry for the main part, such as the template type, is overwritten in place; one
    // is added if the type came from a default for the extension.
    for (auto o : root.children("Override"))
        if (std::string_view(o.attribute("PartName").as_string()) == "/" + main_part_) {
            o.attribute("ContentType").set_value(kDocumentType);
            main_set = true;
        }
    if (!main_set) {
        auto o = root.append_child("Override");
        o.append_attribute("PartName") = ("/" + main_part_).c_str();
        o.append_attribute("ContentType") = kDocumentType;
    }
    for (const auto& ext : defaults_) {
        bool known = false;
        for (auto d : root.children("Default"))
            if (common::text::ascii_lower(d.attribute("Extension").as_string()) == ext) known = true;
        if (known) continue;
        auto d = root.prepend_child("Default");
        d.append_attribute("Extension") = ext.c_str();
        // Other extensions go straight into the type, so "png" becomes "image/png".
        d.append_attribute("ContentType") = (ext == "jpeg" ? "image/jpeg" : "image/" + ext).c_str();
    }
    // These parts were named by searching for unused names, so they are added without looking for
    // an existing entry.
    for (const auto& [part, type] : overrides_) {
        auto o = root.append_child("Override");
        o.append_attribute("PartName") = part.c_str();
        o.append_attribute("ContentType") = type.c_str();
    }
    types->bytes = to_string(ct);
    // The body part of a long report runs to megabytes: a fast deflate level keeps saving
    // quick at the cost of a slightly larger file.
    return zip_entries(entries_, 3, default_ready_parts());
}

}  // namespace doc_export::detail
