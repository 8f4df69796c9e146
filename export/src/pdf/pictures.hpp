#pragma once
// The document's pictures: decoded for Cairo, or, for a plain PNG, kept as its own deflated data
// and spliced into the finished PDF, so that Cairo does not compress the pixels again.
#include <cairo.h>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf/model.hpp"

namespace doc_export::pdf_layout {

// The longest side a picture keeps once decoded (300 dpi across a Letter or A4 page), and the
// pixels one document may hold decoded at once.
constexpr int kMaxImageSide = 2550;
constexpr size_t kMaxDecodedBytes = size_t{256} << 20;

struct SurfaceUnref {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceUnref>;

// A PNG whose compressed rows a PDF reader inflates as they are (8-bit grey or RGB, no alpha,
// not interlaced): its IDAT chunks joined.
struct FlatePicture {
    std::string data;
    int width = 0, height = 0, colors = 0;
};

// A picture decoded into a surface, or why it wasn't. With `flate`, the surface holds no
// pixels: it stands in for the picture until the PDF is spliced.
struct Decoded {
    SurfacePtr surface;
    size_t bytes = 0;  // its pixels
    std::string warning;
    std::shared_ptr<const FlatePicture> flate;
};

// `keep_deflated`: a plain PNG is checked and kept deflated instead of decoded into the surface.
Decoded decode_image(const std::string& bytes, const std::string& name, bool keep_deflated);

// The name shown in warnings: the part's file name.
std::string image_name(const Image& img);

// Every picture of the blocks, each once, in document order.
void collect_images(const std::vector<Block>& bs, std::vector<const Image*>& out,
                    std::unordered_set<const std::string*>& seen);

// Pictures kept deflated, each drawn by Cairo as a stand-in JPEG that names it; the finished PDF's
// stand-ins are then replaced by the pictures' own data.
class Splicer {
public:
    Splicer();
    // Marks `surface` as the stand-in for `picture`.
    void attach(cairo_surface_t* surface, std::shared_ptr<const FlatePicture> picture);
    bool empty() const { return pictures_.empty(); }
    // Replaces the stand-ins in Cairo's `pdf` and rewrites its cross-reference table; false (and
    // `pdf` untouched) when the file is not laid out as expected.
    bool splice(std::string& pdf) const;

private:
    std::string tag_;  // unique to this document, so that no text of it can pose as a stand-in
    std::vector<std::shared_ptr<const FlatePicture>> pictures_;
    std::vector<std::string> stand_ins_;
};

}  // namespace doc_export::pdf_layout
