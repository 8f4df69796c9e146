/*
 * Splits a text into YAML frontmatter and a body, and joins them again. Doc::parse loads the block
 * between the `---` lines into a YAML node, the getters and setters work on that node, and
 * Doc::render emits it afresh in front of the untouched body. yaml-cpp keeps scalars as text, so
 * resolve_plain decides what an unquoted one means, and reading, emitting and the JSON conversion
 * share its answer. The tag "!" marks a scalar as quoted, and thus as a string whatever its text.
 */
#include "vault_core/doc.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vault_core::doc {
namespace {

// yaml-cpp expands the `!!` shorthand to this prefix, so `!!str` arrives as kStrTag.
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

enum class Plain { Null, Bool, Int, Float, String };

// False for an empty string, so that "-", "0x" and "1e" don't pass as numbers.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
        // A dot needs a digit on at least one side: "1." and ".5" pass, "." doesn't.
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (!all_of(s.substr(i), is_dec)) return false;
        i = s.size();
    }
    // Anything left over fails the whole text: "1.2.3" stops at its second dot.
    return i == s.size();
}

// How a plain (unquoted, untagged) scalar reads under the YAML 1.2 core schema.
Plain resolve_plain(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Plain::Null;
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return Plain::Bool;
    std::string_view unsigned_part = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    // Tried before the float test, which would accept bare digits too. Leading zeros don't mean
    // octal: "007" is the integer 7.
    if (all_of(unsigned_part, is_dec)) return Plain::Int;
    // The octal and hexadecimal forms take no sign, so "-0x1F" is a string.
    if (s.starts_with("0o") && all_of(s.substr(2), is_oct)) return Plain::Int;
    if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) return Plain::Int;
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") return Plain::Float;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return Plain::Float;
    if (is_float_text(s)) return Plain::Float;
    return Plain::String;
}

// Words that older YAML readers take for booleans; quoting them costs nothing and keeps
// a string a string for every reader.
bool is_yaml11_bool(std::string_view s) {
    static constexpr std::string_view words[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                                 "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
    for (auto w : words)
        if (s == w) return true;
    return false;
}

// yaml-cpp's parser tags an untagged node "?", or "!" if it is a quoted scalar; a node built in
// code has an empty tag.
bool is_plain_tag(const std::string& tag) { return tag.empty() || tag == "?"; }

// Writes a tag back in the shortest form that fits: a core tag as `!!int`, a local one as `!note`,
// others in full as `!<...>`. The marks for plain and quoted are no tags of the user's and are
// left out.
void emit_tag(YAML::Emitter& e, const std::string& tag) {
    if (is_plain_tag(tag) || tag == "!") return;
    std::string_view t = tag;
    if (t.starts_with(kCoreTagPrefix))
        e << YAML::SecondaryTag(std::string(t.substr(kCoreTagPrefix.size())));
    else if (t.size() > 1 && t[0] == '!' && t[1] != '!' && t.find('!', 1) == std::string_view::npos)
        e << YAML::LocalTag(std::string(t.substr(1)));
    else
        e << YAML::VerbatimTag(tag);
}

// Writes a node and, by recursion, what is below it. Only the call from render sets `force_block`,
// so the top-level mapping comes out in block style while nested collections keep the flow style
// they were read with.
void emit(YAML::Emitter& e, const YAML::Node& n, bool force_block) {
    emit_tag(e, n.Tag());
    switch (n.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            e << YAML::Null;
            break;
        case YAML::NodeType::Scalar: {
            const std::string& s = n.Scalar();
            // A quoted string that would read back as a number, boolean or null stays quoted.
            bool quote = n.Tag() == "!" && (resolve_plain(s) != Plain::String || is_yaml11_bool(s));
            // A quoted "42" would read back as an integer, so it goes out quoted; an unquoted 42
            // carries the tag "?" and goes out bare.
            if (quote) e << YAML::DoubleQuoted;
            e << s;
            break;
        }
        case YAML::NodeType::Sequence:
            // An empty block sequence would come out as "key:\n  []".
            if (!force_block && (n.Style() == YAML::EmitterStyle::Flow || n.size() == 0)) e << YAML::Flow;
            e << YAML::BeginSeq;
            for (const auto& item : n) emit(e, item, false);
            e << YAML::EndSeq;
            break;
        case YAML::NodeType::Map:
            if (!force_block && (n.Style() == YAML::EmitterStyle::Flow || n.size() == 0)) e << YAML::Flow;
            e << YAML::BeginMap;
            for (const auto& kv : n) {
                e << YAML::Key;
                emit(e, kv.first, false);
                e << YAML::Value;
                emit(e, kv.second, false);
            }
            e << YAML::EndMap;
            break;
    }
}

// The const map makes operator[] a pure read that adds no entry for a missing key. When the
// frontmatter isn't a map the result is a null node, which get_str and list both treat as no
// value.
const YAML::Node lookup(const YAML::Node& map, std::string_view key) {
    if (!map.IsMap()) return YAML::Node();
    return map[std::string(key)];
}

YAML::Node string_node(std::string value) {
    YAML::Node n(std::move(value));
    n.SetTag("!");  // the non-specific tag of a quoted scalar: always a string
    return n;
}

bool only_white_space(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Needs a non-empty `s`, since its first character is read unchecked; resolve_plain calls empty
// text null, so to_json never passes it here.
std::optional<common::json> number_json(std::string_view s, Plain kind) {
    std::string text(s);
    if (kind == Plain::Int) {
        bool neg = !text.empty() && text[0] == '-';
        std::string_view digits = (text[0] == '-' || text[0] == '+') ? s.substr(1) : s;
        int base = 10;
        if (digits.starts_with("0x"))
            base = 16, digits.remove_prefix(2);
        else if (digits.starts_with("0o"))
            base = 8, digits.remove_prefix(2);
        // strtoull reports overflow through errno but doesn't clear it on success, so an old value
        // would look like an overflow.
        errno = 0;
        std::string d(digits);
        unsigned long long v = std::strtoull(d.c_str(), nullptr, base);
        if (errno == 0) {
            if (!neg) return common::json(static_cast<std::uint64_t>(v));
            // The lowest 64-bit integer has a magnitude one above the highest, hence the extra 1.
            // The subtraction wraps in unsigned arithmetic and the cast makes it negative: "-5"
            // gives v = 5 and then -5.
            if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1ULL)
                return common::json(static_cast<std::int64_t>(0 - v));
        }
        // Too large for 64 bits: keep its magnitude as a float.
        return common::json(std::strtod(text.c_str(), nullptr));
    }
    std::string_view u = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    // JSON has no infinity or NaN, so both become null, as does a number such as 1e999 that
    // overflows a double. Reading u[1] is in range because a lone "." never counts as a float.
    if (u.starts_with('.') && (u[1] == 'i' || u[1] == 'I' || u[1] == 'n' || u[1] == 'N')) return common::json(nullptr);
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return common::json(nullptr);
    return common::json(v);
}

// The reader's sentence, its line counted in the file (the block starts on line 2).
std::string reader_message(const YAML::Exception& e) {
    if (e.mark.is_null()) return e.msg;
    return "error at line " + std::to_string(e.mark.line + 2) + ", column " + std::to_string(e.mark.column + 1) + ": " +
           e.msg;
}

}  // namespace

// The tag decides first: a quoted or `!!str` scalar is a string whatever its text, and one with
// another core tag, such as `!!int`, never is. A custom tag is looked through to the text only if
// `through_tags` is set.
bool is_string(const YAML::Node& node, bool through_tags) {
    if (!node.IsScalar()) return false;
    const std::string& tag = node.Tag();
    if (tag == "!" || tag == kStrTag) return true;
    if (is_plain_tag(tag)) return resolve_plain(node.Scalar()) == Plain::String;
    if (std::string_view(tag).starts_with(kCoreTagPrefix)) return false;
    return through_tags && resolve_plain(node.Scalar()) == Plain::String;
}

// A YAML::Node is a handle to shared data, so without the clone an edit to one Doc would show up
// in its copy.
Doc::Doc(const Doc& other)
    : frontmatter(YAML::Clone(other.frontmatter)), body(other.body), has_frontmatter(other.has_frontmatter) {}

Doc& Doc::operator=(const Doc& other) {
    if (this != &other) {
        frontmatter = YAML::Clone(other.frontmatter);
        body = other.body;
        has_frontmatter = other.has_frontmatter;
    }
    return *this;
}

// A text with no opening `---` line, or with no closing one, is not an error: all of it becomes
// the body. Broken YAML, or a block that is a list or a lone scalar, is.
Result<Doc> Doc::parse(std::string_view text) {
    Doc d;
    std::size_t start = 0;
    if (text.starts_with("---\n"))
        start = 4;
    else if (text.starts_with("---\r\n"))
        start = 5;
    else {
        d.body = std::string(text);
        return d;
    }
    std::optional<std::string_view> yaml;
    // Looks for the closing line, which may end in a carriage return or lack a final newline. In
    // "---\na: 1\n---\nhi" start is 4 and the closing line is found at 9, so the YAML is "a: 1\n"
    // and the body "hi".
    for (std::size_t pos = start; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line == "---") {
            yaml = text.substr(start, pos - start);
            d.body = std::string(text.substr(end));
            break;
        }
        pos = end;
    }
    if (!yaml) {
        d.body = std::string(text);
        return d;
    }
    d.has_frontmatter = true;
    // A blank block still counts as frontmatter being there, with no values in it.
    if (only_white_space(*yaml)) return d;
    try {
        YAML::Node node = YAML::Load(std::string(*yaml));
        // A block holding nothing but comments loads as null and is accepted as empty.
        if (node.IsMap())
            d.frontmatter = node;
        else if (!node.IsNull())
            return fail(Error::frontmatter_not_mapping());
    } catch (const YAML::Exception& e) {
        return fail(Error::yaml(reader_message(e)));
    }
    return d;
}

// The `---` lines are written even when there are no values, so a text parsed without a block
// gains an empty one. YAML comments don't survive, as yaml-cpp doesn't keep them in the node.
Result<std::string> Doc::render() const {
    std::string yaml;
    if (frontmatter.IsMap() && frontmatter.size() > 0) {
        try {
            YAML::Emitter e;
            emit(e, frontmatter, true);
            // The emitter records a misuse as a state instead of throwing, so it needs a check
            // besides the catch below.
            if (!e.good()) return fail(Error::yaml(e.GetLastError()));
            yaml = e.c_str();
            yaml += '\n';
        } catch (const YAML::Exception& e) {
            return fail(Error::yaml(e.what()));
        }
    }
    std::string out;
    // The 8 is for the two `---` lines with their newlines.
    out.reserve(yaml.size() + body.size() + 8);
    out += "---\n";
    out += yaml;
    out += "---\n";
    out += body;
    return out;
}

// Gives nothing for a missing key, a list, or an unquoted value that reads as another type:
// `title: 2024` has no string, `title: "2024"` has.
std::optional<std::string> Doc::get_str(std::string_view key) const {
    YAML::Node v = lookup(frontmatter, key);
    if (!v.IsDefined() || !is_string(v)) return std::nullopt;
    return v.Scalar();
}

// A lone string counts as a list of one, unless it is empty. In a sequence, items that aren't
// strings are dropped without an error, but empty strings stay.
std::vector<std::string> Doc::list(std::string_view key) const {
    std::vector<std::string> out;
    YAML::Node v = lookup(frontmatter, key);
    if (!v.IsDefined()) return out;
    // A tagged value at the top is not looked through.
    const std::string& tag = v.Tag();
    bool custom_tag = !is_plain_tag(tag) && tag != "!" && !std::string_view(tag).starts_with(kCoreTagPrefix);
    if (custom_tag) return out;
    if (v.IsScalar()) {
        if (is_string(v, false) && !v.Scalar().empty()) out.push_back(v.Scalar());
    } else if (v.IsSequence()) {
        for (const auto& item : v)
            if (is_string(item)) out.push_back(item.Scalar());
    }
    return out;
}

void Doc::set_str(std::string_view key, const std::string& value) { set_str(key, std::string(value)); }

// Tagging the value as quoted keeps it a string: "42" is rendered in quotes and get_str finds it
// again. yaml-cpp turns a null frontmatter into a map on the first assignment.
void Doc::set_str(std::string_view key, std::string&& value) {
    frontmatter[std::string(key)] = string_node(std::move(value));
}

// Replaces the former value whole. An empty vector leaves the key in place with an empty list,
// which render writes as [].
void Doc::set_list(std::string_view key, const std::vector<std::string>& values) {
    YAML::Node seq(YAML::NodeType::Sequence);
    for (const auto& v : values) seq.push_back(string_node(v));
    frontmatter[std::string(key)] = seq;
}

// Converts recursively, and gives nothing for the whole node as soon as one map at any depth has a
// key that isn't a scalar.
std::optional<common::json> to_json(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            return common::json(nullptr);
        case YAML::NodeType::Scalar: {
            const std::string& s = node.Scalar();
            if (is_string(node)) return common::json(s);
            Plain kind = resolve_plain(s);
            switch (kind) {
                case Plain::Null:
                    return common::json(nullptr);
                case Plain::Bool:
                    // resolve_plain accepts just "true" and "false" in three spellings each, so
                    // the first letter settles it.
                    return common::json(s[0] == 't' || s[0] == 'T');
                case Plain::Int:
                case Plain::Float:
                    return number_json(s, kind);
                case Plain::String:
                    // Reached by text that doesn't fit its core tag, such as `!!int abc`, which is
                    // passed on as a string.
                    return common::json(s);
            }
            return common::json(s);
        }
        case YAML::NodeType::Sequence: {
            common::json arr = common::json::array();
            for (const auto& item : node) {
                auto v = to_json(item);
                if (!v) return std::nullopt;
                arr.push_back(std::move(*v));
            }
            return arr;
        }
        case YAML::NodeType::Map: {
            common::json obj = common::json::object();
            for (const auto& kv : node) {
                // A null key, such as `~`, is not a scalar to yaml-cpp and is refused too.
                if (!kv.first.IsScalar()) return std::nullopt;
                auto v = to_json(kv.second);
                if (!v) return std::nullopt;
                // The key's text is taken without its type, so the keys 1 and "1" fall together
                // and the later value wins.
                obj[kv.first.Scalar()] = std::move(*v);
            }
            return obj;
        }
    }
    return std::nullopt;
}

}  // namespace vault_core::doc
