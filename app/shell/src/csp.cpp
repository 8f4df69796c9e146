/*
 * Computes a page's content-security policy from its HTML. inline_script_hashes searches the text
 * for script elements without a src attribute and hashes what lies between their tags; policy then
 * lists those hashes under script-src, which lets these scripts run although inline scripts are
 * not allowed in general.
 */
#include "csp.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace app_shell::csp {
namespace {

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
    // A start beyond the end is clamped to it, which keeps the iterator in range.
    auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(std::min(from, hay.size())), hay.end(),
                          needle.begin(), needle.end(),
                          [](char a, char b) { return common::text::ascii_lower(a) == common::text::ascii_lower(b); });
    return it == hay.end() ? std::string_view::npos : static_cast<std::size_t>(it - hay.begin());
}

// The end of a start tag, skipping ">" inside quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            // Remembers which quote opened the value, so the other kind inside it does not close
            // it: in a="x>'y"> the last > ends the tag.
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool has_src(std::string_view tag) {
    for (std::size_t at = find_ci(tag, "src", 0); at != std::string_view::npos; at = find_ci(tag, "src", at + 1)) {
        // Only a whole attribute name counts: whitespace before it and, after optional spaces, an
        // equals sign. So src = matches, but data-src= and srcset= do not.
        bool starts = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
        std::size_t j = at + 3;
        while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
        if (starts && j < tag.size() && tag[j] == '=') return true;
    }
    return false;
}

std::string sha256_source(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    return "'sha256-" + common::base64::encode(std::string_view(reinterpret_cast<char*>(md), len)) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
        // Seven is the length of "<script"; the character after it tells whether the name ends
        // there.
        std::size_t after = pos + 7;
        if (after < html.size() && !std::isspace(static_cast<unsigned char>(html[after])) && html[after] != '>') {
            pos = after;  // <scripts…>, not a script element
            continue;
        }
        std::size_t gt = tag_end(html, after);
        // An unfinished tag, or below a missing end tag, ends the scan with the hashes found so
        // far.
        if (gt == std::string_view::npos) break;
        std::size_t close = find_ci(html, "</script", gt + 1);
        if (close == std::string_view::npos) break;
        if (!has_src(html.substr(after, gt - after))) {
            // The browser hashes the element's exact text, so whitespace and line breaks stay in:
            // <script> a()</script> is hashed with its leading space.
            auto source = sha256_source(html.substr(gt + 1, close - gt - 1));
            if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(std::move(source));
        }
        // Eight is the length of "</script". Resuming here means that "<script" inside a script's
        // own text is not taken for another element.
        pos = close + 8;
    }
    return out;
}

std::string policy(std::span<const std::string> script_sources) {
    // Commands travel over the shell's message channel, which no page fetch can reach.
    std::string p =
        "default-src 'self'; connect-src 'none'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob: vault:; script-src 'self'";
    // Must come while script-src is still the last directive, before the semicolon that starts
    // font-src.
    for (const auto& s : script_sources) p += " " + s;
    // The build inlines the code font as data.
    p += "; font-src 'self' data:; base-uri 'none'; form-action 'none'; object-src 'none'";
    return p;
}

}  // namespace app_shell::csp
