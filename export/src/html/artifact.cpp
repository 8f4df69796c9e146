#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/base64.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "doc_export/artifact.hpp"
#include "html/depth.hpp"
#include "html/image_refs.hpp"
#include "html/space.hpp"

namespace doc_export {
namespace {

using common::text::ascii_lower;
using common::text::istarts_with;
using detail::is_html_space;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The data URI of a reference, when it names a vault image the resolver accepts and the file
// can be read; every failure leaves the reference as written.
std::optional<std::string> inlined(std::string_view base, std::string_view reference, const ImageResolver& resolve) {
    const auto vault_path = resolve_image(base, reference);
    if (!vault_path) return std::nullopt;
    const auto file = resolve(*vault_path);
    if (!file) return std::nullopt;
    // A pipe or device under attachments/ would block the read forever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
    const auto bytes = common::read_file(*file);
    if (!bytes) return std::nullopt;
    return data_uri(*vault_path, *bytes);
}

std::string inline_src_attrs(std::string_view html, std::string_view base, const ImageResolver& resolve) {
    std::string out;
    out.reserve(html.size());
    std::string_view rest = html;
    while (auto at = find_src_attr(rest)) {
        const std::size_t after_eq = *at + 4;
        out.append(rest.substr(0, after_eq));
        rest.remove_prefix(after_eq);
        std::size_t i = 0;
        while (i < rest.size() && is_html_space(rest[i])) ++i;
        if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'')) continue;
        const auto close = rest.find(rest[i], i + 1);
        if (close == std::string_view::npos) break;
        out.append(rest.substr(0, i + 1));
        const std::string_view reference = rest.substr(i + 1, close - i - 1);
        if (auto uri = inlined(base, reference, resolve)) {
            out += *uri;
        } else {
            out += reference;
        }
        rest.remove_prefix(close);
    }
    out.append(rest);
    return out;
}

std::string inline_css_urls(std::string_view html, std::string_view base, const ImageResolver& resolve) {
    std::string out;
    out.reserve(html.size());
    std::string_view rest = html;
    while (auto at = find_css_url(rest)) {
        const std::size_t after_paren = *at + 4;
        out.append(rest.substr(0, after_paren));
        rest.remove_prefix(after_paren);
        const auto close = rest.find(')');
        if (close == std::string_view::npos) break;
        const std::string_view argument = rest.substr(0, close);
        std::string_view reference = common::text::trim(argument, detail::kHtmlSpace);
        std::string_view quote;
        if (reference.size() >= 2 && (reference.front() == '"' || reference.front() == '\'') &&
            reference.back() == reference.front()) {
            quote = reference.substr(0, 1);
            reference = reference.substr(1, reference.size() - 2);
        }
        if (auto uri = inlined(base, reference, resolve)) {
            // The argument keeps its own quoting: a call inside a double-quoted style attribute
            // is written with single quotes or none, and a double quote would end the attribute.
            // A data URI holds no blank, quote or parenthesis, so it needs no quotes of its own.
            out.append(quote).append(*uri).append(quote);
        } else {
            out += argument;
        }
        rest.remove_prefix(close);
    }
    out.append(rest);
    return out;
}

// Elements whose content a browser running scripts reads as raw text up to the first end tag,
// as written in the text: `<script` or `<noscript` followed by `>`, `/` or white space, up to
// the next end tag of its own; an unclosed one takes the rest of the text with it. A noscript
// element shows nothing where scripts run, and its text can hide live markup from a parser
// that reads it as markup.
std::string remove_raw_elements(std::string_view html, std::string_view name) {
    const std::string low = ascii_lower(html);
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const auto at = low.find(open, from);
        if (at == std::string::npos) break;
        const std::size_t next = at + open.size();
        const char c = next < low.size() ? low[next] : '\0';
        if (next < low.size() &&
            (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
            out.append(html.substr(copied, at - copied));
            const auto end = low.find(close, next);
            copied = from = end == std::string::npos ? html.size() : end + close.size();
            if (end == std::string::npos) break;
        } else {
            from = next;
        }
    }
    out.append(html.substr(copied));
    return out;
}

std::string remove_script_elements(std::string_view html) {
    return remove_raw_elements(remove_raw_elements(html, "noscript"), "script");
}

struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string_view replacement;
};

// What a browser would take as the scheme: leading controls and spaces dropped, tabs and
// line breaks ignored anywhere, letters in any case.
bool has_scheme(std::string_view value, std::string_view scheme) {
    std::string s;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (s.empty() && c <= 0x20) continue;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        s += ascii_lower(static_cast<char>(c));
        if (s.size() == scheme.size()) break;
    }
    return s == scheme;
}

bool is_javascript_url(std::string_view value) { return has_scheme(value, "javascript:"); }

// An animation's value list ("a;b;javascript:...") sets each value in turn.
bool lists_javascript_url(std::string_view value) {
    while (true) {
        const auto semi = value.find(';');
        if (is_javascript_url(value.substr(0, semi))) return true;
        if (semi == std::string_view::npos) return false;
        value.remove_prefix(semi + 1);
    }
}

bool points_into(const GumboStringPiece& piece, std::string_view text) {
    return piece.data != nullptr && piece.data >= text.data() && piece.data + piece.length <= text.data() + text.size();
}

void collect_edits(const GumboNode* node, std::string_view text, std::vector<Edit>& edits) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
        const GumboVector& children = node->v.document.children;
        for (unsigned i = 0; i < children.length; ++i) {
            collect_edits(static_cast<const GumboNode*>(children.data[i]), text, edits);
        }
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& el = node->v.element;
    const bool embeds = el.tag == GUMBO_TAG_OBJECT || el.tag == GUMBO_TAG_EMBED || el.tag == GUMBO_TAG_APPLET;
    if ((el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_NOSCRIPT || embeds) && points_into(el.original_tag, text)) {
        // A script start tag the text scan did not recognise (a form feed after the name), or a
        // plug-in that could load a page of its own (a data: document runs its scripts).
        const std::size_t begin = static_cast<std::size_t>(el.original_tag.data - text.data());
        std::size_t end = text.size();
        if (el.tag == GUMBO_TAG_EMBED) {
            end = begin + el.original_tag.length;  // a void element: its start tag is all of it
        } else if (points_into(el.original_end_tag, text)) {
            end = static_cast<std::size_t>(el.original_end_tag.data - text.data()) + el.original_end_tag.length;
        }
        edits.push_back({begin, end, ""});
        return;
    }
    for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        if (!points_into(attr->original_name, text)) continue;  // inserted by the parser
        const std::size_t name_at = static_cast<std::size_t>(attr->original_name.data - text.data());
        const bool has_value = points_into(attr->original_value, text);
        const std::size_t value_at = has_value ? static_cast<std::size_t>(attr->original_value.data - text.data()) : 0;
        const std::size_t attr_end =
            has_value ? value_at + attr->original_value.length : name_at + attr->original_name.length;
        const std::string_view name = attr->name;
        if (name.size() > 2 && name.starts_with("on")) {
            edits.push_back({name_at, attr_end, ""});
        } else if (name == "srcdoc") {
            // A frame's inline document would run scripts of its own.
            edits.push_back({name_at, attr_end, ""});
        } else if (has_value &&
                   (is_javascript_url(attr->value) || ((el.tag == GUMBO_TAG_IFRAME || el.tag == GUMBO_TAG_FRAME) &&
                                                       name == "src" && has_scheme(attr->value, "data:")))) {
            edits.push_back({value_at, attr_end, "\"about:blank\""});
        } else if (has_value && lists_javascript_url(attr->value)) {
            edits.push_back({name_at, attr_end, ""});
        }
    }
    for (unsigned i = 0; i < el.children.length; ++i) {
        collect_edits(static_cast<const GumboNode*>(el.children.data[i]), text, edits);
    }
}

// One pass over the parsed tree; whether anything was edited.
bool remove_script_attributes_once(std::string& html) {
    GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<Edit> edits;
    collect_edits(parsed->document, html, edits);
    gumbo_destroy_output(&kGumboDefaultOptions, parsed);
    if (edits.empty()) return false;
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    for (const auto& e : edits) {
        if (e.begin < copied) continue;  // inside a span already removed
        out.append(html, copied, e.begin - copied);
        out += e.replacement;
        copied = e.end;
    }
    out.append(html, copied);
    html = std::move(out);
    return true;
}

// Script-running attributes and leftover script elements, found on the parsed tree and
// edited in the text in place so that everything else stays byte for byte. Parsed again
// until clean: a browser ignores a repeated attribute that becomes live once the first copy
// is gone, and a removal can join the text around it into a new tag.
std::string remove_script_attributes(std::string html) {
    for (int pass = 0; pass < 64; ++pass) {
        if (!remove_script_attributes_once(html)) return html;
    }
    // Only a page built to rebuild scripts out of their own remains gets here: nothing of
    // it is safe to keep.
    return {};
}

}  // namespace

std::optional<std::size_t> find_src_attr(std::string_view text) {
    for (std::size_t i = 0; i + 4 < text.size(); ++i) {
        if ((i == 0 || is_html_space(text[i - 1])) && istarts_with(text.substr(i), "src") && text[i + 3] == '=')
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_css_url(std::string_view text) {
    for (std::size_t i = 0; i + 4 < text.size(); ++i) {
        if ((i == 0 || !is_alnum(text[i - 1])) && istarts_with(text.substr(i), "url") && text[i + 3] == '(') return i;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_image(std::string_view base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos || reference.starts_with("data:") ||
        reference.starts_with('#')) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments;
    auto split = [](std::string_view s, auto&& each) {
        while (true) {
            const auto slash = s.find('/');
            each(s.substr(0, slash));
            if (slash == std::string_view::npos) break;
            s.remove_prefix(slash + 1);
        }
    };
    split(base, [&](std::string_view seg) {
        if (!seg.empty()) segments.push_back(seg);
    });
    split(reference, [&](std::string_view seg) {
        if (seg.empty() || seg == ".") return;
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
            return;
        }
        segments.push_back(seg);
    });
    std::string path;
    for (const auto seg : segments) {
        if (!path.empty()) path += '/';
        path += seg;
    }
    if (path.starts_with("attachments/") || path.starts_with("brand/")) return path;
    return std::nullopt;
}

std::string data_uri(std::string_view path, std::string_view bytes) {
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string{} : ascii_lower(path.substr(dot + 1));
    std::string_view media = "application/octet-stream";
    if (ext == "png")
        media = "image/png";
    else if (ext == "jpg" || ext == "jpeg")
        media = "image/jpeg";
    else if (ext == "gif")
        media = "image/gif";
    else if (ext == "webp")
        media = "image/webp";
    else if (ext == "svg")
        media = "image/svg+xml";
    std::string out = "data:";
    out.append(media).append(";base64,").append(common::base64::encode(bytes));
    return out;
}

std::string inline_images(std::string_view html, std::string_view base, const ImageResolver& resolve) {
    return inline_css_urls(inline_src_attrs(html, base, resolve), base, resolve);
}

std::string strip_scripts(std::string_view html) {
    // Nothing of a page too deep to parse safely is kept.
    if (detail::html_nesting(html) > detail::kMaxHtmlNesting) return {};
    return remove_script_attributes(remove_script_elements(html));
}

}  // namespace doc_export
