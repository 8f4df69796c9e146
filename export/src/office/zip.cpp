// Office packages in and out of ZIP archives, with the fixed dates and attributes that make
// the same parts give the same bytes.
#include <zip.h>

#include <cctype>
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

}  // namespace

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

}  // namespace doc_export
