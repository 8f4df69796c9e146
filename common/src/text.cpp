#include "common/text.hpp"

#include "common/utf8.hpp"

namespace common::text {

std::string_view trim_start(std::string_view s, std::string_view set) {
    auto b = s.find_first_not_of(set);
    return b == std::string_view::npos ? s.substr(s.size()) : s.substr(b);
}

std::string_view trim_end(std::string_view s, std::string_view set) {
    auto e = s.find_last_not_of(set);
    return e == std::string_view::npos ? s.substr(0, 0) : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s, std::string_view set) { return trim_end(trim_start(s, set), set); }

std::string_view trim_white_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto [c, n] = utf8::decode_at(s, i);
        if (!utf8::is_white(c)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_white_end(std::string_view s) {
    // From the end, one code point at a time: a long text with no white space at its end costs
    // one step. A lead byte that does not decode to exactly the bytes up to the end is text,
    // which is where decoding from the start would end its last code point too.
    std::size_t e = s.size();
    while (e > 0) {
        std::size_t k = e - 1;
        while (k > 0 && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        auto [c, n] = utf8::decode_at(s, k);
        if (k + n != e || !utf8::is_white(c)) break;
        e = k;
    }
    return s.substr(0, e);
}

std::string_view trim_white(std::string_view s) { return trim_white_end(trim_white_start(s)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (nl == std::string_view::npos) {
            out.push_back(line);
            break;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace common::text
