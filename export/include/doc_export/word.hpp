#pragma once
// Word export: markdown laid into a Word template, coloured by the brand.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_export/office.hpp"

namespace doc_export {

// One image the markdown refers to: the destination exactly as written, and its bytes.
struct Image {
    std::string reference;
    Bytes bytes;
};

// Reads an image the markdown refers to, given its destination exactly as written; nullopt when
// there is none to read (the export then says the image wasn't found). Called once a destination.
using ImageReader = std::function<std::optional<Bytes>(const std::string& reference)>;

struct Docx {
    Bytes bytes;                        // a .docx package
    std::vector<std::string> warnings;  // full sentences, in order
};

// Lays `markdown` (CommonMark with tables, task lists and strikethrough) into the brand's
// Word template, or into the built-in default template recoloured and re-fonted to `brand`
// with its logo in the page header and its footer line. A brand template is used exactly as
// designed: the brand is then ignored.
Result<Docx> docx(std::string_view markdown, const std::optional<Bytes>& brand_template, const Brand& brand,
                  const std::vector<Image>& images);

// The same, reading each image when the layout first meets it, so that the markdown is parsed
// once instead of also for `image_references`.
Result<Docx> docx_reading_images(std::string_view markdown, const std::optional<Bytes>& brand_template,
                                 const Brand& brand, const ImageReader& read_image);

// The image destinations the markdown refers to, as written, each once, in document order:
// what a caller reads and hands to `docx`.
std::vector<std::string> image_references(std::string_view markdown);

// The built-in Word template (a .dotx package): US Letter, the "Office" theme, the standard
// style set tied to theme accent 1, single-level list numbering. Built once, then shared.
const Bytes& default_template();

}  // namespace doc_export
