#include "pdf/pictures.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_resize.h>

namespace doc_export::pdf_layout {

namespace {

uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// The PNG's deflated rows when a PDF reader can take them as they are: 8 bits per sample, grey or
// RGB without a transparent colour, not interlaced. Anything else is decoded as before.
std::shared_ptr<FlatePicture> plain_png(std::string_view b) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (b.size() < 8 + 25 || b.substr(0, 8) != kSignature) return nullptr;
    auto pic = std::make_shared<FlatePicture>();
    bool header = false, in_data = false, data_done = false;
    for (size_t at = 8;;) {
        if (b.size() - at < 12) return nullptr;
        const uint32_t len = be32(b, at);
        const std::string_view type = b.substr(at + 4, 4);
        if (len > b.size() - at - 12) return nullptr;
        const std::string_view data = b.substr(at + 8, len);
        if (!header) {
            // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
            if (type != "IHDR" || len != 13) return nullptr;
            const uint32_t w = be32(data, 0), h = be32(data, 4);
            const int depth = data[8], colour = data[9];
            if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) return nullptr;
            if (depth != 8 || (colour != 0 && colour != 2) || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return nullptr;
            pic->width = static_cast<int>(w);
            pic->height = static_cast<int>(h);
            pic->colors = colour == 2 ? 3 : 1;
            header = true;
        } else if (type == "IDAT") {
            if (data_done) return nullptr;
            in_data = true;
            pic->data.append(data);
        } else if (type == "tRNS") {
            return nullptr;  // a transparent colour needs a mask
        } else if (type == "IEND") {
            break;
        } else if (in_data) {
            data_done = true;
        }
        at += 12 + len;
    }
    if (pic->data.empty()) return nullptr;
    return pic;
}

}  // namespace

Decoded decode_image(const std::string& bytes, const std::string& name, bool keep_deflated) {
    Decoded out;
    int w = 0, h = 0, n = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int size = static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
    const std::string too_large = "The image " + name + " is too large to draw, so it was left out.";
    // Decoded pixels take four bytes each: a picture beyond 50 megapixels is not decoded.
    if (stbi_info_from_memory(data, size, &w, &h, &n) && static_cast<double>(w) * h > 50e6) {
        out.warning = too_large;
        return out;
    }
    if (auto pic = keep_deflated ? plain_png(bytes) : nullptr) {
        // Decoded once to check it, as a picture that does not decode is left out; the pixels
        // themselves are not kept.
        unsigned char* px = stbi_load_from_memory(data, size, &w, &h, &n, 0);
        if (px) {
            stbi_image_free(px);
            if (w == pic->width && h == pic->height) {
                out.bytes = static_cast<size_t>(w) * h * 4;
                if (out.bytes > kMaxDecodedBytes) {
                    out.warning = too_large;
                    return out;
                }
                // Opaque, so that Cairo draws it as a plain image; its pixels are never read.
                SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
                if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
                    out.warning = too_large;
                    return out;
                }
                out.surface = std::move(surface);
                out.flate = std::move(pic);
                return out;
            }
        }
    }
    unsigned char* px = stbi_load_from_memory(data, size, &w, &h, &n, 4);
    if (!px) {
        out.warning = "The image " + name + " is in a format the PDF layout cannot draw, so it was left out.";
        return out;
    }
    std::unique_ptr<unsigned char, void (*)(void*)> decoded(px, stbi_image_free);
    // A page shows no more than a few thousand pixels across: larger pictures are scaled
    // down as they are decoded, so a document's pictures stay within a bounded memory.
    const double scale = std::min(1.0, static_cast<double>(kMaxImageSide) / std::max(w, h));
    std::vector<unsigned char> scaled;
    if (scale < 1.0) {
        const int sw = std::max(1, static_cast<int>(w * scale)), sh = std::max(1, static_cast<int>(h * scale));
        scaled.resize(static_cast<size_t>(sw) * sh * 4);
        if (!stbir_resize_uint8(px, w, h, 0, scaled.data(), sw, sh, 0, 4)) scaled.clear();
        decoded.reset();
        if (scaled.empty()) {
            out.warning = too_large;
            return out;
        }
        px = scaled.data();
        w = sw;
        h = sh;
    }
    out.bytes = static_cast<size_t>(w) * h * 4;
    if (out.bytes > kMaxDecodedBytes) {
        out.warning = too_large;
        return out;
    }
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        out.warning = too_large;
        return out;
    }
    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
            const uint32_t a = p[3];
            const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    // A JPEG goes into the PDF as it is instead of as decoded pixels.
    if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8) {
        auto* copy = new std::string(bytes);
        cairo_surface_set_mime_data(
            surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
            [](void* p) { delete static_cast<std::string*>(p); }, copy);
    }
    out.surface = std::move(surface);
    return out;
}

std::string image_name(const Image& img) {
    const auto slash = img.name.rfind('/');
    return img.name.substr(slash == std::string::npos ? 0 : slash + 1);
}

void collect_images(const std::vector<Block>& bs, std::vector<const Image*>& out,
                    std::unordered_set<const std::string*>& seen) {
    for (const auto& b : bs) {
        if (const auto* p = std::get_if<Paragraph>(&b.v)) {
            for (const auto& in : p->inlines)
                if (in.kind == Inline::Kind::Image && in.image.bytes && seen.insert(in.image.bytes.get()).second)
                    out.push_back(&in.image);
        } else if (const auto* t = std::get_if<Table>(&b.v)) {
            for (const auto& r : t->rows)
                for (const auto& c : r.cells) collect_images(c.blocks, out, seen);
        }
    }
}

namespace {

// Where the stand-in's comment text starts: after the start-of-image marker and the comment's
// marker and length.
constexpr size_t kTagAt = 6;

// A JPEG header Cairo accepts as the picture (its size and colours) with `tag` in a comment, and
// no image data: Cairo copies it into the PDF as it is.
std::string stand_in(const std::string& tag, int width, int height, int colors) {
    std::string j("\xFF\xD8\xFF\xFE", 4);
    const size_t len = tag.size() + 2;
    j += static_cast<char>(len >> 8);
    j += static_cast<char>(len & 0xFF);
    j += tag;
    j += "\xFF\xC0";
    const int sof = 8 + 3 * colors;
    for (int v : {sof >> 8, sof & 0xFF, 8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, colors})
        j += static_cast<char>(v);
    for (int c = 1; c <= colors; ++c)
        for (int v : {c, 0x11, 0}) j += static_cast<char>(v);
    j += "\xFF\xD9";
    return j;
}

bool read_number(std::string_view s, size_t& at, size_t& value) {
    const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), value);
    if (ec != std::errc() || end == s.data() + at) return false;
    at = static_cast<size_t>(end - s.data());
    return true;
}

bool has(std::string_view s, size_t at, std::string_view what) {
    return at <= s.size() && s.substr(at).starts_with(what);
}

}  // namespace

Splicer::Splicer() {
    std::random_device rd;
    tag_ = fmt::format("picture-{:08x}{:08x}-", rd(), rd());
}

void Splicer::attach(cairo_surface_t* surface, std::shared_ptr<const FlatePicture> picture) {
    const std::string tag = tag_ + std::to_string(pictures_.size()) + ".";
    auto* copy = new std::string(stand_in(tag, picture->width, picture->height, picture->colors));
    stand_ins_.push_back(*copy);
    pictures_.push_back(std::move(picture));
    cairo_surface_set_mime_data(
        surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
        [](void* p) { delete static_cast<std::string*>(p); }, copy);
}

bool Splicer::splice(std::string& pdf) const {
    // Cairo writes an image stream as
    //   N 0 obj\n<< /Length L 0 R\n ... /Filter /DCTDecode\n>>\nstream\nDATA\nendstream\nendobj\n
    //   L 0 obj\n   LENGTH\nendobj\n
    // and one cross-reference table at the end.
    struct Edit {
        size_t at, len;
        std::string text;
    };
    std::vector<Edit> edits;
    const std::string_view s(pdf);
    static constexpr std::string_view kOpen = ">>\nstream\n", kClose = "\nendstream\nendobj\n",
                                      kFilter = "   /Filter /DCTDecode\n", kLength = "<< /Length ";
    for (size_t m = s.find(tag_); m != std::string_view::npos; m = s.find(tag_, m + 1)) {
        size_t at = m + tag_.size(), index = 0;
        if (!read_number(s, at, index) || !has(s, at, ".") || index >= pictures_.size() || m < kTagAt) return false;
        const std::string& stand = stand_ins_[index];
        const FlatePicture& pic = *pictures_[index];
        const size_t data = m - kTagAt, data_end = data + stand.size();
        if (!has(s, data, stand) || data < kOpen.size() || !has(s, data - kOpen.size(), kOpen) ||
            !has(s, data_end, kClose))
            return false;
        const size_t obj = s.rfind(" 0 obj\n", data);
        if (obj == std::string_view::npos) return false;
        const size_t dict = obj + 7;
        const size_t filter = s.find(kFilter, dict);
        if (!has(s, dict, kLength) || filter == std::string_view::npos || filter > data) return false;
        size_t length_obj = 0;
        at = dict + kLength.size();
        if (!read_number(s, at, length_obj) || !has(s, at, " 0 R\n")) return false;
        // The length object follows the stream.
        at = data_end + kClose.size();
        const std::string length_head = std::to_string(length_obj) + " 0 obj\n   ";
        size_t old_length = 0;
        if (!has(s, at, length_head)) return false;
        at += length_head.size();
        const size_t length_at = at;
        if (!read_number(s, at, old_length) || old_length != stand.size() || !has(s, at, "\nendobj\n")) return false;
        edits.push_back({filter, kFilter.size(),
                         fmt::format("   /Filter /FlateDecode\n   /DecodeParms << /Predictor 15 /Colors {} "
                                     "/BitsPerComponent 8 /Columns {} >>\n",
                                     pic.colors, pic.width)});
        edits.push_back({data, stand.size(), pic.data});
        edits.push_back({length_at, at - length_at, std::to_string(pic.data.size())});
    }
    if (edits.empty()) return true;

    // The cross-reference table: "xref\n0 COUNT\n", then COUNT entries of 20 bytes.
    const size_t start = s.rfind("startxref\n");
    size_t at = start == std::string_view::npos ? s.size() : start + 10, xref = 0, first = 0, count = 0;
    if (!read_number(s, at, xref) || xref >= start || !has(s, xref, "xref\n")) return false;
    const size_t tail = at;
    at = xref + 5;
    if (!read_number(s, at, first) || first != 0 || !has(s, at, " ") || !read_number(s, ++at, count) ||
        !has(s, at, "\n"))
        return false;
    const size_t entries = at + 1;
    if (count > (start - entries) / 20) return false;
    std::vector<size_t> offsets(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view e = s.substr(entries + i * 20, 20);
        size_t p = 0;
        if (!read_number(e, p, offsets[i]) || p != 10 || (e.substr(17) != "n \n" && e.substr(17) != "f \n") ||
            (e[17] == 'n' && offsets[i] >= xref))
            return false;
        if (e[17] == 'f') offsets[i] = SIZE_MAX;
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    for (size_t i = 1; i < edits.size(); ++i)
        if (edits[i].at < edits[i - 1].at + edits[i - 1].len) return false;
    // How far the edits before `offset` move it.
    auto moved = [&](size_t offset) {
        long long delta = 0;
        for (const auto& e : edits) {
            if (e.at >= offset) break;
            delta += static_cast<long long>(e.text.size()) - static_cast<long long>(e.len);
        }
        return static_cast<size_t>(static_cast<long long>(offset) + delta);
    };

    std::string out;
    size_t grow = 0;
    for (const auto& e : edits) grow += e.text.size();
    out.reserve(pdf.size() + grow);
    size_t from = 0;
    for (const auto& e : edits) {
        out.append(s.substr(from, e.at - from));
        out += e.text;
        from = e.at + e.len;
    }
    // Everything from the table on is written anew.
    out.append(s.substr(from, entries - from));
    for (size_t i = 0; i < count; ++i) {
        if (offsets[i] == SIZE_MAX)
            out.append(s.substr(entries + i * 20, 20));
        else
            out += fmt::format("{:010}", moved(offsets[i])) + std::string(s.substr(entries + i * 20 + 10, 10));
    }
    const size_t trailer = entries + count * 20;
    out.append(s.substr(trailer, start - trailer));
    out += fmt::format("startxref\n{}", moved(xref));
    out.append(s.substr(tail));
    pdf = std::move(out);
    return true;
}

}  // namespace doc_export::pdf_layout
