#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vault_core::notebook {

// What a note heading line "### {time} <!-- note:{id} {filed_by} [edited:{ts}] -->" says.
struct Head {
    std::string id;
    std::string filed_by;               // empty when the heading names nobody
    std::optional<std::string> edited;  // the edit time, when the note was edited
    bool operator==(const Head&) const = default;
};

// One note as read from a notebook body; the same id may occur more than once.
struct Block {
    std::string id;
    std::string filed_by;
    std::string text;
    std::optional<std::string> edited;
    bool operator==(const Block&) const = default;
};

// One note's lines: [start, end) of the body's lines, the heading at `start`.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    Head head;
};

// The body cut at each "\n", one trailing "\r" dropped per line; a final "\n" adds no line.
std::vector<std::string_view> lines(std::string_view text);

// A note's text with every "\r\n" and lone "\r" made "\n". Markdown readers end a line at a
// lone carriage return too, so one left in a note would hide from check_text a line that others
// read as a heading (another note's, filed by someone else). U+2028, U+2029 and U+0085 end no
// line for them and stay.
std::string normalise_line_ends(std::string_view text);

// Nothing when the text can be filed as a note, else the sentence saying why not.
std::optional<std::string> check_text(std::string_view text);
// The heading a line holds, if it is a note heading.
std::optional<Head> header(std::string_view line);
// A "# " or "## " heading line: it ends the note above it.
bool is_section_line(std::string_view line);
std::vector<Span> spans(const std::vector<std::string_view>& lines);
std::vector<Block> notes(std::string_view body);

// Files a note at the end of the "## Notes" section (adding the section when missing).
std::string append(std::string_view body, std::string_view time, std::string_view id, std::string_view filed_by,
                   std::string_view text);
// Changes who filed the note `id`; its time and edit mark stay.
std::string refile(std::string_view body, std::string_view id, std::string_view filed_by);
std::string remove(std::string_view body, std::string_view id);
// Replaces the note's text and stamps its heading with a single "edited:{edited_ts}" token.
std::string replace(std::string_view body, std::string_view id, std::string_view text, std::string_view edited_ts);

// The note id's creation time in the machine's local zone, "YYYY-MM-DD HH:MM"; a text that is
// not an id reads as the Unix epoch. The zone named by TZ wins over the system's.
std::string heading_time(std::string_view id);

}  // namespace vault_core::notebook
