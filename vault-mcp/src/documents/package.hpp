#pragma once
// Reading the parts of an Office package within limits, and XML helpers that ignore prefixes.
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "documents/internal.hpp"

namespace vault_mcp::documents::package {

class Package {
public:
    static Step<Package> open(const std::filesystem::path& file, const OfficeLimits& limits);
    // The unpacked part; nothing when the package has no such entry.
    Step<std::optional<std::string>> read(const std::string& name);
    // The part parsed as XML, its nesting checked; nothing when the entry is missing.
    Step<std::optional<std::shared_ptr<pugi::xml_document>>> xml(const std::string& name);
    // Whether a read failed on one of the limits (the whole conversion then fails).
    bool over_limit() const;

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

private:
    struct Impl;
    explicit Package(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The element's name without its namespace prefix.
std::string_view local(const pugi::xml_node& n);
// The value of the attribute whose name without prefix is `name`.
std::string_view attr(const pugi::xml_node& n, std::string_view name);
// The relationship id of an element: the prefixed "id" attribute (r:id), not a plain "id".
std::string_view rel_id(const pugi::xml_node& n);
// The first child element with that local name.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name);

// The relationships of a part ("word/document.xml" → "word/_rels/document.xml.rels"): id →
// target resolved against the part's folder (external targets kept as written), and type.
struct Relationship {
    std::string id, type, target;
    bool external = false;
};
Step<std::vector<Relationship>> relationships(Package& pkg, const std::string& part);
// The resolved target of the first relationship whose type ends with `type_suffix`.
std::optional<std::string> target_of(const std::vector<Relationship>& rels, std::string_view type_suffix);
// The package's main part: what its root relationships name as the office document, else `fallback`.
Step<std::string> main_part(Package& pkg, const std::string& fallback);

// An opened package with its main part parsed.
struct MainDocument {
    Package pkg;
    std::string part;
    std::shared_ptr<pugi::xml_document> xml;
};
// Opens the package and parses its main part (`fallback` when the root names none); `missing` is
// the sentence when that part is not in the package.
Step<MainDocument> open_main(const std::filesystem::path& file, const OfficeLimits& limits, const std::string& fallback,
                             const char* missing);

}  // namespace vault_mcp::documents::package
