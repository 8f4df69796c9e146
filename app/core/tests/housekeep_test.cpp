/*
 * Checks what the app does to its own files when a vault is opened: stray Stream logs are swept,
 * the conventions files get the app's block, and the skill and agent files are installed,
 * refreshed or left alone. Most tests put files into a VaultDir, call on_open or a single sync
 * function, then compare the returned messages and the text on disk; an empty list means that
 * nothing was to be done. Others check the generated texts themselves, and the last one races a
 * sync against another writer of the same file.
 */
#include "app_core/housekeep.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "app_core/prompts.hpp"
#include "app_core/skills.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/layout.hpp"
#include "vault_dir.hpp"

using namespace app_core;
using Messages = std::vector<std::string>;

namespace {

// Lets a test see whether a path was given a new file. lstat looks at a link itself, not at its
// target, and 0 stands for a path that can't be examined.
ino_t inode(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char* const kWritten[] = {"CLAUDE.md",
                                "AGENTS.md",
                                ".claude/skills/lodex-artifacts/SKILL.md",
                                ".vibe/skills/lodex-artifacts/SKILL.md",
                                ".claude/agents/artifact-designer.md",
                                ".vibe/agents/artifact-designer.toml"};

}  // namespace

TEST(Housekeep, FreshVaultThenNothingToDo) {
    VaultDir v;
    // Stray logs left in the Stream folder go first; month logs and other files stay.
    for (const char* f : {"2025-01.jsonl", "stream.jsonl", "backup.jsonl", "notes.txt"})
        v.put(std::string(".vault/stream/") + f, "{}\n");
    const auto messages = housekeep::on_open(v.root);
    ASSERT_FALSE(messages.empty());
    // The sweep may name the two logs in either order, so both spellings pass.
    EXPECT_TRUE(messages[0] == "swept non-month stream logs: stream.jsonl, backup.jsonl" ||
                messages[0] == "swept non-month stream logs: backup.jsonl, stream.jsonl")
        << messages[0];
    EXPECT_EQ(Messages(messages.begin() + 1, messages.end()),
              (Messages{"created CLAUDE.md with the current conventions and app preamble",
                        "created AGENTS.md with the current conventions and app preamble",
                        "installed the lodex-artifacts skill in .claude/skills/",
                        "installed the lodex-artifacts skill in .vibe/skills/",
                        "installed the artifact-designer agent at .claude/agents/artifact-designer.md",
                        "installed the artifact-designer agent at .vibe/agents/artifact-designer.toml"}));
    for (const char* f : {"2025-01.jsonl", "notes.txt"}) EXPECT_TRUE(v.exists(std::string(".vault/stream/") + f)) << f;
    for (const char* f : {"stream.jsonl", "backup.jsonl"})
        EXPECT_FALSE(v.exists(std::string(".vault/stream/") + f)) << f;
    const auto conventions = vault_core::layout::conventions_md(".claude");
    // Both files start from the same conventions text; only the flag differs, false for CLAUDE.md
    // and true for AGENTS.md.
    EXPECT_EQ(v.read("CLAUDE.md"), conversation::ensure_preamble_block(conventions, false));
    EXPECT_EQ(v.read("AGENTS.md"), conversation::ensure_preamble_block(conventions, true));
    EXPECT_EQ(v.read(".claude/skills/lodex-artifacts/SKILL.md"), v.read(".vibe/skills/lodex-artifacts/SKILL.md"));

    // Comparing texts would miss a rewrite with the same bytes. A new file put in the old one's
    // place shows as a changed inode.
    std::vector<ino_t> before;
    for (const char* f : kWritten) before.push_back(inode(v.root / f));
    EXPECT_EQ(housekeep::on_open(v.root), Messages{});
    for (std::size_t i = 0; i < std::size(kWritten); ++i)
        EXPECT_EQ(inode(v.root / kWritten[i]), before[i]) << kWritten[i] << " was written again";
}

TEST(Housekeep, UserConventionsKeepTheirTextAndGetTheCurrentBlock) {
    VaultDir v;
    v.put("CLAUDE.md", "My rules\n<!-- lodex:app-preamble v5 -->\nold\n<!-- /lodex:app-preamble -->\nMore\n");
    EXPECT_EQ(housekeep::sync_conventions_files(v.root),
              (Messages{"refreshed the app preamble in CLAUDE.md",
                        "created AGENTS.md with the current conventions and app preamble"}));
    // The old block stood between the user's two lines. Taking it out leaves "My rules\n" and
    // "\nMore\n", which meet as "My rules\n\nMore\n". The current block then goes to the end after
    // two more newlines, not back to where the old one was.
    EXPECT_EQ(v.read("CLAUDE.md"), "My rules\n\nMore\n\n\n" + conversation::preamble_block(false));
    // The agents file starts from the user's text, not from the default conventions.
    EXPECT_EQ(v.read("AGENTS.md"), "My rules\n\nMore\n\n\n" + conversation::preamble_block(true));

    // The user edits their own part: nothing to do. They edit the block: it is put back.
    v.put("CLAUDE.md", "Edited\n\n\n" + conversation::preamble_block(false));
    // The empty list also shows that the edit isn't carried over: AGENTS.md took the user's text
    // when it was created, and keeps what it has.
    EXPECT_EQ(housekeep::sync_conventions_files(v.root), Messages{});
    std::string tampered = v.read("CLAUDE.md");
    // Only words inside the block change here ("You" becomes "Be"), not its version, so a sync
    // that looked at the version alone would leave the damage in place.
    tampered.replace(tampered.find("You are the assistant"), 3, "Be");
    v.put("CLAUDE.md", tampered);
    EXPECT_EQ(housekeep::sync_conventions_files(v.root), Messages{"refreshed the app preamble in CLAUDE.md"});
    EXPECT_EQ(v.read("CLAUDE.md"), "Edited\n\n\n" + conversation::preamble_block(false));
}

TEST(Housekeep, FilesThatCantBeReadAreLeftAlone) {
    VaultDir v;
    // In UTF-8 the byte E8 opens a sequence of three bytes, and the "g" after it can't continue
    // one, so this text isn't valid UTF-8.
    const std::string latin1 = "R\xE8gles \xE0 suivre\n";
    v.put("AGENTS.md", latin1);
    v.put(".claude/agents/artifact-designer.md", latin1);
    // A folder where the skill file belongs is the other kind of path that can't be read as text.
    // It must be reported in the same way and not be removed.
    std::filesystem::create_directories(v.root / ".vibe/skills/lodex-artifacts/SKILL.md");
    const auto messages = housekeep::on_open(v.root);
    for (const char* m : {"kept the existing AGENTS.md (it can't be read as text)",
                          "kept the existing .claude/agents/artifact-designer.md (it can't be read as text)",
                          "kept the existing .vibe/skills/lodex-artifacts/SKILL.md (it can't be read as text)"})
        EXPECT_NE(std::ranges::find(messages, m), messages.end()) << m;
    EXPECT_EQ(v.read("AGENTS.md"), latin1);
    EXPECT_EQ(v.read(".claude/agents/artifact-designer.md"), latin1);
    EXPECT_TRUE(std::filesystem::is_directory(v.root / ".vibe/skills/lodex-artifacts/SKILL.md"));
}

TEST(Housekeep, AgentAndSkillFilesBelongToTheAppOnlyWhileMarked) {
    VaultDir v;
    // The name is that of the app's agent, but there is no lodex:agent marker, and the marker is
    // what decides whose file it is.
    const std::string mine = "---\nname: artifact-designer\n---\nMy own designer.\n";
    v.put(".claude/agents/artifact-designer.md", mine);
    v.put(".claude/skills/lodex-artifacts/SKILL.md", "my skill\n");
    // These two carry markers with older versions, v10 and v3 against the current v11 and v12.
    // That makes them the app's to replace as a whole: nothing of the old text is kept.
    v.put(".vibe/agents/artifact-designer.toml", "# lodex:agent v10\nold = true\n");
    v.put(".vibe/skills/lodex-artifacts/SKILL.md", "<!-- lodex:skill v3 -->\nold\n");

    EXPECT_EQ(skills::sync_agents(v.root),
              (Messages{"kept the existing .claude/agents/artifact-designer.md (not written by the app)",
                        "refreshed the artifact-designer agent at .vibe/agents/artifact-designer.toml"}));
    EXPECT_EQ(skills::sync_skills(v.root),
              (Messages{"kept the existing .claude/skills/lodex-artifacts/SKILL.md (not written by the app)",
                        "refreshed the lodex-artifacts skill in .vibe/skills/"}));
    EXPECT_EQ(v.read(".claude/agents/artifact-designer.md"), mine);
    EXPECT_EQ(v.read(".vibe/agents/artifact-designer.toml"), skills::vibe_agent_file());
    EXPECT_EQ(v.read(".vibe/skills/lodex-artifacts/SKILL.md"), skills::skill_file());

    // Once the user's file is gone the path is free again, and the next sync installs the app's
    // own. The Vibe file is current by now and adds no message.
    std::filesystem::remove(v.root / ".claude/agents/artifact-designer.md");
    EXPECT_EQ(skills::sync_agents(v.root),
              Messages{"installed the artifact-designer agent at .claude/agents/artifact-designer.md"});
    EXPECT_EQ(v.read(".claude/agents/artifact-designer.md"), skills::claude_agent_file());
}

TEST(Housekeep, NeverWritesThroughALink) {
    VaultDir v;
    // Two cases are set up: a linked folder, which every path under .claude passes through, and a
    // linked file, CLAUDE.md itself. Both lead out of the vault.
    std::filesystem::create_symlink(v.outside, v.root / ".claude");
    v.put("../outside/rules.md", "outside text\n");
    std::filesystem::create_symlink(v.outside / "rules.md", v.root / "CLAUDE.md");
    const auto messages = housekeep::on_open(v.root);
    for (const char* m : {"could not update CLAUDE.md: CLAUDE.md is a link, or is behind one.",
                          "could not install the lodex-artifacts skill in .claude/skills/: "
                          ".claude/skills/lodex-artifacts/SKILL.md is a link, or is behind one.",
                          "could not install the agent at .claude/agents/artifact-designer.md: "
                          ".claude/agents/artifact-designer.md is a link, or is behind one."})
        EXPECT_NE(std::ranges::find(messages, m), messages.end()) << m;
    EXPECT_EQ(common::read_file(v.outside / "rules.md").value(), "outside text\n");
    // rules.md is the one entry expected here. A skills or agents folder made through the .claude
    // link would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(v.outside), {}), 1);
    // The other files are still kept current.
    EXPECT_EQ(v.read(".vibe/agents/artifact-designer.toml"), skills::vibe_agent_file());
}

TEST(Housekeep, AgentFilesReadBackAsTheirFormats) {
    const std::string prompt = skills::agent_prompt();
    EXPECT_TRUE(prompt.starts_with("You are the artifact-designer subagent."));
    EXPECT_TRUE(prompt.ends_with("\n\n---\n\n" + std::string(skills::artifact_guide())));
    EXPECT_TRUE(skills::agent_description().starts_with(
        "Use when the user asks for a slide deck, presentation, pitch deck, visual report, dashboard, infographic or "
        "any rich visual deliverable."));
    EXPECT_TRUE(skills::skill_description().starts_with(
        "Use when the user asks for a slide deck, presentation, pitch deck, visual report, dashboard, infographic or "
        "any rich visual deliverable in this vault."));

    // The guide's sections, in order.
    const std::string_view guide = skills::artifact_guide();
    EXPECT_TRUE(
        guide.starts_with("Any slide deck, presentation, visual report, dashboard or infographic goes in a "
                          "complete, self-contained HTML file at `artifacts/<short-slug>.html`"));
    // at moves on with each heading found, so the loop below fails on a heading that is missing or
    // that comes before its predecessor in the list.
    std::size_t at = guide.find("\n\nArtifacts open directly in the user's default browser");
    ASSERT_NE(at, std::string_view::npos);
    for (const char* h :
         {"## File structure", "## Brand & visual craft", "## Slide decks & presentations (`format: deck`)",
          "## Visual reports, explainers & dashboards (omit `format: deck`)", "## Images & bespoke visuals",
          "## Citing numbers", "## Workflow", "## Export"}) {
        // The newlines on both sides make the heading match as a whole line, not as part of a
        // longer one or of a sentence.
        const auto next = guide.find(std::string("\n") + h + "\n");
        ASSERT_NE(next, std::string_view::npos) << h;
        EXPECT_GT(next, at) << h;
        at = next;
    }

    // Claude Code's sub-agent: YAML front matter, then the marker and the prompt.
    auto claude = vault_core::doc::Doc::parse(skills::claude_agent_file());
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->get_str("name"), "artifact-designer");
    EXPECT_EQ(claude->get_str("description"), std::string(skills::agent_description()));
    EXPECT_EQ(claude->get_str("tools"), "Read, Write, Edit, Glob, Grep, mcp__vault__*");
    // The body begins right after the closing line of the front matter, so the blank line before
    // the marker is part of it.
    EXPECT_EQ(claude->body, "\n<!-- lodex:agent v11 -->\n\n" + prompt);

    // Vibe's sub-agent, read with TOML's own rules.
    const std::string vibe_text = skills::vibe_agent_file();
    // The marker stands in a TOML comment, which parsing drops, so it has to be looked for in the
    // raw text.
    EXPECT_TRUE(vibe_text.starts_with("# Written by the app (ADR-061). lodex:agent v11\nagent_type = \"subagent\"\n"));
    // Declared outside the macro, because the statement given to ASSERT_NO_THROW has a scope of
    // its own. toml::parse throws on bad syntax, which ends the test there.
    toml::table vibe;
    ASSERT_NO_THROW(vibe = toml::parse(vibe_text));
    EXPECT_EQ(vibe["agent_type"].value_or(""), std::string("subagent"));
    EXPECT_EQ(vibe["display_name"].value_or(""), std::string("Artifact designer"));
    EXPECT_EQ(vibe["description"].value_or(""), std::string(skills::agent_description()));
    EXPECT_EQ(vibe["instructions"].value_or(""), prompt);
    // A tool without the table or the array gives an empty list, which the checks on size then
    // catch.
    auto patterns = [&](const char* tool) {
        std::vector<std::string> out;
        if (auto* a = vibe["tools"][tool]["sensitive_patterns"].as_array())
            for (const auto& e : *a) out.push_back(e.value_or(""));
        return out;
    };
    const auto read = patterns("read_file");
    const auto write = patterns("write_file");
    // These are ASSERT and not EXPECT because front(), back() and write[8] below are undefined on
    // vectors that are too short.
    ASSERT_EQ(read.size(), 15u);
    ASSERT_EQ(write.size(), 20u);
    EXPECT_EQ(read.front(), "**/.vault/**");
    EXPECT_EQ(read.back(), "**/*.xltx");
    EXPECT_EQ(write[8], "**/brand/templates/**");
    EXPECT_EQ(patterns("edit"), write);
    EXPECT_EQ(vibe["tools"]["bash"]["permission"].value_or(""), std::string("never"));
    std::size_t always = 0;
    // Counts the tools allowed without asking, each true comparison adding 1. The pointers are
    // followed unchecked, so each entry under tools has to be a table with a permission key.
    for (const auto& [name, table] : *vibe["tools"].as_table())
        always += table.as_table()->get("permission")->value_or(std::string()) == "always";
    EXPECT_EQ(always, 13u);
    // Parsing can't see the layout, so it is checked in the text: a blank line on either side of
    // the bash table, and none between the two vault tools.
    EXPECT_NE(vibe_text.find("\n\n[tools.bash]\npermission = \"never\"\n\n[tools.vault_read_document]\n"
                             "permission = \"always\"\n[tools.vault_search_documents]\n"),
              std::string::npos);

    // The skill: YAML front matter, the marker, the note to the main agent, the guide.
    auto skill = vault_core::doc::Doc::parse(skills::skill_file());
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->get_str("name"), "lodex-artifacts");
    EXPECT_EQ(skill->get_str("description"), std::string(skills::skill_description()));
    EXPECT_TRUE(skill->body.starts_with("\n<!-- lodex:skill v12 -->\n\n# HTML artifacts\n\nIf you are the main agent"));
    EXPECT_TRUE(skill->body.ends_with("report its summary.\n\n" + std::string(guide)));
}

TEST(Housekeep, TemplateNamesAndSweepMessage) {
    struct Case {
        const char* name;
        bool kept;
    };
    // The last extension decides, in capitals or not: "Report.DOCX" is kept, "a.docx.pdf" isn't. A
    // bare ".docx" counts as well, though std::filesystem::path gives that name an empty
    // extension, so a check built on extension() would fail its row.
    const Case cases[] = {{"Report.DOCX", true}, {"deck.potx", true}, {"a.pptx", true},  {"memo.dotx", true},
                          {"a.docx.pdf", false}, {"docx", false},     {"a.xlsx", false}, {".docx", true}};
    for (const auto& c : cases) EXPECT_EQ(housekeep::is_template_name(c.name), c.kept) << c.name;

    EXPECT_EQ(housekeep::swept_message({}), std::nullopt);
    EXPECT_EQ(housekeep::swept_message({"old.jsonl", "x.jsonl"}), "swept non-month stream logs: old.jsonl, x.jsonl");
}

// The agent or an editor rewriting CLAUDE.md in place (truncate, then write) while the app puts
// its block in: the rewrite is never replaced by the app's text made from what was there before.
TEST(Housekeep, ARewriteOfTheConventionsMeanwhileIsNeverLost) {
    using Clock = std::chrono::steady_clock;
    VaultDir v;
    const auto file = v.root / "CLAUDE.md";
    // Ten rounds measure how long a put and a sync take on this machine. The delays below are
    // drawn from 0 up to that average, so that the other writer's moment falls anywhere within the
    // sync.
    auto started = Clock::now();
    for (int i = 0; i < 10; ++i) {
        v.put("CLAUDE.md", "Warm\n");
        housekeep::sync_conventions_files(v.root);
    }
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started) / 10;
    // The fixed seed repeats the same sequence from the generator, but the range depends on the
    // measured time and the threads on the scheduler, so two runs still differ.
    std::mt19937 rng(20241218);
    std::uniform_int_distribution<long long> at(0, took.count());
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        const auto n = std::to_string(i);
        // Each round starts from a text without the block, so the sync has something to write and
        // there is a race to lose.
        v.put("CLAUDE.md", "Base " + n + "\n");
        const auto delay = std::chrono::nanoseconds(at(rng));
        std::atomic<bool> go{false};
        std::thread agent([&] {
            while (!go.load()) {
            }
            // The thread spins instead of sleeping, since a sleep may last much longer than a
            // delay this short and miss the sync altogether.
            for (const auto until = Clock::now() + delay; Clock::now() < until;) {
            }
            const std::string text = "Agent " + n + "\n";
            // Without O_CREAT the open fails if CLAUDE.md is missing at any moment, so the sync
            // may not remove it before putting the new one in place. From here until the write the
            // file is empty, and a sync may read it so. If the sync swaps in another file
            // meanwhile, fd still leads to the old one.
            int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        });
        go = true;
        housekeep::sync_conventions_files(v.root);
        // The join has to come before the read, or the agent's text might not be written yet. A
        // thread destroyed while still joinable would also end the whole process.
        agent.join();
        // Whether the block is in the file doesn't matter here, as either side may finish last. A
        // round counts as lost only when the agent's words are gone.
        lost += v.read("CLAUDE.md").find("Agent " + n) == std::string::npos;
    }
    EXPECT_EQ(lost, 0);
}
