#pragma once
// A pull scanner over an XML text held in memory. Sheet data and shared-string tables run to
// millions of elements, where a document tree would need several times the text's size; this
// walks them once with no tree and no recursion. Only the five predefined entities and
// character references are expanded (no DTD is read, so no entity can expand into more).
#include <cstdint>
#include <string>
#include <string_view>

namespace vault_mcp::sheets {

class XmlScanner {
public:
    enum class Event { Start, End, Text, Done, Error };

    explicit XmlScanner(std::string_view xml) : xml_(xml) {}

    // The next event. A self-closing element gives Start and then End.
    Event next();

    // Start and End: the element's name without its namespace prefix.
    std::string_view name() const { return local_; }
    // Start and End: the name as written, prefix included.
    std::string_view qname() const { return name_; }
    // Start: whether the element closed itself.
    bool empty_element() const { return self_closing_; }
    // Start: an attribute's decoded value by its name without prefix, or nothing.
    bool attr(std::string_view local_name, std::string& out) const;
    // Text: the decoded text (character data and CDATA).
    const std::string& text() const { return text_; }
    // Error: what was wrong.
    const std::string& error() const { return error_; }

    // Skips to the End of the element just started.
    bool skip_element();

private:
    Event fail(std::string what);

    std::string_view xml_;
    std::size_t pos_ = 0;
    std::string_view name_;
    std::string_view local_;
    std::string_view attrs_;
    bool self_closing_ = false;
    bool pending_end_ = false;
    std::string text_;
    std::string error_;
};

// Decodes entity and character references of `raw` onto `out`; false on a malformed one.
bool xml_decode(std::string_view raw, std::string& out);

}  // namespace vault_mcp::sheets
