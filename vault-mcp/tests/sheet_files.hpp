#pragma once
// Workbooks made by the tests: by libxlsxwriter, and as packages of hand-written parts.
#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

// A zip package of the given parts; true when it was written.
inline bool write_package(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, text] : parts) {
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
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
    worksheet_write_string(ws, 4, 0, "gamma", nullptr);
    worksheet_write_number(ws, 4, 1, -3, nullptr);
    worksheet_write_boolean(ws, 4, 3, 1, nullptr);
    lxw_worksheet* hidden = workbook_add_worksheet(wb, "Hidden");
    worksheet_write_string(hidden, 2, 2, "x", nullptr);
    worksheet_write_number(hidden, 3, 3, 7, nullptr);
    worksheet_hide(hidden);
    return workbook_close(wb) == LXW_NO_ERROR;
}
