/*
 * Reads an artifact's title, topics and sources from the YAML in an HTML comment at the top of its
 * text, and turns them into JSON.
 */
#include "vault_core/artifact.hpp"

#include <yaml-cpp/yaml.h>

#include "common/text.hpp"
#include "vault_core/doc.hpp"

namespace vault_core::artifact {
namespace {

// Folds only the text's ASCII letters, so `doctype` itself must stay in lower case.
bool starts_with_doctype(std::string_view s) {
    constexpr std::string_view doctype = "<!doctype";
    if (s.size() < doctype.size()) return false;
    for (std::size_t i = 0; i < doctype.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != doctype[i]) return false;
    }
    return true;
}

// Only a sequence counts; a lone string gives no items.
std::vector<std::string> string_items(const YAML::Node& map, const char* key) {
    std::vector<std::string> out;
    YAML::Node v = map[key];
    if (!v.IsDefined() || !v.IsSequence()) return out;
    for (const auto& item : v)
        if (doc::is_string(item)) out.push_back(item.Scalar());
    return out;
}

}  // namespace

// Only white space and one doctype may come before the comment. An unclosed comment, or YAML that
// is broken or not a map, gives nothing at all, while a missing or mistyped field is just left
// empty. From "<!DOCTYPE html><!-- title: Plan -->" the YAML read is " title: Plan ".
std::optional<ArtifactMeta> parse_artifact_meta(std::string_view html) {
    std::string_view s = common::text::trim_white_start(html);
    if (starts_with_doctype(s)) {
        auto gt = s.find('>');
        if (gt == std::string_view::npos) return std::nullopt;
        s = common::text::trim_white_start(s.substr(gt + 1));
    }
    if (!s.starts_with("<!--")) return std::nullopt;
    s.remove_prefix(4);
    auto end = s.find("-->");
    if (end == std::string_view::npos) return std::nullopt;
    YAML::Node root;
    try {
        root = YAML::Load(std::string(s.substr(0, end)));
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
    if (!root.IsMap()) return std::nullopt;
    // Read through a const reference, because yaml-cpp's non-const operator[] can add an entry for
    // a missing key.
    const YAML::Node& map = root;
    ArtifactMeta meta;
    if (YAML::Node t = map["title"]; t.IsDefined() && doc::is_string(t)) meta.title = t.Scalar();
    meta.topics = string_items(map, "topics");
    meta.sources = string_items(map, "sources");
    return meta;
}

common::ojson to_json(const ArtifactMeta& meta) {
    common::ojson j = common::ojson::object();
    // A missing title becomes null, so the key is present either way.
    j["title"] = meta.title ? common::ojson(*meta.title) : common::ojson(nullptr);
    j["topics"] = meta.topics;
    j["sources"] = meta.sources;
    return j;
}

}  // namespace vault_core::artifact
