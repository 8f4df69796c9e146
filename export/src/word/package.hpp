#pragma once
// A Word package being turned into a document: the template's parts, a new body, and the
// relationships, media, styles and numbering the body needs. Not public.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "doc_export/office.hpp"
#include "doc_export/word.hpp"

namespace pugi {
class xml_document;
}

namespace doc_export::detail {

std::vector<std::string> image_references_of(std::string_view markdown);

// A <w:drawing> run body showing the related picture inline, cx by cy EMU.
std::string inline_picture(const std::string& rel_id, long long cx, long long cy, int id, const std::string& name,
                           const std::string& description);

// Text made safe for XML: escaped, and without the control characters XML can't hold.
std::string xml_text(std::string_view text);

class WordPackage {
public:
    // Opens a Word package (document or template). Errors are plain sentences.
    static Result<WordPackage> open(std::string_view bytes);
    // The same over a package's parts, already unzipped.
    static Result<WordPackage> from_entries(Entries entries);

    // Replaces the body by the markdown laid out; returns the diagnostics.
    Result<std::vector<std::string>> lay_markdown(std::string_view markdown, const ImageReader& read_image);

    // Puts a picture in the default page header, `cx` by `cy` EMU.
    void set_header_image(const Bytes& png, const std::string& file_name, long long cx, long long cy);
    // Puts one line of text in the default page footer.
    void set_footer_text(const std::string& text);

    // The package as a Word document (.docx), whatever it was opened as.
    Result<Bytes> save();

    WordPackage(WordPackage&&) noexcept;
    WordPackage& operator=(WordPackage&&) noexcept;
    ~WordPackage();

    // ---- used while laying out ----
    bool has_style(const std::string& id) const { return style_ids_.contains(id); }
    // Adds a style definition unless the styles part already has one with that id.
    void ensure_style(const std::string& id, const std::string& xml);
    // A new relationship of the main part; returns its id.
    std::string add_relationship(const std::string& type, const std::string& target, bool external);
    // Stores media under word/media and relates it to the main part; returns the id.
    std::string add_media(const Bytes& bytes, const std::string& extension);
    // A new list instance: bullets or numbers, restarting at `start` on level `level`.
    int new_list(bool ordered, int level, int start);
    long long text_width_emu() const { return text_width_emu_; }
    long long text_height_emu() const { return text_height_emu_; }
    int next_drawing_id() { return ++drawing_id_; }

private:
    WordPackage();
    Entry* find(const std::string& name);
    // stem+ext, else stem-2+ext, stem-3+ext ...
    std::string unique_part(const std::string& stem, const std::string& ext);
    // stem1+ext, stem2+ext ...
    std::string numbered_part(const std::string& stem, const std::string& ext);
    void ensure_numbering();

    Entries entries_;
    std::string main_part_;                     // e.g. word/document.xml
    std::string main_dir_;                      // e.g. word
    std::string main_rels_;                     // e.g. word/_rels/document.xml.rels
    std::unique_ptr<pugi::xml_document> doc_;   // the main part, body emptied but for its section
    std::unique_ptr<pugi::xml_document> rels_;  // the main part's relationships
    std::string body_;

    std::string styles_part_;
    std::set<std::string> style_ids_;
    bool has_default_paragraph_style_ = false;
    std::string added_styles_;

    std::string numbering_part_;
    bool numbering_ready_ = false;
    int abstract_base_ = 0;
    int bullet_abstract_ = -1, number_abstract_ = -1;
    int next_num_id_ = 0;
    std::string added_abstracts_, added_nums_;

    std::map<std::string, std::string> overrides_;  // part name -> content type, for new parts
    std::set<std::string> defaults_;                // media extensions in use
    std::set<std::string> rel_ids_;
    int next_rel_ = 1;
    int drawing_id_ = 0;
    long long text_width_emu_ = 0, text_height_emu_ = 0;
    std::string header_ref_, footer_ref_;  // relationship ids of new header and footer
};

}  // namespace doc_export::detail
