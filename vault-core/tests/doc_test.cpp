/*
 * Checks how a text is split into a YAML front matter block and a body, how values are read and
 * set, and how the document is written back. Most tests are tables whose rows go through the same
 * parse and render helpers. Where quoting matters, a document is rendered and parsed a second
 * time, since a value is only kept if it reads back as the same string.
 */
#include "vault_core/doc.hpp"

#include <gtest/gtest.h>

using vault_core::Error;
using vault_core::doc::Doc;

namespace {

// On failure this records the error and returns an empty Doc, so a table carries on with its next
// row instead of reading a value that isn't there.
Doc parse_ok(std::string_view text) {
    auto d = Doc::parse(text);
    EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
    return d ? *d : Doc{};
}

std::string render_ok(const Doc& d) {
    auto r = d.render();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : std::string();
}

// Lists the keys in the order the mapping yields them, which is what the key order test compares.
std::vector<std::string> keys(const Doc& d) {
    std::vector<std::string> out;
    for (const auto& kv : d.frontmatter) out.push_back(kv.first.Scalar());
    return out;
}

}  // namespace

TEST(Doc, SplitsBlockAndBody) {
    struct Case {
        const char* text;
        bool has_frontmatter;
        std::size_t keys;
        const char* body;
    };
    // A block opens only with --- as the very first bytes, so a leading space or a byte order mark
    // prevents it. It ends at the next --- line, where extra carriage returns are allowed but a
    // trailing space is not. Without a complete block the whole text is the body, and that is no
    // error. A block that is blank or holds only ~ counts as an empty mapping. In the last row the
    // third --- already belongs to the body.
    const Case cases[] = {
        {"---\n---\nbody", true, 0, "body"},
        {"---\n", false, 0, "---\n"},
        {"---\ntitle: x\n", false, 0, "---\ntitle: x\n"},
        {"---\r\ntitle: x\r\n---\r\nbody\r\n", true, 1, "body\r\n"},
        {"---\ntitle: x\n---\r\r\nrest", true, 1, "rest"},
        {"---\ntitle: x\n--- \nrest", false, 0, "---\ntitle: x\n--- \nrest"},
        {"---\n~\n---\nb", true, 0, "b"},
        {"---\n   \n---\nb", true, 0, "b"},
        {"\xEF\xBB\xBF---\na: 1\n---\n", false, 0, "\xEF\xBB\xBF---\na: 1\n---\n"},
        {" ---\na: 1\n---\n", false, 0, " ---\na: 1\n---\n"},
        {"no front matter", false, 0, "no front matter"},
        {"---\na: 1\n---\n---\nx", true, 1, "---\nx"},
    };
    for (const auto& c : cases) {
        Doc d = parse_ok(c.text);
        EXPECT_EQ(d.has_frontmatter, c.has_frontmatter) << c.text;
        EXPECT_EQ(d.frontmatter.size(), c.keys) << c.text;
        EXPECT_EQ(d.body, c.body) << c.text;
    }
}

TEST(Doc, RefusesBadBlocks) {
    // Valid YAML that is a sequence or a scalar gets a different error kind from YAML that can't
    // be parsed.
    auto seq = Doc::parse("---\n- a\n- b\n---\nbody");
    ASSERT_FALSE(seq.has_value());
    EXPECT_EQ(seq.error().kind(), Error::Kind::FrontmatterNotMapping);
    EXPECT_EQ(seq.error().message(), "frontmatter is not a YAML mapping");

    auto scalar = Doc::parse("---\njust text\n---\n");
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error().kind(), Error::Kind::FrontmatterNotMapping);

    auto bad = Doc::parse("---\ntitle: [unclosed\n---\nbody");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), Error::Kind::Yaml);
    EXPECT_EQ(bad.error().message(), "yaml: error at line 3, column 1: end of sequence flow not found");
}

TEST(Doc, RenderRoundTrips) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Rendering keeps the meaning, not every byte. A block is written even if the text had none,
    // its line ends become \n while the body keeps its own, and '' comes back as "". Tags, key
    // order and the layout of lists and nested mappings stay.
    const Case cases[] = {
        {"---\n---\nbody", "---\n---\nbody"},
        {"---\r\ntitle: x\r\n---\r\nbody\r\n", "---\ntitle: x\n---\nbody\r\n"},
        {"plain text\n", "---\n---\nplain text\n"},
        {"---\nid: 01J\ntype: topic\ntitle: \"2024\"\nn: 5\nok: true\nnone: ~\ncafé: naïve\n---\n# T\n",
         "---\nid: 01J\ntype: topic\ntitle: \"2024\"\nn: 5\nok: true\nnone: ~\ncafé: naïve\n---\n# T\n"},
        {"---\ntopics: [a, b]\nnested:\n  k: v\n---\n", "---\ntopics: [a, b]\nnested:\n  k: v\n---\n"},
        {"---\nk: !tag text\nn: !!str 5\ne: ''\n---\n", "---\nk: !tag text\nn: !!str 5\ne: \"\"\n---\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_ok(parse_ok(c.in)), c.out) << c.in;
}

TEST(Doc, QuotedStringsStayStrings) {
    // Each of these, quoted in the text, would read back as another type if written plain.
    const char* values[] = {"2024", "1.5", "-3", "0x1F", "1e3", ".inf", "true", "False", "null", "~", "", "yes", "off"};
    for (const char* v : values) {
        std::string text = std::string("---\ntitle: \"") + v + "\"\n---\n";
        Doc d = parse_ok(text);
        // Changes the document before it is rendered, so the title has to keep its quotes through
        // an edit of another key.
        d.set_str("other", "x");
        ASSERT_EQ(d.get_str("title"), std::optional<std::string>(v)) << v;
        Doc again = parse_ok(render_ok(d));
        EXPECT_EQ(again.get_str("title"), std::optional<std::string>(v)) << v << " -> " << render_ok(d);
        EXPECT_EQ(again.get_str("other"), "x");
    }
    // Text that the writer must quote or escape to keep it the same string.
    const char* awkward[] = {"- a",  "a: b", "#c",    "@x",          "`x",   "'q'", "\"dq\"", " lead", "trail ",
                             "x\ny", "t\tx", "!tag",  "&anc",        "*ali", "[x]", "{y}",    "%",     "0o17",
                             "+1",   ".5",   "1_000", "caf\xC3\xA9", "|",    ">",   "? q",    "a #b",  "---"};
    // Each value is stored both as a single string and as a list item, since it has to survive in
    // both places.
    for (const char* v : awkward) {
        Doc d;
        d.set_str("k", v);
        d.set_list("l", {v});
        Doc again = parse_ok(render_ok(d));
        EXPECT_EQ(again.get_str("k"), std::optional<std::string>(v)) << v << " -> " << render_ok(d);
        EXPECT_EQ(again.list("l"), std::vector<std::string>{v}) << v;
    }
    Doc d;
    // If the setter wrote this plain, it would read back as a number, and get_str gives nothing
    // for a number. The same goes for "true" in the list, which would be skipped.
    d.set_str("year", "2024");
    d.set_list("tags", {"true", "a"});
    Doc again = parse_ok(render_ok(d));
    EXPECT_EQ(again.get_str("year"), "2024");
    EXPECT_EQ(again.list("tags"), (std::vector<std::string>{"true", "a"}));
}

TEST(Doc, GetStrTellsStringsApart) {
    struct Case {
        const char* yaml;
        std::optional<std::string> value;
    };
    // Numbers, booleans, nulls, collections and a missing key all give nothing. Quotes, !!str or a
    // custom tag make a scalar a string, so !!str 5 gives "5" while !!int 5 gives nothing. Plain
    // yes, 1.2.3 and a timestamp count as text.
    const Case cases[] = {
        {"k: 5", std::nullopt},
        {"k: 5.0", std::nullopt},
        {"k: true", std::nullopt},
        {"k: ~", std::nullopt},
        {"k:", std::nullopt},
        {"k: [a]", std::nullopt},
        {"k: {a: b}", std::nullopt},
        {"k: '5'", "5"},
        {"k: text", "text"},
        {"k: !tag text", "text"},
        {"k: !!str 5", "5"},
        {"k: !!int 5", std::nullopt},
        {"k: yes", "yes"},
        {"k: 1.2.3", "1.2.3"},
        {"k: 2026-10-28T14:03:00.000Z", "2026-10-28T14:03:00.000Z"},
        {"other: x", std::nullopt},
    };
    for (const auto& c : cases) {
        Doc d = parse_ok(std::string("---\n") + c.yaml + "\n---\n");
        EXPECT_EQ(d.get_str("k"), c.value) << c.yaml;
    }
}

TEST(Doc, ListReadsStringsAndSequences) {
    using L = std::vector<std::string>;
    struct Case {
        const char* yaml;
        L items;
    };
    // A single string reads as a list of one, and an empty string as no items. Items that aren't
    // strings are skipped, so [a, 1, b] gives a and b. A custom tag on the sequence empties the
    // result, but one on an item does not.
    const Case cases[] = {
        {"topics: alpha", {"alpha"}},
        {"topics: ''", {}},
        {"topics: [a, 1, b]", {"a", "b"}},
        {"topics: 5", {}},
        {"topics: !x [a]", {}},
        {"topics: [!t a, {x: y}, ~, 'b']", {"a", "b"}},
        {"other: a", {}},
        {"topics:\n  - a\n  - b", {"a", "b"}},
    };
    for (const auto& c : cases) {
        Doc d = parse_ok(std::string("---\n") + c.yaml + "\n---\n");
        EXPECT_EQ(d.list("topics"), c.items) << c.yaml;
    }
}

TEST(Doc, SettersKeepKeyOrder) {
    Doc d = parse_ok("---\nid: 01J\ntype: page\ntitle: T\n---\nbody");
    d.set_str("type", "topic");
    d.set_list("topics", {"a", "b"});
    std::string id = "01K";
    d.set_str("id", id);
    // A key that exists is replaced where it stands; only the new one, topics, goes to the end.
    EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "type", "title", "topics"}));
    EXPECT_EQ(render_ok(d), "---\nid: 01K\ntype: topic\ntitle: T\ntopics:\n  - a\n  - b\n---\nbody");
}

TEST(Doc, ToJson) {
    Doc d = parse_ok("---\nz: 1\na: '2'\nb: [true, ~, 1.5, x]\nc: {k: -7}\n---\n");
    auto j = vault_core::doc::to_json(d.frontmatter);
    ASSERT_TRUE(j.has_value());
    // The keys come out sorted rather than in document order, and the quoted '2' stays a string
    // while the plain 1 becomes a number.
    EXPECT_EQ(j->dump(), R"({"a":"2","b":[true,null,1.5,"x"],"c":{"k":-7},"z":1})");
    // A sequence is a legal YAML key, so parsing succeeds, but JSON keys must be strings and the
    // conversion fails.
    Doc bad = parse_ok("---\n[a]: 1\n---\n");
    EXPECT_FALSE(vault_core::doc::to_json(bad.frontmatter).has_value());
}

TEST(Doc, CopiesAreIndependent) {
    Doc a = parse_ok("---\ntitle: \"2024\"\ntopics: [a]\n---\nbody");
    // If a copy shared its mapping with its source, the changes to b would show up in a. The
    // assignment to c is checked the same way: its new key must not appear in b.
    Doc b = a;
    b.set_str("title", "changed");
    b.set_list("topics", {});
    Doc c;
    c = b;
    c.set_str("new", "x");
    EXPECT_EQ(render_ok(a), "---\ntitle: \"2024\"\ntopics: [a]\n---\nbody");
    EXPECT_EQ(render_ok(b), "---\ntitle: changed\ntopics: []\n---\nbody");
    EXPECT_EQ(Doc(a).get_str("title"), "2024");
}
