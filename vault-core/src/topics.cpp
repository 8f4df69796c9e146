#include "vault_core/topics.hpp"
#include "common/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/text.hpp"
#include "exists.hpp"
#include "still.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/path_lock.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::topics {
namespace {

using common::utf8::decode_at;
using common::utf8::is_white;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Components of a plain relative path under `folder`, ending in a ".md" file name.
bool is_md_under(std::string_view rel, std::string_view folder) {
    if (!rel.starts_with(folder) || rel.size() <= folder.size() || rel[folder.size()] != '/') return false;
    std::string_view last;
    for (std::string_view p = rel;;) {
        auto slash = p.find('/');
        auto c = p.substr(0, slash);
        if (c.empty() || c == "." || c == "..") return false;
        last = c;
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    // A leading dot starts the name, not an extension (".md" has none).
    auto dot = last.rfind('.');
    return dot != std::string_view::npos && dot > 0 && last.substr(dot + 1) == "md";
}

bool ends_with_png(std::string_view s) {
    if (s.size() < 4) return false;
    std::string tail(s.substr(s.size() - 4));
    for (auto& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".png";
}

}  // namespace

std::string notebook_path(std::string_view slug) { return "topics/" + std::string(slug) + ".md"; }

Error not_a_notebook(std::string_view rel) {
    return Error::invalid_note(std::string(rel) +
                               " can\u2019t be read as a notebook. Fix its frontmatter, then try again.");
}

bool notebook_slug_ok(std::string_view slug) {
    return !slug.empty() && slug.find('/') == std::string_view::npos && slug.find('\0') == std::string_view::npos;
}

bool is_page(std::string_view rel) { return is_md_under(rel, "sources"); }

bool is_deliverable_doc(std::string_view rel) { return is_md_under(rel, "deliverables"); }

std::string normalise_title(std::string_view title) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < title.size();) {
        auto [c, n] = decode_at(title, i);
        if (is_white(c)) {
            gap = true;
        } else {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out.append(title.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::optional<std::string> check_brand_field(std::string_view key, std::string_view value) {
    auto invalid = [&] { return std::string(value) + " isn't a valid " + std::string(key); };
    if (key == "primary_color" || key == "accent_color") {
        if (value.size() != 7 || value[0] != '#' || !std::all_of(value.begin() + 1, value.end(), is_hex))
            return invalid();
        return std::nullopt;
    }
    if (key == "heading_font" || key == "body_font" || key == "footer") {
        for (std::size_t i = 0; i < value.size();) {
            auto [c, n] = decode_at(value, i);
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid();
            i += n;
        }
        return std::nullopt;
    }
    if (key == "logo") {
        if (!(value.starts_with("brand/") || value.starts_with("attachments/")) || !ends_with_png(value))
            return invalid();
        for (std::string_view p = value;;) {
            auto slash = p.find('/');
            auto seg = p.substr(0, slash);
            if (seg.empty() || seg == "..") return invalid();
            if (slash == std::string_view::npos) break;
            p.remove_prefix(slash + 1);
        }
        return std::nullopt;
    }
    return std::string(key) + " isn't a brand field";
}

}  // namespace vault_core::topics

namespace vault_core::vault {

namespace fs = std::filesystem;
using events::Actor;
using events::Op;
using topics::is_page;
using topics::notebook_path;

namespace {

bool slug_ok(std::string_view slug) {
    return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A document with the bytes it was read from, which must still be there when it is written back.
struct Read {
    std::string text;
    doc::Doc doc;
};

// Reads a file as a document, never through a link; a file that is missing gives `unreadable`,
// a link, FIFO or oversized file the sentence why it isn't read.
Result<Read> read_doc(const fs::path& root, const std::string& rel, const Error& unreadable) {
    auto text = common::read_below(root, rel, kDocLimit);
    if (!text && text.error().kind == common::ReadRefusal::Kind::Missing) return fail(unreadable);
    if (!text) return fail(Error::invalid_note(text.error().message()));
    // An empty file can't be told from one being rewritten in place (truncated, not yet written
    // again): writing to it could lose that rewrite, so it counts as changed meanwhile.
    if (text->empty()) return fail(Error::conflict(rel));
    auto d = doc::Doc::parse(*text);
    if (!d) return fail(d.error());
    return Read{std::move(*text), std::move(*d)};
}

Result<void> write_doc(Vault& v, const std::string& rel, const doc::Doc& d, Actor actor, Op op,
                       const common::StillCheck& unchanged) {
    auto text = d.render();
    if (!text) return fail(text.error());
    if (auto r = v.app_write(rel, *text, std::move(actor), op, unchanged); !r) return fail(r.error());
    return {};
}

// Writes back what `read_doc` gave, unless the file was rewritten meanwhile (a conflict).
Result<void> write_back(Vault& v, const std::string& rel, Read& r, const Actor& actor) {
    return write_doc(v, rel, r.doc, actor, Op::Modify, still_reads(v.root, rel, std::move(r.text)));
}

// Removes `key` by moving the mapping's last key into its place.
void swap_remove(YAML::Node& map, const std::string& key) {
    std::vector<std::pair<YAML::Node, YAML::Node>> pairs;
    std::optional<std::size_t> at;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!at && it->first.IsScalar() && it->first.Scalar() == key) at = pairs.size();
        pairs.emplace_back(it->first, it->second);
    }
    if (!at) return;
    if (*at + 1 != pairs.size()) pairs[*at] = pairs.back();
    pairs.pop_back();
    YAML::Node out(YAML::NodeType::Map);
    for (auto& [k, val] : pairs) out.force_insert(k, val);
    map = out;
}

}  // namespace

Result<index::Entry> Vault::ensure_topic(const std::string& slug, const std::string& name, Actor actor) {
    auto rel = notebook_path(slug);
    auto refused = [&] { return fail(topics::not_a_notebook(rel)); };
    if (!topics::notebook_slug_ok(slug)) return fail(Error::unknown_doc(rel));
    auto lock = lock_vault(root);
    // The agent may have written the notebook since the index last looked (during a turn nothing
    // else refreshes it): decide from what is on disk now.
    index.refresh(root, rel);
    if (auto e = index.by_path(rel)) {
        if (e->type == "topic") return *e;
        return refused();
    }
    if (lexists(root / rel)) return refused();
    doc::Doc d;
    d.set_str("id", ids::new_id());
    d.set_str("type", "topic");
    d.set_str("created", events::now());
    d.set_list("topics", {});
    // A line break in the name would add lines (a `---`, a heading) to the notebook.
    auto clean = topics::normalise_title(name);
    if (clean.empty()) clean = slug;
    d.set_str("name", clean);
    d.set_str("summary", "");
    d.body = "# " + clean + "\n\n## Notes\n";
    if (auto r = write_doc(*this, rel, d, std::move(actor), Op::Create, still_absent()); !r) return fail(r.error());
    if (auto e = index.by_path(rel)) return *e;
    return refused();  // written but unreadable as a notebook (a name the index can't take back)
}

Result<std::string> Vault::create_page(const std::string& slug, std::string_view title,
                                       const std::optional<std::string>& topic, Actor actor) {
    auto clean = topics::normalise_title(title);
    if (clean.empty()) return fail(Error::invalid_note("A page needs a title."));
    if (!slug_ok(slug)) return fail(Error::unknown_doc("sources/" + slug + ".md"));
    if (topic && !index.by_path(notebook_path(*topic))) return fail(Error::unknown_doc(notebook_path(*topic)));
    std::string rel = "sources/" + slug + ".md";
    for (unsigned n = 2; exists_following(root / rel); ++n) rel = "sources/" + slug + "-" + std::to_string(n) + ".md";
    doc::Doc d;
    d.set_str("id", ids::new_id());
    d.set_str("type", "source");
    d.set_str("created", events::now());
    d.set_list("topics", topic ? std::vector<std::string>{*topic} : std::vector<std::string>{});
    d.set_str("title", clean);
    {
        auto lock = lock_vault(root);
        if (auto r = write_doc(*this, rel, d, actor, Op::Create, still_absent()); !r) return fail(r.error());
    }
    if (topic)
        if (auto r = set_link(*topic, rel, true, std::move(actor)); !r) return fail(r.error());
    return rel;
}

Result<void> Vault::set_page_title(const std::string& page, std::string_view title, Actor actor) {
    auto clean = topics::normalise_title(title);
    if (clean.empty()) return fail(Error::invalid_note("A page needs a title."));
    if (!is_page(page)) return fail(Error::unknown_doc(page));
    auto lock = lock_vault(root);
    return retrying([&]() -> Result<void> {
        auto d = read_doc(root, page, Error::unknown_doc(page));
        if (!d) return fail(d.error());
        if (d->doc.get_str("title") == clean) return {};
        d->doc.set_str("title", clean);
        return write_back(*this, page, *d, actor);
    });
}

Result<void> Vault::set_link(const std::string& topic, const std::string& source, bool on, Actor actor) {
    auto rel = notebook_path(topic);
    if (!index.by_path(rel)) return fail(Error::unknown_doc(rel));
    auto lock = lock_vault(root);
    return retrying([&]() -> Result<void> {
        auto d = read_doc(root, rel, Error::unknown_doc(rel));
        if (!d) return fail(d.error());
        auto list = d->doc.list("sources");
        bool present = std::find(list.begin(), list.end(), source) != list.end();
        if (present == on) return {};
        if (on)
            list.push_back(source);
        else
            std::erase(list, source);
        d->doc.set_list("sources", list);
        return write_back(*this, rel, *d, actor);
    });
}

Result<void> Vault::link_page(const std::string& topic, const std::string& page, Actor actor) {
    if (!is_page(page)) return fail(Error::unknown_doc(page));
    if (auto d = read_doc(root, page, Error::unknown_doc(page)); !d) return fail(d.error());
    if (auto r = set_link(topic, page, true, actor); !r) return fail(r.error());
    // Read again under the page's lock: the link above may have taken a while.
    auto lock = lock_vault(root);
    return retrying([&]() -> Result<void> {
        auto d = read_doc(root, page, Error::unknown_doc(page));
        if (!d) return fail(d.error());
        auto list = d->doc.list("topics");
        if (std::find(list.begin(), list.end(), topic) != list.end()) return {};
        list.push_back(topic);
        d->doc.set_list("topics", list);
        return write_back(*this, page, *d, actor);
    });
}

Result<void> Vault::unlink_source(const std::string& topic, const std::string& source, Actor actor) {
    if (auto r = set_link(topic, source, false, actor); !r) return fail(r.error());
    if (!is_page(source)) return {};
    auto lock = lock_vault(root);
    return retrying([&]() -> Result<void> {
        auto d = read_doc(root, source, Error::unknown_doc(source));
        // A page that can't be read ends here; one that doesn't parse is an error.
        if (!d && (d.error().kind() == Error::Kind::UnknownDoc || d.error().kind() == Error::Kind::InvalidNote))
            return {};
        if (!d) return fail(d.error());
        auto list = d->doc.list("topics");
        if (std::find(list.begin(), list.end(), topic) == list.end()) return {};
        std::erase(list, topic);
        d->doc.set_list("topics", list);
        return write_back(*this, source, *d, actor);
    });
}

Result<void> Vault::edit_doc(const std::string& rel, std::string_view body, std::string_view base, Actor actor) {
    if (!is_page(rel) && !topics::is_deliverable_doc(rel))
        return fail(Error::unknown_doc(rel + " (only deliverables and pages can be edited)"));
    auto lock = lock_vault(root);
    // Outside changes are taken in first: taking them in may rewrite this file (a fresh id).
    if (!open_turn)
        if (auto r = sync_external(); !r) return fail(r.error());
    // The agent writes without this lock: what was read is compared again just before the new
    // text replaces it, so a rewrite made meanwhile is a conflict, not lost.
    auto read = common::read_below(root, rel, kDocLimit);
    if (!read && read.error().kind == common::ReadRefusal::Kind::Missing) return fail(Error::unknown_doc(rel));
    if (!read) return fail(Error::invalid_note(read.error().message()));
    auto d = doc::Doc::parse(*read);
    if (!d) return fail(d.error());
    auto current = common::text::trim_white(d->body);
    if (current != common::text::trim_white(base)) return fail(Error::conflict(rel));
    auto wanted = common::text::trim_white(body);
    if (wanted == current) return {};
    auto lead = d->body.substr(0, d->body.size() - common::text::trim_white_start(d->body).size());
    d->body = lead + std::string(wanted) + "\n";
    return write_doc(*this, rel, *d, std::move(actor), Op::Modify, still_reads(root, rel, std::move(*read)));
}

Result<void> Vault::set_brand_field(const std::string& key, std::string_view value, std::string_view base,
                                    Actor actor) {
    static const std::string rel = "brand/brand.md";
    auto v = common::text::trim_white(value);
    if (!v.empty())
        if (auto why = topics::check_brand_field(key, v)) return fail(Error::invalid_note(*why));
    auto lock = lock_vault(root);
    // Read again after a rewrite by someone else: their change of another key is no conflict.
    return retrying([&]() -> Result<void> {
        auto d = read_doc(root, rel, Error::unknown_doc(rel));
        if (!d) return fail(d.error());
        auto current = d->doc.get_str(key).value_or("");
        if (common::text::trim_white(current) != common::text::trim_white(base)) return fail(Error::conflict(rel));
        if (v.empty())
            swap_remove(d->doc.frontmatter, key);
        else
            d->doc.set_str(key, std::string(v));
        return write_back(*this, rel, *d, actor);
    });
}

}  // namespace vault_core::vault
