// The document and file commands: reading and opening vault documents, new pages, linking pages
// to topics, deleting files and storing dropped attachments.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app_core/doc_view.hpp"
#include "app_core/paths.hpp"
#include "app_core/session.hpp"
#include "app_core/slugs.hpp"
#include "bodies.hpp"
#include "common/text.hpp"
#include "doc_export/artifact.hpp"
#include "vault_steps.hpp"

namespace app_core::commands::bodies {

namespace {

using session::Session;
using vault_core::events::Actor;

// For commands with nothing to report: the vault's value is dropped and success becomes JSON null.
template <class T>
Answer done(const vault_core::Result<T>& r) {
    if (!r) return std::unexpected(r.error().message());
    return nullptr;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Lower-cased with the full Unicode mappings (so the Kelvin sign becomes "k"), then every run
// of other characters becomes one "-".
std::string page_slug(std::string_view title) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    // The root locale keeps the slug the same on every machine; under Turkish rules a capital "I"
    // would not become a plain "i".
    text.toLower(icu::Locale::getRoot());
    std::string lower;
    text.toUTF8String(lower);
    std::string slug;
    bool gap = false;
    for (char c : lower) {
        // Each byte of a non-ASCII letter fails this test, so such letters count as part of the
        // gap.
        if (!ascii_alnum(c)) {
            gap = true;
            continue;
        }
        // The dash is written only once a later character is kept, so a slug neither starts nor
        // ends with one. "Q3 Report: Été" gives "q3-report-t": the colon, space and first "é" make
        // one dash, and the last "é" leaves none.
        if (gap && !slug.empty()) slug += '-';
        gap = false;
        slug += common::text::ascii_lower(c);
    }
    // A title without an ASCII letter or digit would otherwise give an empty name.
    return slug.empty() ? "page" : slug;
}

// Header names are matched without regard to ASCII case, as HTTP has them.
const std::string* header(const Invocation& call, std::string_view name) {
    // `name` is given in lower case.
    for (const auto& [key, value] : call.headers)
        if (common::text::ascii_lower(key) == name) return &value;
    // Null means the header is absent. A found value points into the invocation and must not
    // outlive it.
    return nullptr;
}

// The system opener takes a URI: "file://" and the absolute path, every byte other than an
// unreserved character or "/" percent-encoded.
std::string file_uri(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that a byte above 0x7F gives a table index from 0 to 15 when shifted. A space
    // (0x20) becomes "%20" and "é" becomes "%C3%A9".
    for (unsigned char c : path) {
        if (ascii_alnum(static_cast<char>(c)) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

// A tab passes, other control characters do not, nor does a byte of a non-ASCII character.
bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

// The path is checked against the vault before any file work; only the reading goes to the
// blocking pool. The job may use `root` and `path` by reference because `blocking` waits for it.
Answer read_doc(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto root = checked_root_step(ctx, path);
    if (!root) return std::unexpected(root.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        auto view = app_core::read_doc(*root, path);
        if (!view) return std::unexpected(view.error());
        return to_json(*view);
    });
}

Answer open_doc(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    // Only the resolving needs the session. The stamping and opening below work on the resolved
    // path, after with_vault has returned.
    auto real = with_vault(*ctx.state.session, [&](Session& s) {
        return resolve_in_vault(s.vault.root, path, [](std::string_view p) { return openable(p); });
    });
    if (!real) return std::unexpected(real.error());
    // An artifact deck opens in the browser as a presentation; a failed stamp still opens it.
    if (path.starts_with("artifacts/") && common::text::iends_with(path, ".html"))
        (void)doc_export::stamp_deck_file(*real);
    // The opener gets the resolved path, not the one the page sent, so it opens the very file that
    // passed the check.
    if (auto opened = ctx.app->open_url(file_uri(real->native())); !opened) return std::unexpected(opened.error());
    return nullptr;
}

// The slug is worked out before the session is taken, as it depends on the title alone. The title
// itself goes to the vault unchanged beside it.
Answer create_page(Context& ctx, const Invocation&, Args& args) {
    auto title = args.text("title");
    auto topic = args.optional_text("topic");
    if (!args.ok()) return std::unexpected(args.error());
    const std::string slug = page_slug(title);
    auto created = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<std::string, std::string> {
        auto rel = s.vault.create_page(slug, title, topic, Actor::user());
        if (!rel) return std::unexpected(rel.error().message());
        return *rel;
    });
    if (!created) return std::unexpected(created.error());
    // Answers with what the vault returned for the new page, not with the slug, so the caller need
    // not work out the path itself.
    return *created;
}

Answer link_page(Context& ctx, const Invocation&, Args& args) {
    auto topic = args.text("topic");
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    // Normalised first, so that creating the topic and linking to it use the same slug; a name
    // that cannot be normalised changes nothing.
    auto slug = stream::normalize_slug(topic);
    if (!slug) return std::unexpected(std::string("not a topic name"));
    auto r = with_vault(*ctx.state.session, [&](Session& s) -> Answer {
        // The topic has to exist before a page is linked to it. Both steps share one with_vault
        // call, so they act on the same open vault, and a failure here leaves the link untried.
        if (auto e = s.vault.ensure_topic(*slug, stream::topic_name(*slug), Actor::user()); !e)
            return std::unexpected(e.error().message());
        return done(s.vault.link_page(*slug, path, Actor::user()));
    });
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

// Unlike link_page this creates no topic: it passes the pair to the vault and reports the vault's
// error, if there is one.
Answer unlink_source(Context& ctx, const Invocation&, Args& args) {
    auto topic = args.text("topic");
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto r = with_vault(*ctx.state.session,
                        [&](Session& s) { return done(s.vault.unlink_source(topic, path, Actor::user())); });
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

// The path goes to the vault as given; the vault's own check decides what may be deleted, and its
// message is what the caller sees.
Answer delete_file(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto r = with_vault(*ctx.state.session, [&](Session& s) { return done(s.vault.delete_file(path, Actor::user())); });
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

// The file's bytes are the raw body and its name travels in the "name" header, which is why the
// arguments go unused.
Answer add_attachment(Context& ctx, const Invocation& call, Args&) {
    if (!call.body) return std::unexpected(std::string("no file was sent"));
    const std::string* name = header(call, "name");
    // Tested before the vault is touched, so a missing or unprintable name stores nothing.
    if (!name || !visible_ascii(*name)) return std::unexpected(std::string("the file has no name"));
    auto stored = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<std::string, std::string> {
        auto rel = s.vault.add_attachment(*name, *call.body, Actor::user());
        if (!rel) return std::unexpected(rel.error().message());
        return *rel;
    });
    if (!stored) return std::unexpected(stored.error());
    // The stored path comes from the vault and may be needed to refer to the file, so it is the
    // answer instead of null.
    return *stored;
}

}  // namespace app_core::commands::bodies
