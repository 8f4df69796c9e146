// The vault's own images, their pixel sizes and the names given to saved photos.
#include "vault_mcp/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_core/ids.hpp"

namespace vault_mcp::images {

namespace fs = std::filesystem;

namespace {

// These readers do no bounds checks: the caller must know that every byte from i on is inside b.
// The casts through unsigned char matter where char is signed, since 0xFF would otherwise widen to
// a negative number. The bytes 01 2C read as 300 here, and 2C 01 read as 300 in le16.
std::uint32_t be16(std::string_view b, std::size_t i) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 8) | static_cast<unsigned char>(b[i + 1]);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
    return static_cast<unsigned char>(b[i]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t i) {
    return le16(b, i) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16);
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return le24(b, i) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24);
}
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
unsigned char at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A zero side means the header holds no usable size, so the pair counts as unknown.
std::optional<Dimensions> both(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return Dimensions{w, h};
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Walks the marker segments from just after the two-byte start marker until a frame header gives
// the size. A segment's length counts its own two bytes but not the marker: with the marker code
// at p = 3 and a length of 16, the next segment starts at 3 + 1 + 16 = 20.
std::optional<Dimensions> jpeg_dimensions(std::string_view b) {
    const std::size_t n = b.size();
    std::size_t pos = 2;
    while (pos + 9 < n) {
        if (at(b, pos) != 0xFF) {
            ++pos;
            continue;
        }
        std::size_t p = pos + 1;
        while (p < n && at(b, p) == 0xFF) ++p;  // fill bytes
        if (p >= n) return std::nullopt;
        const unsigned m = at(b, p);
        // Compressed data follows a scan start, so no segment can be stepped over beyond it; the
        // frame header has to come earlier.
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end of image, start of scan
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {      // markers without a length
            pos = p + 1;
            continue;
        }
        if (n < p + 3) return std::nullopt;
        const std::uint32_t len = be16(b, p + 1);
        if (len < 2) return std::nullopt;
        const std::size_t next = p + 1 + len;
        // A segment that runs past the buffer ends the search. A file read by
        // read_image_dimensions is cut at 64 KiB, so large metadata ahead of the frame header
        // leaves the size unknown. This check also makes the frame reads below safe from overrun:
        // len > 6 puts p + 7 inside b.
        if (next > n) return std::nullopt;
        // Baseline, extended and progressive frames; lossless and arithmetic ones are not sized.
        if ((m == 0xC0 || m == 0xC1 || m == 0xC2) && len > 6) return both(be16(b, p + 6), be16(b, p + 4));
        pos = next;
    }
    return std::nullopt;
}

bool ext_is_image(std::string_view given) {
    const std::string ext = common::text::ascii_lower(given);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" || ext == "svg";
}

// Compares whole path components, so "/vault2/a" is not under "/vault" although the text starts
// the same. The root itself counts as under it. Both paths should be canonical, since ".." and
// links are not resolved here.
bool lies_under(const fs::path& p, const fs::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a root written with a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

}  // namespace

std::string orientation(std::optional<Dimensions> d) {
    if (!d || d->width == 0 || d->height == 0) return "unknown";
    // Widened to 64 bits so that the products below cannot overflow. A side must be more than a
    // tenth longer than the other to count: 1100 by 1000 is square (11000 is not below 11000), and
    // 1101 by 1000 is landscape.
    const std::uint64_t w = d->width, h = d->height;
    if (h * 11 < w * 10) return "landscape";
    if (w * 11 < h * 10) return "portrait";
    return "square";
}

namespace {

// The fields an image in the vault and a fetched one share, in their order.
template <class Image>
common::ojson image_json(const Image& image) {
    common::ojson j = common::ojson::object();
    j["path"] = image.path;
    j["artifact_src"] = image.artifact_src;
    // An unknown size is written as null, so the key is there either way.
    j["width"] = image.width ? common::ojson(*image.width) : common::ojson(nullptr);
    j["height"] = image.height ? common::ojson(*image.height) : common::ojson(nullptr);
    j["orientation"] = image.orientation;
    j["bytes"] = image.bytes;
    return j;
}

}  // namespace

common::ojson to_json(const VaultImage& image) { return image_json(image); }

common::json to_json(const StockPhoto& photo) {
    return common::json{{"id", photo.id},
                        {"tags", photo.tags},
                        {"image_type", photo.image_type},
                        {"width", photo.width},
                        {"height", photo.height},
                        {"orientation", photo.orientation},
                        {"photographer", photo.photographer},
                        {"page_url", photo.page_url ? common::json(*photo.page_url) : common::json(nullptr)},
                        {"download_url", photo.download_url},
                        {"attribution", photo.attribution}};
}

common::ojson to_json(const FetchedImage& image) {
    common::ojson j = image_json(image);
    j["attribution"] = image.attribution;
    return j;
}

// A root that cannot be resolved gives an empty list, not an error. The canonical form is needed
// because collect_images compares resolved file paths against it. Sorting by path makes the result
// independent of the order in which the file system hands out entries.
std::vector<VaultImage> list_vault_images(const fs::path& root) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return {};
    std::vector<VaultImage> out;
    collect_images(canonical, canonical / "attachments", "attachments", 0, out);
    collect_images(canonical, canonical / "brand", "brand", 0, out);
    std::stable_sort(out.begin(), out.end(), [](const VaultImage& a, const VaultImage& b) { return a.path < b.path; });
    return out;
}

void collect_images(const fs::path& canonical_root, const fs::path& folder, const std::string& rel, int depth,
                    std::vector<VaultImage>& out) {
    // The top folder has depth 0, so files in attachments/a/b/c are listed and those in
    // attachments/a/b/c/d are not.
    if (depth > 3) return;
    struct stat st {};
    // lstat does not follow links, so a top folder that is a link is skipped, as is a missing one.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        // A failed step ends this folder's walk but keeps the images already found.
        if (ec) break;
        const std::string name = it->path().filename().string();
        // Hidden entries are passed over, and so are names that are not valid UTF-8, since the
        // path later goes into JSON text.
        if (name.empty() || name[0] == '.' || !common::utf8::valid(name)) continue;
        const fs::path entry = it->path();
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        const std::string entry_rel = rel + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            collect_images(canonical_root, entry, entry_rel, depth + 1, out);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        // The last dot counts and case does not: "photo.old.PNG" is taken as png.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || !ext_is_image(std::string_view(name).substr(dot + 1))) continue;
        std::error_code cec;
        // The lstat checks hold for one moment only. The path is resolved once more so that a
        // folder replaced by a link out of the vault does not get its files listed.
        const fs::path real = fs::canonical(entry, cec);
        if (cec || !lies_under(real, canonical_root)) continue;
        VaultImage image;
        image.path = entry_rel;
        // Relative to a folder directly below the vault's root, from where "../attachments/a.png"
        // leads to the image.
        image.artifact_src = "../" + entry_rel;
        image.bytes = static_cast<std::uint64_t>(st.st_size);
        const std::string ext = common::text::ascii_lower(std::string_view(name).substr(dot + 1));
        // An SVG is not opened; its width and height stay unset.
        if (ext == "svg") {
            image.orientation = "vector";
        } else {
            const auto d = read_image_dimensions(real);
            if (d) image.width = d->width, image.height = d->height;
            image.orientation = orientation(d);
        }
        out.push_back(std::move(image));
    }
}

// Reads at most the first 64 KiB in a single read, retried only when a signal interrupts it. That
// covers the fixed header positions of PNG, GIF and WebP; a JPEG may keep its size further in. An
// unreadable, empty or unrecognised file gives nothing.
std::optional<Dimensions> read_image_dimensions(const fs::path& path) {
    // Non-blocking so that a special file put in the file's place cannot hold the walk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string buf(65536, '\0');
    ssize_t n;
    do n = ::read(fd, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return dimensions_from_bytes(buf);
}

// Goes by the leading bytes and ignores any file name. Each branch checks the length first, since
// the readers do not.
std::optional<Dimensions> dimensions_from_bytes(std::string_view b) {
    const std::size_t n = b.size();
    if (n < 4) return std::nullopt;
    // The signature's 8 bytes, a chunk length and the chunk's name come first, which puts the
    // width at 16 and the height at 20.
    if (n >= 24 && b.starts_with(kPngSignature)) return both(be32(b, 16), be32(b, 20));
    if (n >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return both(le16(b, 6), le16(b, 8));
    if (n >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
        const std::string_view tag = b.substr(12, 4);
        // The extended format stores each side minus one in 24 bits, so a stored 799 means 800 and
        // zero cannot occur.
        if (tag == "VP8X") return Dimensions{1 + le24(b, 24), 1 + le24(b, 27)};
        if (tag == "VP8L" && at(b, 20) == 0x2F) {
            // Lossless WebP packs both sides, each minus one, into 14 bits apiece: 799 | (599 <<
            // 14) unpacks to 800 by 600.
            const std::uint32_t v = le32(b, 21);
            return Dimensions{1 + (v & 0x3FFF), 1 + ((v >> 14) & 0x3FFF)};
        }
        // The three bytes are the start code of a key frame. The top two bits of each side are a
        // scaling hint, which the mask removes.
        if (tag == "VP8 " && at(b, 23) == 0x9D && at(b, 24) == 0x01 && at(b, 25) == 0x2A)
            return both(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    if (n >= 12 && at(b, 0) == 0xFF && at(b, 1) == 0xD8) return jpeg_dimensions(b);
    return std::nullopt;
}

// Makes a file stem of lower-case ASCII letters, digits and single hyphens, at most 48 characters
// long. "photos/Sunny Day.jpg" becomes "sunny-day". Folders are dropped, and so is everything from
// the first dot on, so ".." leaves nothing and ends as "photo". No result can hold a separator or
// a dot.
std::string slugify_name(std::string_view text) {
    if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    if (auto back = text.rfind('\\'); back != std::string_view::npos) text.remove_prefix(back + 1);
    if (auto dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
    std::string out;
    // Byte by byte: every byte of a non-ASCII character is a separator, and separators collapse.
    for (unsigned char c : text) {
        if (out.size() >= 48) break;
        if (ascii_alnum(c))
            out.push_back(common::text::ascii_lower(static_cast<char>(c)));
        else if (!out.empty() && out.back() != '-')
            out.push_back('-');
    }
    const auto first = out.find_first_not_of('-');
    // Nothing usable was left, for instance from an empty name or one without ASCII letters or
    // digits.
    if (first == std::string::npos) return "photo";
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    return out;
}

// Tries "sunset.jpg", then "sunset-2.jpg" up to "sunset-999.jpg", and then falls back to a new id
// without looking it up. The name is not reserved, so whoever creates the file must do so
// exclusively and ask again if it was taken meanwhile.
std::string next_free_name(const fs::path& folder, std::string_view stem, std::string_view extension) {
    auto taken = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(folder / name, ec);  // a lookup that fails counts as free
    };
    const std::string ext(extension);
    std::string name = std::string(stem) + "." + ext;
    if (!taken(name)) return name;
    for (int n = 2; n <= 999; ++n) {
        name = std::string(stem) + "-" + std::to_string(n) + "." + ext;
        if (!taken(name)) return name;
    }
    return std::string(stem) + "-" + vault_core::ids::new_id() + "." + ext;
}

// Keeps the characters that URLs leave unreserved and writes any other byte as two hex digits: "a
// b&c" becomes "a%20b%26c". Quotes, backslashes and line breaks are encoded too, which
// search_pixabay relies on when it puts the result inside a quoted curl setting.
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace vault_mcp::images
