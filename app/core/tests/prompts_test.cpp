/*
 * Pins the text given to the agent and the marked block that carries the same rules inside a
 * user's file. The preamble has a variant with a shell and one without; the system prompt joins it
 * to the vault's conventions after cutting any marked block out of them. Stripping and ensuring
 * the block must keep the user's own text, and ensuring twice must change nothing more.
 */
#include "app_core/prompts.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace app_core::conversation;

namespace {

std::string block(bool no_shell) { return preamble_block(no_shell); }
// An older version number than the current v7, so the block has to be recognised whatever its
// version.
const std::string kOld = "<!-- lodex:app-preamble v5 -->\nold rules\n<!-- /lodex:app-preamble -->\n";

}  // namespace

TEST(Prompts, PreambleHoldsTheRightParagraphsInOrder) {
    for (bool no_shell : {false, true}) {
        const std::string p = app_preamble(no_shell);
        EXPECT_TRUE(p.starts_with("You are the assistant inside a notes-and-deliverables app.")) << no_shell;
        const auto base2 = p.find(
            "\n\nA request may start with earlier exchanges from the conversation; use them as "
            "context only.");
        const auto shell = p.find("\n\nShell commands run in a sandbox, without asking, from the vault folder.");
        const auto no = p.find("\n\nYou have no shell.");
        const auto rules = p.find(
            "\n\nDeliverables (one-pagers, summaries, drafts, tables) go in deliverables/<short-slug>.md with "
            "frontmatter: type: deliverable, created, topics, title, and sources (the vault paths you used).");
        // Required before the order checks: npos is the largest size_t, so a missing rules
        // paragraph would otherwise pass as coming last.
        ASSERT_NE(base2, std::string::npos);
        ASSERT_NE(rules, std::string::npos);
        // Exactly one of the two shell paragraphs may appear: the sandbox one is absent when
        // `no_shell` is true, the other when it is false.
        EXPECT_EQ(shell == std::string::npos, no_shell);
        EXPECT_EQ(no == std::string::npos, !no_shell);
        EXPECT_LT(base2, no_shell ? no : shell);
        EXPECT_LT(no_shell ? no : shell, rules);
        // Each heading must come after the one before it, so `at` moves forward with every match.
        std::size_t at = rules;
        for (const char* head : {"\n\nNotes:", "\n\nNumbers:", "\n\nDocuments:", "\n\nExports:", "\n\nHTML artifacts:",
                                 "\n\nContent blocks:"}) {
            const auto next = p.find(head);
            ASSERT_NE(next, std::string::npos) << head;
            EXPECT_GT(next, at) << head;
            at = next;
        }
        // An empty line too many or a trailing break would show that paragraphs were joined
        // wrongly; callers add their own separators.
        EXPECT_EQ(p.find("\n\n\n"), std::string::npos);
        EXPECT_FALSE(p.ends_with("\n"));
    }
}

TEST(Prompts, SystemPromptAppendsConventionsWithoutBlocks) {
    // The block sits near the end with blank space after it; both must go, leaving the conventions
    // to end at "Rules.". Empty conventions still leave the two line breaks of the separator.
    const std::string conventions = "# Vault conventions\n\nRules.\n\n" + block(false) + "\n\n  \n";
    EXPECT_EQ(system_prompt(conventions, false), app_preamble(false) + "\n\n# Vault conventions\n\nRules.");
    EXPECT_EQ(system_prompt("", true), app_preamble(true) + "\n\n");
}

TEST(Prompts, StripAndEnsureBlock) {
    struct Case {
        const char* name;
        std::string text;
        std::string stripped;
        std::string ensured;  // with the shell paragraph
    };
    // Ensuring strips old blocks, drops the trailing line feeds and adds three before the new
    // block: "top" with five breaks becomes "top" with three. Trailing spaces and a carriage
    // return stay, but text that is blank throughout counts as empty and leaves the block alone.
    // An unterminated marker followed by another start marker doesn't pair with the later end
    // marker, so "kept" survives.
    const Case cases[] = {
        {"empty", "", "", block(false)},
        {"user text only", "mine\n", "mine\n", "mine\n\n\n" + block(false)},
        // The line break after an end marker is the user's and stays.
        {"old block in the middle", "top\n" + kOld + "bottom\n", "top\n\nbottom\n",
         "top\n\nbottom\n\n\n" + block(false)},
        {"blank lines before a block", "top\n\n\n\n" + kOld, "top\n\n\n\n\n", "top\n\n\n" + block(false)},
        {"current block alone", block(false), "\n", block(false)},
        {"blank text", " \n\t\n", " \n\t\n", block(false)},
        {"two blocks", "a\n" + kOld + "b\n" + block(true), "a\n\nb\n\n", "a\n\nb\n\n\n" + block(false)},
        // A start marker without its end keeps the text after it.
        {"unterminated", "a\n<!-- lodex:app-preamble v6 -->\nkept\n", "a\nkept\n", "a\nkept\n\n\n" + block(false)},
        {"unterminated before a block", "a\n<!-- lodex:app-preamble v6 -->\nkept\n" + kOld + "z", "a\nkept\n\nz",
         "a\nkept\n\nz\n\n\n" + block(false)},
        {"bare prefix at the end", "a <!-- lodex:app-preamble v", "a ", "a \n\n\n" + block(false)},
        {"windows line ends", "a\r\n", "a\r\n", "a\r\n\n\n" + block(false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_preamble_block(c.text), c.stripped) << c.name;
        const std::string once = ensure_preamble_block(c.text, false);
        EXPECT_EQ(once, c.ensured) << c.name;
        EXPECT_EQ(ensure_preamble_block(once, false), once) << c.name << ": not stable";
    }
    // A text full of broken markers is read in one pass and keeps all its other text; the last
    // marker pairs with the end marker.
    std::string hostile;
    // Each of the 200,000 markers is followed by one x. The last x lies between its marker and the
    // end marker and goes with the block, leaving 199,999 and the "!".
    for (int i = 0; i < 200'000; ++i) hostile += "<!-- lodex:app-preamble vx";
    EXPECT_EQ(strip_preamble_block(hostile + std::string(kPreambleEnd) + "!"), std::string(199'999, 'x') + "!");

    EXPECT_TRUE(block(true).starts_with("<!-- lodex:app-preamble v7 -->\nYou are the assistant"));
    EXPECT_TRUE(block(true).ends_with("\n<!-- /lodex:app-preamble -->\n"));
    EXPECT_EQ(ensure_preamble_block("x", true), "x\n\n\n" + block(true));
}
