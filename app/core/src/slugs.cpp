/*
 * Finds topic mentions such as #market-map in text and converts between slugs and readable names.
 * parse_mentions splits text at white space, has each word checked and lower-cased by mention, and
 * keeps the first occurrence of each slug in text order. normalize_slug turns free input into a
 * mention and sends it through the same parser, so typed and mentioned slugs obey one set of
 * rules. topic_name goes the other way, from slug to display name.
 */
#include "app_core/slugs.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace app_core::stream {
namespace {

bool slug_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A letter or a number of any script.
bool alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The returned views point into text, so they are valid only as long as its storage is.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        // Decoding by character lets white space outside ASCII separate words too; n is the byte
        // length of the character.
        auto [c, n] = common::utf8::decode_at(text, i);
        if (common::utf8::is_white(c)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::optional<std::string> mention(std::string_view word) {
    if (!word.starts_with('#')) return std::nullopt;
    std::string_view rest = word.substr(1);
    std::size_t end = 0;
    while (end < rest.size() && slug_char(rest[end])) ++end;
    // Looks through what follows the slug. Punctuation may trail, but a letter, number or
    // underscore rejects the whole word: "#Q3-Plan," gives q3-plan, while "#café" gives nothing
    // rather than "caf".
    for (std::size_t i = end; i < rest.size();) {
        auto [c, n] = common::utf8::decode_at(rest, i);
        if (c == U'_' || alphanumeric(c)) return std::nullopt;
        i += n;
    }
    std::string slug(rest.substr(0, end));
    for (auto& c : slug)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // At least one letter is required, so "#2024" and "#-" are not mentions.
    if (std::none_of(slug.begin(), slug.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    return slug;
}

}  // namespace

std::vector<std::string> parse_mentions(std::string_view text) {
    std::vector<std::string> out;
    for (auto w : words(text))
        if (auto slug = mention(w); slug && std::find(out.begin(), out.end(), *slug) == out.end())
            out.push_back(std::move(*slug));
    return out;
}

std::optional<std::string> normalize_slug(std::string_view text) {
    std::string_view t = common::text::trim_white(text);
    while (t.starts_with('#')) t.remove_prefix(1);
    std::string s = "#";
    // Only plain spaces become hyphens: "##My Topic" is stripped to "My Topic", becomes
    // "#My-Topic" and yields my-topic. Other inner white space still splits the text, and the
    // first mention found wins.
    for (char c : t) s.push_back(c == ' ' ? '-' : c);
    auto found = parse_mentions(s);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::string topic_name(std::string_view slug) {
    std::string name(slug);
    std::replace(name.begin(), name.end(), '-', ' ');
    if (name.empty()) return name;
    auto [c, n] = common::utf8::decode_at(name, 0);
    // Full upper-casing of the first character (it may become several).
    UChar src[2];
    int32_t src_len = 0;
    // ICU works in UTF-16, where a character beyond the basic plane takes two units, hence the
    // two-element buffer.
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToUpper(dst, 16, src, src_len, "", &status);
    if (U_FAILURE(status)) return name;
    char utf8[64];
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &out_len, dst, len, &status);
    if (U_FAILURE(status)) return name;
    // n is the byte length of the original first character, so the rest follows unchanged:
    // market-map becomes "Market map". If a conversion fails, the name is returned without the
    // capital.
    return std::string(utf8, static_cast<std::size_t>(out_len)) + name.substr(n);
}

}  // namespace app_core::stream
