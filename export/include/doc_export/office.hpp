#pragma once
// Office Open XML package helpers shared by every Office export (Word, PowerPoint, spreadsheet),
// and the brand that colours them. Everything here is a pure function over bytes and text:
// nothing reads or writes files, nothing keeps state, any thread may call it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doc_export {

// Raw bytes (a package, an image). Kept in a std::string so XML parts can be edited as text.
using Bytes = std::string;

// A failure is one plain sentence, shown to the user unchanged.
template <class T>
using Result = std::expected<T, std::string>;

// The branding an export applies. An absent field leaves the template's own value in place;
// the default Brand has every field absent.
struct Brand {
    std::optional<std::string> accent1;       // six upper-case hex digits, no '#'
    std::optional<std::string> accent2;       // same form
    std::optional<std::string> heading_font;  // theme major Latin typeface
    std::optional<std::string> body_font;     // theme minor Latin typeface
    std::optional<Bytes> logo;                // expected to be a PNG
    std::optional<std::string> footer;        // a footer line

    // Normalises a user's or a theme's colour: trims white space, drops any leading '#'s,
    // requires exactly six hex digits and upper-cases them. Anything else gives nullopt.
    static std::optional<std::string> color(std::string_view text);

    bool operator==(const Brand&) const = default;
};

// One archive entry; directory entries are kept with empty bytes.
struct Entry {
    std::string name;  // as stored: forward slashes, no leading slash, case as written
    Bytes bytes;
};
// An Office package in memory, in central-directory order.
using Entries = std::vector<Entry>;

// Reads every entry of a ZIP archive in archive order.
// "not an Office file: {err}" when the archive itself can't be opened.
Result<Entries> unzip(std::string_view bytes);

// Writes the entries, in order, deflated at the default level, dated 1980-01-01 00:00:00,
// without permissions.
Result<Bytes> rezip(const Entries& entries);

// The brand an Office template carries: theme accents 1 and 2, major and minor Latin fonts,
// and the first PNG a slide master or a Word header refers to. Errors are unzip's.
Result<Brand> brand_of(std::string_view template_bytes);

}  // namespace doc_export
