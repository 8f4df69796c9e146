#pragma once
// What the xlsx and xlsb readers share: the package's relationships, and a reader that holds the
// workbook's index and reads the shared strings and number formats once, on the first sheet.
#include <pugixml.hpp>

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "reader.hpp"
#include "zip.hpp"

namespace vault_mcp::sheets {

// An XML name without its namespace prefix.
std::string_view local_name(std::string_view qname);

// A part of the package parsed as XML; the sentence names the part when it is not XML.
std::expected<pugi::xml_document, std::string> parse_part(const Zip& zip, const std::string& part);

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// The internal relationships of a part by id; a missing or unreadable rels part gives none.
std::map<std::string, Relationship> relationships(const Zip& zip, std::string_view part);

// The workbook's shared strings: views into an arena the ranges keep alive.
struct SharedStrings {
    TextArena arena;
    std::vector<std::string_view> items;
};

class PackageReader : public Reader {
public:
    explicit PackageReader(Zip zip) : zip_(std::move(zip)) {}

    const std::vector<SheetInfo>& sheets() const override { return sheets_; }
    std::expected<Range, std::string> range(std::string_view sheet) const override;

protected:
    // The workbook part the package's root names, or `fallback` when it names none.
    std::string workbook_part(std::string fallback) const;
    // Adds a sheet; its relationship id is looked up among the workbook's relationships.
    void add_sheet(std::string name, const std::string& rid, const std::map<std::string, Relationship>& rels);
    // Notes the shared strings and styles parts among the workbook's relationships.
    void note_shared_parts(const std::map<std::string, Relationship>& rels);

    // Fill `sst_` (already made, empty) and `formats_` from `sst_part_` and `styles_part_`.
    virtual std::expected<void, std::string> read_shared_parts() const = 0;
    // The cells of one sheet part, whose bytes it is given to keep or drop.
    virtual std::expected<Range, std::string> read_sheet(std::string bytes, const std::string& part) const = 0;

    Zip zip_;
    bool date1904_ = false;
    std::string sst_part_;
    std::string styles_part_;
    mutable std::shared_ptr<SharedStrings> sst_;
    mutable std::vector<NumberFormat> formats_;

private:
    // Reads the shared parts on the first call; later calls give the first call's outcome.
    std::expected<void, std::string> shared_parts() const;

    std::vector<SheetInfo> sheets_;
    std::vector<std::string> targets_;
    mutable std::mutex mu_;
    mutable bool loaded_ = false;
    mutable std::string load_error_;
};

}  // namespace vault_mcp::sheets
