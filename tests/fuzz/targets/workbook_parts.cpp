// Workbooks: one part of a small package replaced by the input, then every sheet read and
// loaded into a table. The first byte chooses the part:
//   '0' xlsx sheet, '1' xlsx shared strings, '2' xlsx workbook, '3' xlsx styles,
//   '4' ods content, '5' xlsb sheet, '6' xlsb shared strings, '7' xlsb workbook,
//   '8' a whole xls file.
#include <duckdb.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "sheets/load.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_mcp/sheets.hpp"

namespace {

// Puts the input into a workbook file, opens it, and passes each readable sheet's cells through
// text conversion and a table load. The first byte picks the format and the part to replace; xlsx
// and xlsb start from small valid packages, so that a single damaged part is still reached through
// intact neighbours. The helpers above the entry point build the binary records and the zip. The
// folder, database and connection are static and serve every input of the process, so each load
// has to leave the table name free for the next.
const std::string kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Frames a record as type, body length and body. Both numbers are written in groups of seven bits,
// lowest first, with the high bit set while more follow: type 156 becomes the bytes 9C 01. The do
// loops run at least once, so type 0 or an empty body still writes one zero byte.
std::string rec(std::uint32_t type, const std::string& body) {
    std::string out;
    do {
        out += static_cast<char>((type & 0x7F) | (type > 0x7F ? 0x80 : 0));
        type >>= 7;
    } while (type);
    std::size_t n = body.size();
    do {
        out += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
        n >>= 7;
    } while (n);
    return out + body;
}

// Lowest byte first; each conversion to char keeps only the low eight bits.
std::string u32(std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A character count, then two bytes per character with a zero high byte, which is right for ASCII
// only: "S" becomes 01 00 00 00 53 00.
std::string wide(std::string_view s) {
    std::string out = u32(static_cast<std::uint32_t>(s.size()));
    for (char c : s) out += std::string{c, '\0'};
    return out;
}

// The parts refer to each other: cell A1 points at shared string 0, B1 at the second cell format,
// and the workbook finds the sheet through rId1. A replaced part therefore also changes how the
// others are read.
std::map<std::string, std::string> xlsx() {
    const std::string rel = R"(<Relationship Id=")";
    return {
        {"_rels/.rels", "<Relationships>" + rel + R"(r" Type=")" + kRels +
                            R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<workbook xmlns:r=")" + kRels +
             R"("><workbookPr date1904="1"/><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", "<Relationships>" + rel + R"(rId1" Type=")" + kRels +
                                           R"(/worksheet" Target="s.xml"/>)" + rel + R"(rId2" Type=")" + kRels +
                                           R"(/sharedStrings" Target="t.xml"/>)" + rel + R"(rId3" Type=")" + kRels +
                                           R"(/styles" Target="y.xml"/></Relationships>)"},
        {"xl/s.xml",
         R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45000.5</v></c>)"
         R"(</row></sheetData></worksheet>)"},
        {"xl/t.xml", "<sst><si><t>a</t></si></sst>"},
        {"xl/y.xml", R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs></styleSheet>)"},
    };
}

// The same structure with binary parts and no styles; the relationship parts stay XML.
std::map<std::string, std::string> xlsb() {
    const std::string rel = R"(<Relationship Id=")";
    return {
        {"_rels/.rels", "<Relationships>" + rel + R"(r" Type=")" + kRels +
                            R"(/officeDocument" Target="xl/workbook.bin"/></Relationships>)"},
        {"xl/workbook.bin", rec(156, u32(0) + u32(1) + wide("rId1") + wide("S"))},
        {"xl/_rels/workbook.bin.rels", "<Relationships>" + rel + R"(rId1" Type=")" + kRels +
                                           R"(/worksheet" Target="s.bin"/>)" + rel + R"(rId2" Type=")" + kRels +
                                           R"(/sharedStrings" Target="t.bin"/></Relationships>)"},
        {"xl/s.bin", rec(145, "") + rec(0, u32(0)) + rec(7, u32(0) + u32(0) + u32(0)) + rec(146, "")},
        {"xl/t.bin", rec(19, std::string(1, '\0') + wide("a"))},
    };
}

bool write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    // Truncating drops the archive an earlier input left at this path.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, text] : parts) {
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close, so parts must stay alive until then.
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, 0) < 0) {
            // A source belongs to the archive only once it has been added, so a failed add leaves
            // it to be freed here.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    // The file is written at this point, so write errors surface here and not in the loop.
    return zip_close(z) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test_support::TempDir dir;
    // A null path opens an in-memory database.
    static duckdb_database db = [] {
        duckdb_database d;
        duckdb_open(nullptr, &d);
        return d;
    }();
    static duckdb_connection con = [] {
        duckdb_connection c;
        duckdb_connect(db, &c);
        duckdb_query(c, "SET threads = 1", nullptr);
        return c;
    }();
    if (size < 1) return 0;
    const char which = static_cast<char>(data[0]);
    const std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::filesystem::path file;
    if (which >= '0' && which <= '3') {
        auto parts = xlsx();
        // Listed in selector order: '1' replaces the shared strings, xl/t.xml.
        const char* names[] = {"xl/s.xml", "xl/t.xml", "xl/workbook.xml", "xl/y.xml"};
        parts[names[which - '0']] = part;
        file = dir.path() / "f.xlsx";
        if (!write_zip(file, parts)) return 0;
    } else if (which == '4') {
        file = dir.path() / "f.ods";
        if (!write_zip(file, {{"content.xml", part}})) return 0;
    } else if (which >= '5' && which <= '7') {
        auto parts = xlsb();
        const char* names[] = {"xl/s.bin", "xl/t.bin", "xl/workbook.bin"};
        parts[names[which - '5']] = part;
        file = dir.path() / "f.xlsb";
        if (!write_zip(file, parts)) return 0;
    } else if (which == '8') {
        file = dir.path() / "f.xls";
        std::ofstream(file, std::ios::binary) << part;
    } else {
        return 0;
    }
    auto book = vault_mcp::sheets::open(file);
    if (!book) return 0;
    for (const auto& name : book->worksheet_names()) {
        auto range = book->range(name);
        // A sheet that cannot be read is skipped and the remaining ones are still tried.
        if (!range) continue;
        for (const auto& cell : range->cells) (void)vault_mcp::sheets::text(cell);
        for (bool cells : {false, true}) {
            (void)vault_mcp::sheets::load(con, "t", *range, cells);
            // Frees the name t for the next load, whether or not the last one created it.
            duckdb_query(con, "DROP TABLE IF EXISTS t", nullptr);
        }
    }
    return 0;
}
