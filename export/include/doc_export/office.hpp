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

// Text that every XML part can hold: invalid UTF-8 replaced, and the characters XML 1.0
// forbids (control characters but tab, line feed and carriage return; U+FFFE, U+FFFF) dropped.
std::string xml_clean(std::string_view text);

// Cleaned as above, then "&" "<" ">" and '"' escaped (in that order) for XML text and
// double-quoted attributes. Every writer of an Office part escapes with this one function.
std::string xml_escape(std::string_view text);

// The visible text of one piece of inline markdown (a heading, a list item, a table cell):
// text and code spans concatenated, each line break one space, trimmed.
std::string plain(std::string_view markdown);

// Reads every entry of a ZIP archive in archive order.
// "not an Office file: {err}" when the archive itself can't be opened.
Result<Entries> unzip(std::string_view bytes);

// Writes the entries, in order, deflated at the default level, dated 1980-01-01 00:00:00,
// without permissions.
Result<Bytes> rezip(const Entries& entries);

// Fails with "the template has macros; save it as .dotx or .potx without them" when an entry
// name holds "vbaproject" in any ASCII case.
Result<void> refuse_macros(const Entries& entries);

// The package path of a relationship target, relative to the folder `base` of the part that
// owns the relationship ("ppt/slideMasters" + "../media/a.png" -> "ppt/media/a.png").
std::string resolve(std::string_view base, std::string_view target);

struct PngSize {
    double width;
    double height;
};
// The pixel size of a PNG, or nullopt when the bytes are not one.
std::optional<PngSize> png_size(std::string_view bytes);

// Finds `anchor`, then `prefix` at or after it, and replaces the text from the end of the
// prefix up to the next '"' by `value` (inserts it when no '"' follows). Unchanged when the
// anchor or the prefix is missing.
std::string replace_after(std::string_view text, std::string_view anchor, std::string_view prefix,
                          std::string_view value);

// Writes the brand's colours and fonts into a DrawingML theme part (theme1.xml).
std::string rebrand_theme(std::string_view theme, const Brand& brand);

// The brand an Office template carries: theme accents 1 and 2, major and minor Latin fonts,
// and the first PNG a slide master or a Word header refers to. Errors are unzip's.
Result<Brand> brand_of(std::string_view template_bytes);

}  // namespace doc_export
