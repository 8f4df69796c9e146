// Office packages in and out of ZIP archives, with the fixed dates and attributes that make
// the same parts give the same bytes.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "doc_export/office.hpp"
#include "office/package.hpp"

namespace doc_export {
namespace {

std::string zip_message(zip_error_t* e) { return zip_error_strerror(e); }

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Pictures are compressed already: deflating them again costs time and gains nothing.
bool compressed_already(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// A ZIP entry's data already deflated: libzip copies it as it is when told its method, sizes
// and CRC, which only a source of our own can report.
struct Precompressed {
    Bytes data;
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
    zip_uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t precompressed_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* p = static_cast<Precompressed*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            p->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min<zip_uint64_t>(len, p->data.size() - p->offset);
            std::memcpy(data, p->data.data() + p->offset, n);
            p->offset += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &p->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = p->size;
            st->comp_size = p->data.size();
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = p->crc;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&p->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&p->error);
            delete p;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The entry as its ready blocks and the rest deflated here, or nullopt when it doesn't start
// with a ready head.
Result<std::optional<Precompressed>> from_ready(const Entry& e, int level, std::span<const detail::ReadyPart> ready) {
    for (const auto& r : ready) {
        if (r.name != e.name || !std::string_view(e.bytes).starts_with(r.head)) continue;
        const std::string_view rest = std::string_view(e.bytes).substr(r.head.size());
        auto tail = detail::deflate_raw(rest, level, true);
        if (!tail) return std::unexpected(tail.error());
        Precompressed p;
        p.data.reserve(r.deflated.size() + tail->size());
        p.data.append(r.deflated).append(*tail);
        p.size = e.bytes.size();
        const auto rest_crc = crc32_z(0, reinterpret_cast<const Bytef*>(rest.data()), rest.size());
        p.crc = static_cast<zip_uint32_t>(crc32_combine(r.crc, rest_crc, static_cast<z_off_t>(rest.size())));
        return p;
    }
    return std::nullopt;
}

}  // namespace

Result<Bytes> detail::deflate_raw(std::string_view text, int level, bool last) {
    z_stream z{};
    // Negative window bits: raw blocks, as a ZIP entry holds them.
    if (deflateInit2(&z, level > 0 ? level : Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::unexpected(std::string("the compressor can't start"));
    Bytes out(deflateBound(&z, text.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(z.total_out);
    deflateEnd(&z);
    if (!ok) return std::unexpected(std::string("compressing a part failed"));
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

Result<Bytes> detail::zip_entries(const Entries& entries, int level, std::span<const detail::ReadyPart> ready) {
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
            auto pre = from_ready(e, level, ready);
            if (!pre) return fail(pre.error());
            zip_source_t* s = nullptr;
            if (*pre) {
                auto* p = new Precompressed(std::move(**pre));
                zip_error_init(&p->error);
                s = zip_source_function(za, precompressed_source, p);
                if (!s) {
                    zip_error_fini(&p->error);
                    delete p;
                }
            } else {
                s = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
            }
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

}  // namespace doc_export
