/*
 * Small Markdown files are written into a temporary vault and read back with read_doc, which has
 * three outcomes: a document, a view with exists false, or an error. The first test compares the
 * whole JSON text of the views; the second covers the errors and the size limit.
 */
#include "app_core/doc_view.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "vault_dir.hpp"

using namespace app_core;

TEST(DocView, ReadsDocuments) {
    VaultDir v;
    v.put("notes/t.md", "---\ntitle: Plan\nzeta: 1\nalpha: [a, b]\n---\n# Heading\nbody\n");
    // The title 12 is a YAML number, and the heading has extra spaces and a carriage return around
    // its text, which the expected title "Q3 review" no longer has.
    v.put("notes/h.md", "---\ntype: source\ntitle: 12\n---\nintro\n\n#  Q3 review  \r\nmore\n");
    v.put("notes/plain.md", "no heading\n#hashtag\n");
    // A lone 0xE9 byte is Latin-1 and not valid UTF-8, so this file is shown as absent.
    v.put("notes/latin1.md", "caf\xE9\n");

    struct Case {
        const char* rel;
        const char* json;
    };
    // Whole strings are compared, so key order counts: the file has title, zeta, alpha, and the
    // view gives alpha, title, zeta.
    const Case cases[] = {
        {"notes/t.md",
         R"({"path":"notes/t.md","exists":true,"title":"Plan","frontmatter":{"alpha":["a","b"],"title":"Plan","zeta":1},"body":"# Heading\nbody\n"})"},
        // A title that is not a string gives way to the first level-one heading.
        {"notes/h.md",
         R"({"path":"notes/h.md","exists":true,"title":"Q3 review","frontmatter":{"title":12,"type":"source"},"body":"intro\n\n#  Q3 review  \r\nmore\n"})"},
        {"notes/plain.md",
         R"({"path":"notes/plain.md","exists":true,"title":null,"frontmatter":{},"body":"no heading\n#hashtag\n"})"},
        {"notes/missing.md", R"({"path":"notes/missing.md","exists":false,"title":null,"frontmatter":{},"body":""})"},
        {"notes/latin1.md", R"({"path":"notes/latin1.md","exists":false,"title":null,"frontmatter":{},"body":""})"},
        {"notes", R"({"path":"notes","exists":false,"title":null,"frontmatter":{},"body":""})"},
    };
    for (const auto& c : cases) {
        auto r = read_doc(v.root, c.rel);
        ASSERT_TRUE(r) << c.rel << ": " << r.error();
        EXPECT_EQ(to_json(*r).dump(), c.json) << c.rel;
    }
}

TEST(DocView, Refusals) {
    VaultDir v;
    // An unclosed list fails in the YAML parser, while list.md below parses but is not a mapping.
    v.put("bad.md", "---\n[unclosed\n---\nbody\n");
    v.put("list.md", "---\n- a\n---\nbody\n");
    v.put("../outside/secret.md", "---\ntitle: secret\n---\n");
    std::filesystem::create_symlink(v.outside / "secret.md", v.root / "leak.md");

    auto bad = read_doc(v.root, "bad.md");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("yaml: ")) << bad.error();
    EXPECT_FALSE(read_doc(v.root, "list.md"));
    auto leak = read_doc(v.root, "leak.md");
    ASSERT_FALSE(leak);
    EXPECT_EQ(leak.error(), "leak.md can't be opened from here. Open it from the vault folder instead.");
    {
        std::ofstream big(v.root / "big.md", std::ios::binary);
        // Seeking to 64 MiB and writing one byte gives a file of 67,108,865 bytes without writing
        // the rest; the block then closes the stream before the file is read.
        big.seekp(64 * 1024 * 1024);
        big << "x";
    }
    // Too large to be a document a person reads here: shown as no document, not as a failure.
    auto big = read_doc(v.root, "big.md");
    ASSERT_TRUE(big) << big.error();
    EXPECT_FALSE(big->exists);
    EXPECT_EQ(big->path, "big.md");
    EXPECT_EQ(big->body, "");
    // This file does exist, so the refusal comes from the path and not from a failed lookup.
    auto up = read_doc(v.root, "../outside/secret.md");
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error(), "not a vault path: ../outside/secret.md");
}
