#pragma once
// Small markdown builders shared by the Word and PowerPoint readers.
#include <string>
#include <string_view>
#include <vector>

namespace vault_mcp::documents::text {

bool is_blank(std::string_view s);
// Line breaks and tabs as spaces, trimmed.
std::string one_line(std::string_view s);
// A paragraph line starting with '#' would read as a heading: the '#' is escaped.
std::string escape_line_starts(std::string_view s);
// "[label](url)" for web and mail links that markdown can hold as written; the label otherwise.
std::string link(const std::string& label, std::string_view url);
// "![alt](image)" with the alt text on one line.
std::string image_ref(std::string_view alt);
// A markdown table; the first row is the header. Rows are padded to the widest.
std::string table(const std::vector<std::vector<std::string>>& rows);

// A paragraph's text built run by run; bold and italic runs are marked when `formatting`.
class Inline {
public:
    explicit Inline(bool formatting) : formatting_(formatting) {}
    void text(std::string_view t, bool bold, bool italic);
    void raw(std::string_view t);
    std::string finish();

private:
    struct Segment {
        std::string text;
        bool bold = false, italic = false, raw = false;
    };
    bool formatting_;
    std::vector<Segment> segments_;
};

}  // namespace vault_mcp::documents::text
