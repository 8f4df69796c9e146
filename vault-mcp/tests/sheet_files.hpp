/*
 * Builds spreadsheet files for the tests in three ways. write_grid_xlsx has libxlsxwriter make a
 * whole file; xlsx_parts and ods_content return XML that a caller hands to write_package to be
 * zipped; biff_workbook lays out a binary workbook byte by byte and returns it as a string. XML
 * fragments are pasted in as given, with nothing escaped, so callers can pass any markup they
 * like.
 */
#pragma once
// Workbooks made by the tests: by libxlsxwriter, and as packages of hand-written parts.
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A zip package of the given parts; true when it was written.
inline bool write_package(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, text] : parts) {
        // The last argument 0 leaves the bytes owned by `parts`. libzip reads them only when
        // zip_close writes the archive, so the map must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source only when it succeeds, so a refused one is freed
            // here; zip_discard then drops the archive without writing it.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

inline const std::string kRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The parts of an xlsx package around the given workbook, sheets and optional parts.
inline std::map<std::string, std::string> xlsx_parts(const std::string& workbook_xml,
                                                     const std::map<std::string, std::string>& sheets,
                                                     const std::string& shared_strings = {},
                                                     const std::string& styles = {}) {
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] =
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
    parts["_rels/.rels"] = R"(<?xml version="1.0"?><Relationships><Relationship Id="rId1" Type=")" + kRelsNs +
                           R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    parts["xl/workbook.xml"] = workbook_xml;
    std::string rels = R"(<?xml version="1.0"?><Relationships>)";
    int n = 1;
    // Ids follow the map's sorted file names: a.xml and b.xml become rId1 and rId2, and the r:id
    // values in workbook_xml have to agree with that.
    for (const auto& [name, xml] : sheets) {
        rels += R"(<Relationship Id="rId)" + std::to_string(n++) + R"(" Type=")" + kRelsNs +
                R"(/worksheet" Target="worksheets/)" + name + R"("/>)";
        parts["xl/worksheets/" + name] = xml;
    }
    if (!shared_strings.empty()) {
        rels += R"(<Relationship Id="rSst" Type=")" + kRelsNs + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
        parts["xl/sharedStrings.xml"] = shared_strings;
    }
    if (!styles.empty()) {
        // This target is absolute while the others are relative to xl/, so a reader has to resolve
        // both forms.
        rels += R"(<Relationship Id="rSty" Type=")" + kRelsNs + R"(/styles" Target="/xl/styles.xml"/>)";
        parts["xl/styles.xml"] = styles;
    }
    rels += "</Relationships>";
    parts["xl/_rels/workbook.xml.rels"] = rels;
    return parts;
}

// The content.xml of an ods package holding the given tables.
inline std::string ods_content(const std::string& tables) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
           R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
}

// The test grid as libxlsxwriter writes it: sheets Data and a hidden Hidden.
inline bool write_grid_xlsx(const std::filesystem::path& path) {
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* date = workbook_add_format(wb);
    // An xlsx date is stored as a plain number; only the number format tells a reader that the
    // cell is a date.
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format* stamp = workbook_add_format(wb);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm");
    const char* heads[] = {"Name", "Amount", "When", "Done"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
    worksheet_write_string(ws, 1, 0, "alpha", nullptr);
    worksheet_write_number(ws, 1, 1, 1, nullptr);
    lxw_datetime d1 = {2024, 1, 5, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 2, &d1, date);
    worksheet_write_boolean(ws, 1, 3, 1, nullptr);
    worksheet_write_string(ws, 2, 0, "beta", nullptr);
    worksheet_write_number(ws, 2, 1, 2.5, nullptr);
    lxw_datetime d2 = {2024, 1, 5, 10, 30, 0};
    worksheet_write_datetime(ws, 2, 2, &d2, stamp);
    worksheet_write_boolean(ws, 2, 3, 0, nullptr);
    // Row index 3 is skipped, and so is the date in this row, which leaves an empty row and an
    // empty cell inside the used range.
    worksheet_write_string(ws, 4, 0, "gamma", nullptr);
    worksheet_write_number(ws, 4, 1, -3, nullptr);
    worksheet_write_boolean(ws, 4, 3, 1, nullptr);
    lxw_worksheet* hidden = workbook_add_worksheet(wb, "Hidden");
    worksheet_write_string(hidden, 2, 2, "x", nullptr);
    worksheet_write_number(hidden, 3, 3, 7, nullptr);
    worksheet_hide(hidden);
    return workbook_close(wb) == LXW_NO_ERROR;
}

// An Excel 97-2003 workbook (a BIFF8 stream in a compound file) of `sheets` sheets named S0,
// S1, …, each with `cells` cells down column A that all show the one shared string of
// `chars` x's (at most 16436, what one string record and one continuation hold).
inline std::string biff_workbook(int sheets, std::size_t chars, std::uint32_t cells) {
    auto put = [](std::string& out, std::uint64_t v, int bytes) {
        // Low byte first: put(out, 0x0809, 2) appends 09 and then 08.
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto record = [&](std::uint16_t type, const std::string& body) {
        std::string r;
        put(r, type, 2);
        put(r, body.size(), 2);
        return r + body;
    };
    auto bof = [&](std::uint16_t kind) {
        std::string b;
        put(b, 0x0600, 2), put(b, kind, 2), put(b, 0x0DBB, 2), put(b, 0x07CC, 2), put(b, 0, 4), put(b, 6, 4);
        return record(0x0809, b);
    };
    // The shared strings: the one string, cut where a record ends into a continuation, which
    // starts again with the string's flags byte.
    std::string head;
    // These 11 bytes leave room for 8213 characters in the first record. With 16000 characters,
    // the other 7787 go into the continuation behind its flags byte.
    put(head, std::uint64_t(cells) * sheets, 4), put(head, 1, 4), put(head, chars, 2), put(head, 0, 1);
    const std::string text(chars, 'x');
    const std::size_t first = std::min<std::size_t>(chars, 8224 - head.size());
    std::string sst = record(0x00FC, head + text.substr(0, first));
    if (first < chars) sst += record(0x003C, std::string(1, '\0') + text.substr(first));
    std::vector<std::string> subs;
    for (int s = 0; s < sheets; ++s) {
        std::string sub = bof(0x0010), dims, cell;
        put(dims, 0, 4), put(dims, cells, 4), put(dims, 0, 2), put(dims, 1, 2), put(dims, 0, 2);
        sub += record(0x0200, dims);
        for (std::uint32_t r = 0; r < cells; ++r) {
            cell.clear();
            // The row number has two bytes, so `cells` can't go past 65536. The final 0 is the
            // index of the one shared string.
            put(cell, r, 2), put(cell, 0, 2), put(cell, 15, 2), put(cell, 0, 4);
            sub += record(0x00FD, cell);
        }
        subs.push_back(sub + record(0x000A, ""));
    }
    auto sheet_entry = [&](std::uint64_t at, int s) {
        const std::string name = "S" + std::to_string(s);
        std::string b;
        put(b, at, 4), put(b, 0, 1), put(b, 0, 1), put(b, name.size(), 1), put(b, 0, 1);
        return record(0x0085, b + name);
    };
    std::string codepage;
    put(codepage, 1200, 2);
    // Each sheet entry holds the stream offset of its sheet, so the size of all that precedes the
    // first sheet is needed before any entry is written. The 4 is the closing record, which has no
    // body. Entries can be measured with offset 0 because the offset field has a fixed width.
    std::uint64_t globals = bof(0x0005).size() + record(0x0042, codepage).size() + sst.size() + 4;
    for (int s = 0; s < sheets; ++s) globals += sheet_entry(0, s).size();
    std::string stream = bof(0x0005) + record(0x0042, codepage);
    std::uint64_t at = globals;
    for (int s = 0; s < sheets; ++s) {
        stream += sheet_entry(at, s);
        // With 4 sheets of 2500 cells and 16000 characters, S0 starts at 16106 and, being 35042
        // bytes long, puts S1 at 51148.
        at += subs[s].size();
    }
    stream += sst + record(0x000A, "");
    for (const auto& sub : subs) stream += sub;
    // A compound file keeps streams shorter than 4096 bytes in a separate mini stream, which isn't
    // built here, so a short workbook is declared as 4096 bytes and padded with zeros.
    const std::uint64_t stream_size = std::max<std::size_t>(stream.size(), 4096);

    // The compound file: header, allocation table, one directory sector, then the stream.
    stream.resize((stream_size + 511) / 512 * 512, '\0');
    const std::uint32_t sectors = static_cast<std::uint32_t>(stream.size() / 512);
    // One allocation sector describes 128 sectors, and it must also cover itself and the
    // directory. For 1017 stream sectors, 8 are too few (1024 < 1026), so 9 are used.
    std::uint32_t fat_sectors = 1;
    while (fat_sectors * 128 < fat_sectors + 1 + sectors) ++fat_sectors;
    std::string out = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
    put(out, 0x3E, 2), put(out, 3, 2), put(out, 0xFFFE, 2), put(out, 9, 2), put(out, 6, 2), out.append(6, '\0');
    put(out, 0, 4), put(out, fat_sectors, 4), put(out, fat_sectors, 4), put(out, 0, 4), put(out, 0x1000, 4);
    put(out, 0xFFFFFFFE, 4), put(out, 0, 4), put(out, 0xFFFFFFFE, 4), put(out, 0, 4);
    // The header lists at most 109 allocation sectors, which limits the whole file to about 7 MB.
    for (std::uint32_t i = 0; i < 109; ++i) put(out, i < fat_sectors ? i : 0xFFFFFFFF, 4);
    std::vector<std::uint32_t> fat(fat_sectors, 0xFFFFFFFD);
    fat.push_back(0xFFFFFFFE);
    // Stream sector i lies at fat_sectors + 1 + i, so its entry names the sector after that; the
    // last one ends the chain.
    for (std::uint32_t i = 0; i < sectors; ++i) fat.push_back(i + 1 < sectors ? fat_sectors + 2 + i : 0xFFFFFFFE);
    fat.resize(fat_sectors * 128, 0xFFFFFFFF);
    for (auto v : fat) put(out, v, 4);
    auto entry = [&](const std::string& name, int type, std::uint32_t child, std::uint32_t start, std::uint64_t size) {
        std::string e;
        for (char c : name) put(e, static_cast<unsigned char>(c), 2);
        if (!name.empty()) put(e, 0, 2);
        const std::size_t name_bytes = e.size();
        e.resize(64, '\0');
        // The name length is in bytes and counts the terminating zero: 18 for "Workbook", and 0
        // for an unused entry.
        put(e, name_bytes, 2), put(e, type, 1), put(e, 1, 1);
        put(e, 0xFFFFFFFF, 4), put(e, 0xFFFFFFFF, 4), put(e, child, 4), e.append(36, '\0');
        put(e, start, 4), put(e, size, 8);
        return e;
    };
    out += entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry("Workbook", 2, 0xFFFFFFFF, fat_sectors + 1, stream_size);
    // Two unused entries fill up the directory sector, as four entries of 128 bytes make 512.
    out += entry("", 0, 0xFFFFFFFF, 0, 0) + entry("", 0, 0xFFFFFFFF, 0, 0);
    return out + stream;
}
