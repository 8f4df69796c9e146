/*
 * Turns a file of the vault into what the app shows of it: title, frontmatter and body, and that
 * as JSON. read_doc checks the path as text, looks at the file's kind and size, resolves its links
 * and only then reads and parses it. A file that is absent or unsuitable comes back as a view with
 * exists unset, while a refused path or a failed parse is an error.
 */
#include "app_core/doc_view.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "app_core/paths.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_core/doc.hpp"

namespace app_core {
namespace {

// Beyond this a file is no document a person reads in the app; memory stays bounded.
constexpr off_t kMaxDocSize = 32 * 1024 * 1024;

}  // namespace

common::ojson to_json(const DocView& view) {
    common::ojson j = common::ojson::object();
    j["path"] = view.path;
    j["exists"] = view.exists;
    j["title"] = view.title ? common::ojson(*view.title) : common::ojson(nullptr);
    j["frontmatter"] = common::ojson(view.frontmatter);
    j["body"] = view.body;
    return j;
}

// The frontmatter's title wins, even when empty; otherwise the first line starting with "# " gives
// it. With the body "intro\r\n# Plan\r\n" the first line doesn't match, the second loses its '\r'
// and yields "Plan". A "## " line never matches.
std::optional<std::string> doc_title(const std::optional<std::string>& frontmatter_title, std::string_view body) {
    if (frontmatter_title) return frontmatter_title;
    while (!body.empty()) {
        const auto nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("# ")) return std::string(common::text::trim_white(line.substr(2)));
    }
    return std::nullopt;
}

std::expected<DocView, std::string> read_doc(const std::filesystem::path& root, std::string_view rel) {
    auto checked = safe_rel(rel);
    if (!checked) return std::unexpected(checked.error());
    DocView view;
    view.path = std::string(rel);
    const auto file = root / *checked;
    struct stat st {};
    // The size is checked before the read, so an oversized file never reaches memory.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return view;
    if (st.st_size > kMaxDocSize) return view;
    // A link may point anywhere; only what lies inside the vault is shown.
    auto real = resolve_in_vault(root, rel, [](std::string_view) { return true; });
    if (!real) return std::unexpected(real.error());
    auto text = common::read_file(*real);
    // Text that isn't UTF-8 counts as no document, not as an error.
    if (!text || !common::utf8::valid(*text)) return view;
    auto doc = vault_core::doc::Doc::parse(*text);
    if (!doc) return std::unexpected(doc.error().message());
    view.exists = true;
    view.title = doc_title(doc->get_str("title"), doc->body);
    if (auto fm = vault_core::doc::to_json(doc->frontmatter); fm && fm->is_object()) view.frontmatter = std::move(*fm);
    view.body = std::move(doc->body);
    return view;
}

}  // namespace app_core
