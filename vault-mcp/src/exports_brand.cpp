/*
 * Supplies the look of exports from the vault's brand folder and drafts a new brand note. brand()
 * reads colours, fonts, logo and footer from the note's frontmatter, and template_path() picks a
 * usable template by file extension. new_brand() joins the two: it takes values from a template
 * and returns the files to write, leaving the writing to its caller.
 */
#include <algorithm>
#include <system_error>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/events.hpp"
#include "vault_fs.hpp"
#include "vault_mcp/exports.hpp"

namespace vault_mcp::exports {

namespace {

constexpr std::string_view kBrandFile = "brand/brand.md";
constexpr std::string_view kTemplates = "brand/templates";
constexpr std::string_view kLogo = "brand/logo.png";

constexpr std::string_view kBrandBody =
    "The brand for exports. Colours are hex and fonts are names. `logo` is a PNG under `brand/` or "
    "`attachments/`, at the top of each page of a Word file or PDF and the bottom right of each slide, and "
    "`footer` is a line at the bottom of each. A template in `brand/templates/` is used as it is, ahead of "
    "these.\n";

// A missing key and a blank value both count as unset, so `footer: "  "` puts no footer in the
// brand.
std::optional<std::string> field(const vault_core::doc::Doc& doc, std::string_view key) {
    auto v = doc.get_str(key);
    if (!v) return std::nullopt;
    auto t = common::text::trim_white(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// brand/… or attachments/…, no empty or ".." piece.
bool logo_path_ok(std::string_view p) {
    if (!p.starts_with("brand/") && !p.starts_with("attachments/")) return false;
    // Walks the path piece by piece. "brand/a//logo.png" fails on the empty middle piece, and
    // "attachments/" on the empty one after its slash.
    while (true) {
        auto slash = p.find('/');
        auto piece = p.substr(0, slash);
        if (piece.empty() || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        p.remove_prefix(slash + 1);
    }
}

}  // namespace

// There is no error result: a note that is missing, not UTF-8 or not parseable gives a default
// Brand, so an export goes on without it. Fields are read independently, and a refused or
// unreadable logo leaves the others in place.
Brand brand(const fs::path& root) {
    Brand b;
    auto text = vault_fs::read(root, kBrandFile);
    if (!text || !common::utf8::valid(*text)) return b;
    auto doc = vault_core::doc::Doc::parse(*text);
    if (!doc) return b;
    if (auto v = field(*doc, "primary_color")) b.accent1 = Brand::color(*v);
    if (auto v = field(*doc, "accent_color")) b.accent2 = Brand::color(*v);
    b.heading_font = field(*doc, "heading_font");
    b.body_font = field(*doc, "body_font");
    if (auto v = field(*doc, "logo"); v && logo_path_ok(*v)) {
        // Never through a link that leaves the vault: a logo is embedded in every export.
        if (auto bytes = vault_fs::read(root, *v)) b.logo = std::move(*bytes);
    }
    b.footer = field(*doc, "footer");
    return b;
}

// Extensions are expected in lower case and without the dot, so "Deck.POTX" matches "potx". Their
// order in the list gives no preference: "a.pptx" is chosen over "b.potx" because its name sorts
// first.
std::optional<fs::path> template_path(const fs::path& root, const std::vector<std::string>& extensions) {
    std::error_code ec;
    const fs::path folder = root / kTemplates;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    // An error while stepping ends the loop, and the names gathered so far are still used.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        const std::string ext = name.extension().string();
        // Skips a name with no extension and one that ends in a bare dot, which leaves nothing
        // after substr(1).
        if (ext.size() < 2) continue;
        const std::string lower = common::text::ascii_lower(std::string_view(ext).substr(1));
        if (std::find(extensions.begin(), extensions.end(), lower) == extensions.end()) continue;
        // A template is read whole into the export: one placed outside the vault by a link
        // is not used.
        const auto canonical = vault_fs::resolve_inside(root, std::string(kTemplates) + "/" + name.string());
        if (!canonical) continue;
        // A folder or a pipe named like a template is no template: reading it would fail every
        // export, or block it.
        std::error_code stat_ec;
        if (!fs::is_regular_file(*canonical, stat_ec)) continue;
        // Nor is one too large to read whole.
        if (fs::file_size(*canonical, stat_ec) > vault_fs::kMaxReadBytes || stat_ec) continue;
        names.push_back(name.string());
    }
    if (names.empty()) return std::nullopt;
    // Directory order is unspecified, so without the sort the same folder could give a different
    // template on another run.
    std::sort(names.begin(), names.end());
    // The path is built on `root` as given, not on the resolved file, so callers can turn it back
    // into a vault path with lexically_relative().
    return folder / names.front();
}

common::ojson to_json(const BrandSetup& setup) {
    common::ojson j = common::ojson::object();
    j["created"] = setup.created;
    j["template"] = setup.template_path ? common::ojson(*setup.template_path) : common::ojson(nullptr);
    j["imported"] = setup.imported;
    return j;
}

Result<std::pair<BrandSetup, std::vector<FileToWrite>>> new_brand(const fs::path& root) {
    BrandSetup setup;
    setup.created = true;
    std::vector<FileToWrite> files;

    Brand from;
    if (auto tpl = template_path(root, {"potx", "pptx", "dotx", "docx"})) {
        const std::string rel = tpl->lexically_relative(root).generic_string();
        // The lossy copy is for the JSON answer, which needs valid UTF-8. The file itself is read
        // by the exact name.
        setup.template_path = common::utf8::lossy(rel);
        // A template that can't be read or yields no brand is still named in the setup, but
        // nothing is imported from it.
        if (auto bytes = vault_fs::read(root, rel)) {
            if (auto b = doc_export::brand_of(*bytes)) from = std::move(*b);
        }
    }

    vault_core::doc::Doc doc;
    doc.body = std::string(kBrandBody);
    doc.set_str("type", "brand");
    doc.set_str("created", vault_core::events::now());
    doc.set_list("topics", {});
    // Sets the note's key and the imported list together so that the two agree. Template colours
    // come without a "#", so "1F4E79" is stored as "#1F4E79".
    auto import = [&](const char* key, const std::optional<std::string>& value, bool hash) {
        if (!value) return;
        doc.set_str(key, hash ? "#" + *value : *value);
        setup.imported.emplace_back(key);
    };
    import("primary_color", from.accent1, true);
    import("accent_color", from.accent2, true);
    import("heading_font", from.heading_font, false);
    import("body_font", from.body_font, false);

    std::error_code ec;
    // A logo already in the vault wins over the template's: the note points to it, no file is
    // queued and "logo" isn't listed as imported.
    if (fs::exists(root / kLogo, ec)) {
        doc.set_str("logo", std::string(kLogo));
    } else if (from.logo) {
        files.push_back({std::string(kLogo), *from.logo});
        setup.imported.emplace_back("logo");
        doc.set_str("logo", std::string(kLogo));
    }

    auto text = doc.render();
    if (!text) return std::unexpected(text.error().message());
    files.push_back({std::string(kBrandFile), std::move(*text)});
    return std::pair{std::move(setup), std::move(files)};
}

}  // namespace vault_mcp::exports
