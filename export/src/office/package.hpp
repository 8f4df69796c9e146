#pragma once
// Helpers the Office writers (Word, PowerPoint, spreadsheet) share: XML text, package paths,
// template checks and theme rebranding. Not public; pure functions over bytes and text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doc_export/office.hpp"

namespace doc_export {

// Text that every XML part can hold: invalid UTF-8 replaced, and the characters XML 1.0
// forbids (control characters but tab, line feed and carriage return; U+FFFE, U+FFFF) dropped.
std::string xml_clean(std::string_view text);

// Cleaned as above, then "&" "<" ">" and '"' escaped (in that order) for XML text and
// double-quoted attributes. Every writer of an Office part escapes with this one function.
std::string xml_escape(std::string_view text);

// Fails with "the template has macros; save it as .dotx or .potx without them" when an entry
// name holds "vbaproject" in any ASCII case.
Result<void> refuse_macros(const Entries& entries);

// The package path of a relationship target, relative to the folder `base` of the part that
// owns the relationship ("ppt/slideMasters" + "../media/a.png" -> "ppt/media/a.png").
std::string rel_target_path(std::string_view base, std::string_view target);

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

}  // namespace doc_export

namespace doc_export::detail {

// A part compressed ahead of time up to its closing tag: `deflated` holds raw deflate blocks of
// `head`, flushed to a byte boundary and not final, so that the rest of a part that starts with
// `head` can be deflated on its own and appended.
struct ReadyPart {
    std::string_view name;
    std::string_view head;
    std::string_view deflated;
    std::uint32_t crc = 0;  // CRC-32 of `head`
};

// Raw deflate blocks of `text` (no zlib header); with `last` false the stream ends flushed to
// a byte boundary without its final block, so that more blocks may follow.
Result<Bytes> deflate_raw(std::string_view text, int level, bool last);

// `rezip` with a deflate level (1 fastest to 9 smallest, 0 the default). An entry named as a
// ready part whose bytes start with its head is written as the ready blocks followed by the
// rest deflated here, so its largest share is not compressed again.
Result<Bytes> zip_entries(const Entries& entries, int level, std::span<const ReadyPart> ready = {});

}  // namespace doc_export::detail
