#pragma once
// The artifact-designer sub-agent and the artifact skill, written into the vault for both
// agents, and the rules that refresh them without touching a file the user made.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::skills {

inline constexpr int kAgentVersion = 11;
inline constexpr int kSkillVersion = 12;
inline constexpr std::string_view kAgentName = "artifact-designer";
inline constexpr std::string_view kSkillName = "lodex-artifacts";
// The sub-agent's file paths, relative to the vault root, in the order they are synchronised.
inline constexpr std::string_view kClaudeAgentFile = ".claude/agents/artifact-designer.md";
inline constexpr std::string_view kVibeAgentFile = ".vibe/agents/artifact-designer.toml";
// The tools the sub-agent may use under Claude Code.
inline constexpr std::string_view kAgentTools[] = {"Read", "Write", "Edit", "Glob", "Grep", "mcp__vault__*"};

// The guide to building artifacts, shared by the sub-agent's prompt and the skill.
std::string_view artifact_guide();
// When the main agent should delegate to the sub-agent, and what it gets back.
std::string_view agent_description();
// The sub-agent's instructions: its role, then the guide.
std::string agent_prompt();
std::string_view skill_description();

// The full texts of the files as the application writes them.
std::string claude_agent_file();
std::string vibe_agent_file();
std::string skill_file();

// Install, refresh or keep both agents' sub-agent files; one message per change.
std::vector<std::string> sync_agents(const std::filesystem::path& root);
// The same for the skill file under `.claude` and `.vibe`.
std::vector<std::string> sync_skills(const std::filesystem::path& root);

}  // namespace app_core::skills
