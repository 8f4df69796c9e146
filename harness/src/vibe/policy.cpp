/*
 * Decides whether a tool call that asks for permission may go ahead, and builds the reply.
 * permission_policy picks a rule by the call's kind; the path rules pass the path through
 * resolve_in_vault, which turns it into a link-resolved path relative to the vault, and then
 * compare its lower-case text with fixed lists. permission_outcome translates the decision into
 * one of the options the request offered. The functions keep no state between calls.
 */
#include "harness/vibe/policy.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace harness::vibe {

namespace fs = std::filesystem;
using common::json;
using common::member;

namespace {

// The entries of these lists are lower case because they are compared with lowered text. Folders
// are matched against the first segment of the vault-relative path, files against the whole of it.
constexpr std::array<std::string_view, 4> kProtectedFolders = {".git", ".vibe", ".vault", ".claude"};
constexpr std::array<std::string_view, 3> kProtectedFiles = {"brand/brand.md", "claude.md", "agents.md"};
constexpr std::array<std::string_view, 11> kRefusedExtensions = {"pdf",  "xls",  "ods",  "docx", "pptx", "xlsx",
                                                                 "xlsm", "xlsb", "dotx", "potx", "xltx"};
constexpr std::array<std::string_view, 15> kVaultTools = {
    "add_note",        "move_file",        "rename_file",       "delete_file",       "list_topics",
    "query_table",     "read_document",    "describe_table",    "export_document",   "export_artifact",
    "set_turn_topics", "search_documents", "list_vault_images", "fetch_stock_image", "search_stock_images"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Path components without "." and empty (trailing-separator) ones.
std::vector<fs::path> parts(const fs::path& p) {
    std::vector<fs::path> r;
    for (const auto& c : p)
        if (c != "." && !c.empty()) r.push_back(c);
    return r;
}

// `p` with `root` stripped component by component; nothing when root is not a prefix.
std::optional<fs::path> strip_prefix(const fs::path& p, const fs::path& root) {
    auto pp = parts(p), rp = parts(root);
    // Comparing components instead of characters keeps "/vault2/a" from counting as inside
    // "/vault". A path equal to the root gives an empty path, which is different from no value.
    if (rp.size() > pp.size() || !std::equal(rp.begin(), rp.end(), pp.begin())) return std::nullopt;
    fs::path rest;
    for (std::size_t i = rp.size(); i < pp.size(); ++i) rest /= pp[i];
    return rest;
}

// The relative path as compared text: lossy UTF-8, ASCII lower case, "/" separators.
std::string rel_text(const fs::path& rel) {
    std::string t;
    for (const auto& c : rel) {
        if (!t.empty()) t += "/";
        t += c.native();
    }
    return common::text::ascii_lower(common::utf8::lossy(t));
}

std::string first_segment(const std::string& rel) { return rel.substr(0, rel.find('/')); }

std::optional<std::string> extension(const std::string& rel) {
    const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // A leading dot starts a name, not an extension: ".env" has none, while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool refused_extension(const std::string& rel) {
    auto e = extension(rel);
    return e && contains(kRefusedExtensions, *e);
}

// The vault's tools are allowed by their title or the raw input's name, never for a shell command:
// a command line that merely mentions a vault tool opens nothing.
bool vault_tool(const json& tool_call, const std::string& title, const std::string& kind) {
    if (kind == "execute") return false;
    const std::string l = common::text::ascii_lower(title);
    if (l.starts_with("mcp_vault.")) return true;
    // The space keeps the end of the title and the start of the raw name from joining into a match
    // that neither contains.
    std::string named = title + " ";
    if (const json* raw = member(tool_call, "rawInput"))
        if (const auto* n = common::string_of(member(*raw, "name"))) named += *n;
    if (named.find("mcp__vault__") != std::string::npos) return true;
    return contains(kVaultTools, l);
}

// A search without a path, or with an empty one, is allowed, and so is one at the vault root. The
// first key that holds a string wins, and locations is consulted if none does.
bool search_allowed(const fs::path& vault, const json& tool_call) {
    const json* raw = member(tool_call, "rawInput");
    const std::string* path = nullptr;
    if (raw)
        for (const char* key : {"path", "directory", "file_path"})
            if (!path) path = common::string_of(member(*raw, key));
    if (!path)
        if (const json* locs = member(tool_call, "locations"); locs && locs->is_array() && !locs->empty())
            path = common::string_of(member((*locs)[0], "path"));
    if (!path || path->empty()) return true;
    auto rel = resolve_in_vault(vault, *path);
    if (!rel) return false;
    const std::string t = rel_text(*rel);
    if (t.empty()) return true;
    return !contains(kProtectedFolders, first_segment(t));
}

}  // namespace

fs::path normalize_curdir(const fs::path& path) {
    fs::path r;
    for (const auto& c : path)
        if (c != "." && !c.empty()) r /= c;
    return r;
}

// Two checks in turn: the text of the path must lie under the vault, and so must its real location
// once links are followed. Callers get the real location, so a link "notes/x" that points to
// ".git" is judged as ".git". Any ".." component is refused outright.
std::optional<fs::path> resolve_in_vault(const fs::path& vault, const std::string& path_text) {
    if (path_text.empty()) return std::nullopt;
    const fs::path p = path_text;
    for (const auto& c : p)
        if (c == "..") return std::nullopt;
    const fs::path abs = normalize_curdir(p.is_absolute() ? p : vault / p);
    const fs::path root = normalize_curdir(vault);
    auto lexical = strip_prefix(abs, root);
    if (!lexical) return std::nullopt;

    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    // If the vault folder itself cannot be resolved, there are no links to compare and the textual
    // result stands.
    if (ec) return lexical;

    // Walk up to the nearest entry that exists (a link counts without being followed).
    fs::path existing = abs;
    // Lets a file that is yet to be created be judged. With "/v/a" present and "/v/a/b/n.md" asked
    // for, this collects n.md, then b; canonical resolves "/v/a", and the reverse walk appends b
    // and n.md again.
    std::vector<fs::path> missing;
    for (;;) {
        std::error_code sec;
        if (fs::exists(fs::symlink_status(existing, sec))) break;
        if (!existing.has_relative_path()) return std::nullopt;
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path real = fs::canonical(existing, ec);
    // A dangling link ends here: it exists as an entry, but its target cannot be resolved.
    if (ec) return std::nullopt;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
    return strip_prefix(real, real_root);
}

std::optional<std::string> tool_path(const json& tool_call) {
    // The first string found decides. If it is empty the result is no path, and later keys are not
    // tried.
    if (const json* raw = member(tool_call, "rawInput")) {
        for (const char* key : {"file_path", "path"})
            if (const auto* s = common::string_of(member(*raw, key)))
                return s->empty() ? std::nullopt : std::optional(*s);
    }
    if (const json* locs = member(tool_call, "locations"); locs && locs->is_array() && !locs->empty())
        if (const auto* s = common::string_of(member((*locs)[0], "path")))
            return s->empty() ? std::nullopt : std::optional(*s);
    return std::nullopt;
}

bool read_allowed(const fs::path& vault, const std::string& path) {
    auto rel = resolve_in_vault(vault, path);
    if (!rel) return false;
    const std::string t = rel_text(*rel);
    if (t.empty() || contains(kProtectedFolders, first_segment(t))) return false;
    return !refused_extension(t);
}

// Stricter than read_allowed: "exports" and the protected files can be read but not edited.
bool file_allowed(const fs::path& vault, const std::string& path) {
    auto rel = resolve_in_vault(vault, path);
    if (!rel) return false;
    const std::string t = rel_text(*rel);
    if (t.empty()) return false;
    const std::string first = first_segment(t);
    if (contains(kProtectedFolders, first) || first == "exports") return false;
    if (contains(kProtectedFiles, t)) return false;
    return !refused_extension(t);
}

// Kinds without a rule of their own fall through to vault_tool, which turns down "execute" and
// otherwise goes by name. A missing kind counts as "other". The read and edit rules refuse when no
// path can be found.
Decision permission_policy(const fs::path& vault, const json& params) {
    const json* tc_m = member(params, "toolCall");
    json tc = tc_m ? *tc_m : json::object();
    // Works on a copy, so the caller's params keep their raw input as sent.
    decode_raw_input(tc);
    Decision d;
    if (const auto* t = common::string_of(member(tc, "title"))) d.title = *t;
    const std::string* kind_m = common::string_of(member(tc, "kind"));
    const std::string kind = kind_m ? *kind_m : "other";

    if (kind == "read") {
        auto p = tool_path(tc);
        d.allow = p && read_allowed(vault, *p);
    } else if (kind == "edit") {
        auto p = tool_path(tc);
        d.allow = p && file_allowed(vault, *p);
    } else if (kind == "think") {
        d.allow = true;
    } else if (kind == "search") {
        d.allow = search_allowed(vault, tc);
    } else if (kind == "other" && common::text::ascii_lower(d.title).starts_with("starting ")) {
        d.allow = true;
    } else {
        d.allow = vault_tool(tc, d.title, kind);
    }
    return d;
}

json permission_outcome(const json& params, bool allow) {
    const json* opts = member(params, "options");
    const std::string want = allow ? "allow" : "reject";
    auto selected = [](const json& opt) {
        const json* id = member(opt, "optionId");
        return json{{"outcome", {{"optionId", id ? *id : json(nullptr)}, {"outcome", "selected"}}}};
    };
    if (opts && opts->is_array()) {
        // Matching by substring lets "allow" find both "allow_once" and "allow_always"; the first
        // one listed is taken.
        for (const auto& o : *opts)
            if (const auto* k = common::string_of(member(o, "kind")); k && k->find(want) != std::string::npos)
                return selected(o);
        if (allow && !opts->empty()) return selected((*opts)[0]);
    }
    return json{{"outcome", {{"outcome", "cancelled"}}}};
}

// Some raw input arrives as a string holding JSON. It is replaced in place if it parses to an
// object; other strings stay as they are.
void decode_raw_input(json& tool_call) {
    if (!tool_call.is_object()) return;
    auto it = tool_call.find("rawInput");
    if (it == tool_call.end() || !it->is_string()) return;
    auto parsed = common::parse(it->get_ref<const std::string&>());
    if (parsed && parsed->is_object()) *it = std::move(*parsed);
}

}  // namespace harness::vibe
