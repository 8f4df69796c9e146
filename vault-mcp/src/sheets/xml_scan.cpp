/*
 * Walks an XML text once from front to back and hands it out as events. next() advances pos_ past
 * markup and text and leaves what it found in name_, local_, attrs_ or text_, which the accessors
 * read until a later event overwrites them. attr() parses the attribute text only when asked, and
 * both it and next() expand references through xml_decode(). Names and attributes are views into
 * the caller's text, so that text must outlive the scanner.
 */
#include "xml_scan.hpp"

#include <cstring>

#include "common/utf8.hpp"

namespace vault_mcp::sheets {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// '/' and '=' end a name too, so `<a/>` yields the name a and `r="1"` yields r.
bool is_name_end(char c) { return is_space(c) || c == '>' || c == '/' || c == '='; }

// Cuts at the first colon: "r:id" gives "id", and a name without a colon comes back whole.
std::string_view local_part(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// A NUL is no XML character either.
void append_utf8(std::string& out, std::uint32_t cp) { common::utf8::append(out, cp == 0 ? 0xFFFD : cp); }

}  // namespace

// Appends to `out` without clearing it, and on failure leaves there what was decoded before the
// bad reference. Both callers here clear their string first.
bool xml_decode(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        std::size_t semi = raw.find(';', amp);
        // The ';' must come within 12 characters of the '&', so a stray '&' doesn't swallow text
        // up to some distant ';'. The longest plain code point, "&#x10FFFF;", has it at distance
        // 9.
        if (semi == std::string_view::npos || semi - amp > 12) return false;
        std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "amp")
            out += '&';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (ent.size() >= 2 && ent[0] == '#') {
            // For "&#x41;" the digits are "41": 4, then 4 * 16 + 1 = 65, the letter A. "&#65;"
            // reaches the same value in base 10.
            std::uint32_t cp = 0;
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            std::string_view digits = ent.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            for (char c : digits) {
                unsigned d;
                if (c >= '0' && c <= '9')
                    d = static_cast<unsigned>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = static_cast<unsigned>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = static_cast<unsigned>(c - 'A' + 10);
                else
                    return false;
                cp = cp * (hex ? 16 : 10) + d;
                if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range without overflowing
            }
            append_utf8(out, cp);
        } else {
            // Any other name is refused, since entities that a document declares for itself are
            // never read.
            return false;
        }
        i = semi + 1;
    }
    return true;
}

// Moves pos_ to the end, so a call of next() after an Error gives Done instead of meeting the same
// bad markup again.
XmlScanner::Event XmlScanner::fail(std::string what) {
    error_ = std::move(what);
    pos_ = xml_.size();
    return Event::Error;
}

XmlScanner::Event XmlScanner::next() {
    // The End owed for a self-closing tag. Nothing was scanned since its Start, so name_ and
    // local_ still name that element.
    if (pending_end_) {
        pending_end_ = false;
        return Event::End;
    }
    for (;;) {
        if (pos_ >= xml_.size()) return Event::Done;
        if (xml_[pos_] != '<') {
            std::size_t lt = xml_.find('<', pos_);
            if (lt == std::string_view::npos) lt = xml_.size();
            // Each run replaces text_. A comment or CDATA section splits character data into
            // several Text events, so a caller that wants an element's whole text must join them.
            text_.clear();
            if (!xml_decode(xml_.substr(pos_, lt - pos_), text_)) return fail("a malformed character reference");
            pos_ = lt;
            return Event::Text;
        }
        std::string_view rest = xml_.substr(pos_);
        if (rest.starts_with("<?")) {
            std::size_t end = xml_.find("?>", pos_ + 2);
            if (end == std::string_view::npos) return fail("an unclosed processing instruction");
            pos_ = end + 2;
            continue;
        }
        if (rest.starts_with("<!--")) {
            // The search starts behind the opening four characters, so their own dashes can't
            // count as part of the close.
            std::size_t end = xml_.find("-->", pos_ + 4);
            if (end == std::string_view::npos) return fail("an unclosed comment");
            pos_ = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            std::size_t end = xml_.find("]]>", pos_ + 9);
            if (end == std::string_view::npos) return fail("an unclosed CDATA section");
            // Copied undecoded: inside CDATA a reference is plain text, so "&lt;" stays four
            // characters.
            text_.assign(xml_.substr(pos_ + 9, end - pos_ - 9));
            pos_ = end + 3;
            return Event::Text;
        }
        // Comments and CDATA sections begin with "<!" as well, so this test has to come after
        // theirs.
        if (rest.starts_with("<!")) {
            // A document type declaration: skipped, its entities are never expanded.
            std::size_t end = xml_.find('>', pos_ + 2);
            std::size_t open = xml_.find('[', pos_ + 2);
            // A '[' before the first '>' opens an internal subset, whose declarations hold '>' of
            // their own. The declaration then ends at the "]>" that follows.
            if (open != std::string_view::npos && (end == std::string_view::npos || open < end)) {
                end = xml_.find("]>", open);
                // Steps from the ']' to the '>', so that both cases leave `end` on the last
                // character to skip.
                if (end != std::string_view::npos) ++end;
            }
            if (end == std::string_view::npos) return fail("an unclosed declaration");
            pos_ = end + 1;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        std::size_t p = pos_ + (closing ? 2 : 1);
        std::size_t name_start = p;
        while (p < xml_.size() && !is_name_end(xml_[p])) ++p;
        if (p == name_start || p >= xml_.size()) return fail("a malformed tag");
        name_ = xml_.substr(name_start, p - name_start);
        local_ = local_part(name_);
        // Find the tag's end, stepping over quoted attribute values that may hold '>'.
        std::size_t attrs_start = p;
        char quote = 0;
        while (p < xml_.size()) {
            char c = xml_[p];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            ++p;
        }
        if (p >= xml_.size()) return fail("an unclosed tag");
        pos_ = p + 1;
        // A closing tag returns before self_closing_ and attrs_ are set, so those two keep
        // describing the last Start.
        if (closing) return Event::End;
        // In `<a/>` the name stops at the '/', so attrs_start is on it and p is one further:
        // self-closing, with empty attrs_. In `<a>` p equals attrs_start, and the character before
        // p belongs to the name.
        self_closing_ = p > attrs_start && xml_[p - 1] == '/';
        attrs_ = xml_.substr(attrs_start, p - attrs_start - (self_closing_ ? 1 : 0));
        pending_end_ = self_closing_;
        return Event::Start;
    }
}

// Scans the attributes from the first one on each call. False covers both a missing attribute and
// malformed text met on the way, and `out` is touched only once the name matches. Prefixes are
// ignored and the first match wins: for `id="1" r:id="2"`, asking for "id" gives "1".
bool XmlScanner::attr(std::string_view local_name, std::string& out) const {
    std::size_t p = 0;
    const std::string_view a = attrs_;
    while (p < a.size()) {
        while (p < a.size() && is_space(a[p])) ++p;
        std::size_t ns = p;
        while (p < a.size() && !is_name_end(a[p])) ++p;
        std::string_view qn = a.substr(ns, p - ns);
        while (p < a.size() && is_space(a[p])) ++p;
        if (p >= a.size() || a[p] != '=') return false;
        ++p;
        while (p < a.size() && is_space(a[p])) ++p;
        if (p >= a.size() || (a[p] != '"' && a[p] != '\'')) return false;
        char q = a[p++];
        std::size_t vs = p;
        std::size_t ve = a.find(q, vs);
        if (ve == std::string_view::npos) return false;
        p = ve + 1;
        if (!qn.empty() && local_part(qn) == local_name) {
            out.clear();
            return xml_decode(a.substr(vs, ve - vs), out);
        }
    }
    return false;
}

// Must follow a Start directly. A self-closing element has only its pending End left, which is
// consumed here without scanning on.
bool XmlScanner::skip_element() {
    if (pending_end_) {
        pending_end_ = false;
        return true;
    }
    // Counts the element just started. In `<a><b/></a>`, after the Start of a, b raises the depth
    // to 2 and lowers it to 1, and the End of a brings it to 0.
    std::size_t depth = 1;
    for (;;) {
        Event e = next();
        if (e == Event::Start)
            ++depth;
        else if (e == Event::End && --depth == 0)
            return true;
        else if (e == Event::Done || e == Event::Error)
            return false;
    }
}

}  // namespace vault_mcp::sheets
