#include "doc_export/office.hpp"

#include <zip.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <memory>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "office/package.hpp"

namespace doc_export {

namespace detail {

namespace {

// Length of the Unicode white-space character starting at text[i], or 0.
std::size_t space_at(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    unsigned char c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < t.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (i + 2 >= t.size()) return 0;
    unsigned c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the Unicode white-space character ending right before text[end], or 0.
std::size_t space_before(std::string_view t, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(t, end - len) == len) return len;
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto n = space_at(text, start);
        if (n == 0) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        auto n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

}  // namespace detail

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string zip_message(zip_error_t* e) { return zip_error_strerror(e); }

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// The value that `replace_after` would replace, or nullopt when anchor, prefix or closing
// quote is missing.
std::optional<std::string> read_after(std::string_view text, std::string_view anchor, std::string_view prefix) {
    auto a = text.find(anchor);
    if (a == std::string_view::npos) return std::nullopt;
    auto p = text.find(prefix, a);
    if (p == std::string_view::npos) return std::nullopt;
    auto start = p + prefix.size();
    auto q = text.find('"', start);
    if (q == std::string_view::npos || q == start) return std::nullopt;
    return std::string(text.substr(start, q - start));
}

struct ThemeSlot {
    std::string_view anchor;
    std::string_view prefix;
};
constexpr ThemeSlot kAccent1{"<a:accent1>", "<a:srgbClr val=\""};
constexpr ThemeSlot kAccent2{"<a:accent2>", "<a:srgbClr val=\""};
constexpr ThemeSlot kMajor{"<a:majorFont>", "<a:latin typeface=\""};
constexpr ThemeSlot kMinor{"<a:minorFont>", "<a:latin typeface=\""};


}  // namespace

std::optional<std::string> Brand::color(std::string_view text) {
    auto t = detail::trim_unicode(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    std::string out;
    for (char c : t) {
        if (!is_hex(c)) return std::nullopt;
        out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

std::string xml_clean(std::string_view text) {
    std::string valid = common::utf8::lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string xml_escape(std::string_view raw) {
    const std::string text = xml_clean(raw);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

Result<Entries> unzip(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // libzip takes zero bytes for an empty archive; no Office file is empty.
    if (bytes.empty()) zip_error_set(&err, ZIP_ER_NOZIP, 0);
    zip_source_t* src = bytes.empty() ? nullptr : zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        std::string m = "not an Office file: " + zip_message(&err);
        zip_error_fini(&err);
        return std::unexpected(m);
    }
    ZipPtr za(zip_open_from_source(src, ZIP_RDONLY, &err));
    if (!za) {
        zip_source_free(src);
        std::string m = "not an Office file: " + zip_message(&err);
        zip_error_fini(&err);
        return std::unexpected(m);
    }
    zip_error_fini(&err);

    Entries out;
    auto count = zip_get_num_entries(za.get(), 0);
    out.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        auto idx = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(za.get(), idx, ZIP_FL_ENC_RAW);
        if (!name) return std::unexpected(std::string(zip_strerror(za.get())));
        Entry e{name, {}};
        zip_file_t* f = zip_fopen_index(za.get(), idx, 0);
        if (!f) return std::unexpected(std::string(zip_strerror(za.get())));
        zip_stat_t st;
        // The stated size is only a hint: a damaged archive may lie about it.
        if (zip_stat_index(za.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size < (1u << 26))
            e.bytes.reserve(st.size);
        char buf[65536];
        for (;;) {
            auto n = zip_fread(f, buf, sizeof buf);
            if (n < 0) {
                std::string m = zip_file_strerror(f);
                zip_fclose(f);
                return std::unexpected(m);
            }
            if (n == 0) break;
            e.bytes.append(buf, static_cast<std::size_t>(n));
        }
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    return out;
}

Result<Bytes> rezip(const Entries& entries) { return detail::zip_entries(entries, 0); }

namespace {

// Pictures are compressed already: deflating them again costs time and gains nothing.
bool compressed_already(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

}  // namespace

Result<Bytes> detail::zip_entries(const Entries& entries, int level) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) {
        std::string m = zip_message(&err);
        zip_error_fini(&err);
        return std::unexpected(m);
    }
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(src);
        std::string m = zip_message(&err);
        zip_error_fini(&err);
        return std::unexpected(m);
    }
    zip_error_fini(&err);
    zip_source_keep(src);  // read the archive back out of it after zip_close
    auto fail = [&](std::string m) -> Result<Bytes> {
        zip_discard(za);
        zip_source_free(src);
        return std::unexpected(std::move(m));
    };

    // libzip turns the time into a DOS date through the local time zone.
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    const std::time_t epoch1980 = std::mktime(&tm);

    for (const auto& e : entries) {
        zip_int64_t idx;
        bool dir = !e.name.empty() && e.name.back() == '/' && e.bytes.empty();
        if (dir) {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_GUESS);
        } else {
            zip_source_t* s = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
            if (!s) return fail(zip_strerror(za));
            idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_GUESS);
            if (idx < 0) zip_source_free(s);
        }
        if (idx < 0) return fail(zip_strerror(za));
        auto u = static_cast<zip_uint64_t>(idx);
        const bool store = level > 0 && compressed_already(e.name);
        if ((!dir && zip_set_file_compression(za, u, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                              store ? 0 : static_cast<zip_uint32_t>(level)) < 0) ||
            zip_file_set_mtime(za, u, epoch1980, 0) < 0 ||
            zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_DOS, 0) < 0)
            return fail(zip_strerror(za));
    }
    if (zip_close(za) < 0) return fail(zip_strerror(za));

    Bytes out;
    zip_stat_t st;
    if (zip_source_stat(src, &st) < 0 || zip_source_open(src) < 0) {
        std::string m = zip_error_strerror(zip_source_error(src));
        zip_source_free(src);
        return std::unexpected(m);
    }
    out.resize(st.size);
    auto n = zip_source_read(src, out.data(), st.size);
    zip_source_close(src);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        std::string m = zip_error_strerror(zip_source_error(src));
        zip_source_free(src);
        return std::unexpected(m);
    }
    zip_source_free(src);
    return out;
}

Result<void> refuse_macros(const Entries& entries) {
    for (const auto& e : entries)
        if (common::text::ascii_lower(e.name).find("vbaproject") != std::string::npos)
            return std::unexpected(std::string("the template has macros; save it as .dotx or .potx without them"));
    return {};
}

std::string rel_target_path(std::string_view base, std::string_view target) {
    std::vector<std::string_view> segs;
    auto split = [](std::string_view s, auto&& f) {
        std::size_t start = 0;
        while (start <= s.size()) {
            auto slash = s.find('/', start);
            if (slash == std::string_view::npos) slash = s.size();
            f(s.substr(start, slash - start));
            start = slash + 1;
        }
    };
    split(base, [&](std::string_view seg) {
        if (!seg.empty()) segs.push_back(seg);
    });
    split(target, [&](std::string_view seg) {
        if (seg.empty() || seg == ".") return;
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
            return;
        }
        segs.push_back(seg);
    });
    std::string out;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i) out += '/';
        out += segs[i];
    }
    return out;
}

std::optional<PngSize> png_size(std::string_view bytes) {
    static constexpr unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() < 24) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(bytes[i]) != sig[i]) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    auto w = be32(16), h = be32(20);
    if (w == 0 || h == 0) return std::nullopt;
    return PngSize{static_cast<double>(w), static_cast<double>(h)};
}

std::string replace_after(std::string_view text, std::string_view anchor, std::string_view prefix,
                          std::string_view value) {
    auto a = text.find(anchor);
    if (a == std::string_view::npos) return std::string(text);
    auto p = text.find(prefix, a);
    if (p == std::string_view::npos) return std::string(text);
    auto start = p + prefix.size();
    auto q = text.find('"', start);
    std::string out;
    out.reserve(text.size() + value.size());
    out.append(text.substr(0, start));
    out.append(value);
    out.append(text.substr(q == std::string_view::npos ? start : q));
    return out;
}

std::string rebrand_theme(std::string_view theme, const Brand& brand) {
    std::string out(theme);
    auto apply = [&](const std::optional<std::string>& v, const ThemeSlot& slot) {
        if (v) out = replace_after(out, slot.anchor, slot.prefix, xml_escape(*v));
    };
    apply(brand.accent1, kAccent1);
    apply(brand.accent2, kAccent2);
    apply(brand.heading_font, kMajor);
    apply(brand.body_font, kMinor);
    return out;
}

Result<Brand> brand_of(std::string_view template_bytes) {
    auto entries = unzip(template_bytes);
    if (!entries) return std::unexpected(entries.error());

    std::string theme;
    for (const auto& e : *entries)
        if (e.name.ends_with("/theme/theme1.xml")) {
            theme = common::utf8::lossy(e.bytes);
            break;
        }

    Brand b;
    if (auto v = read_after(theme, kAccent1.anchor, kAccent1.prefix)) b.accent1 = Brand::color(*v);
    if (auto v = read_after(theme, kAccent2.anchor, kAccent2.prefix)) b.accent2 = Brand::color(*v);
    b.heading_font = read_after(theme, kMajor.anchor, kMajor.prefix);
    b.body_font = read_after(theme, kMinor.anchor, kMinor.prefix);

    for (const auto& e : *entries) {
        if (!e.name.starts_with("ppt/slideMasters/_rels/") && !e.name.starts_with("word/_rels/header")) continue;
        auto base = std::string_view(e.name).substr(0, e.name.find("/_rels/"));
        std::string rels = common::utf8::lossy(e.bytes);
        static constexpr std::string_view kTarget = "Target=\"";
        std::size_t pos = rels.find(kTarget);
        while (pos != std::string::npos) {
            auto start = pos + kTarget.size();
            auto next = rels.find(kTarget, start);
            auto piece = std::string_view(rels).substr(start, (next == std::string::npos ? rels.size() : next) - start);
            auto target = piece.substr(0, piece.find('"'));
            if (common::text::ascii_lower(target).ends_with(".png")) {
                auto path = rel_target_path(base, target);
                for (const auto& cand : *entries)
                    if (cand.name == path) {
                        b.logo = cand.bytes;
                        return b;
                    }
            }
            pos = next;
        }
    }
    return b;
}

}  // namespace doc_export
