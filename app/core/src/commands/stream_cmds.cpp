// The Stream and topic commands: the Stream by month, clearing old conversations, refiling and
// deleting notes, and the topic and file views.
#include "app_core/session.hpp"
#include "app_core/slugs.hpp"
#include "app_core/stream_views.hpp"
#include "app_core/topics.hpp"
#include "bodies.hpp"
#include "vault_core/notes.hpp"

namespace app_core::commands::bodies {

namespace {

using session::Session;
using vault_core::events::Actor;

// One read of the open vault on the blocking pool, under the session lock.
template <class Read>
Answer read_on_pool(Context& ctx, Read read) {
    // The work gets its own copy of the session slot and of the read, so it never reaches back
    // through the reference to ctx while it runs on the pool.
    auto slot = ctx.state.session;
    return ctx.dispatcher.blocking([slot, read]() -> Answer {
        // Errors from with_vault become the command's error; the read itself has no error path, so
        // a read that finds nothing must say so in its JSON.
        auto r = with_vault(*slot, [&](Session& s) -> common::ojson { return read(s); });
        if (!r) return std::unexpected(r.error());
        return *r;
    });
}

}  // namespace

Answer stream_items(Context& ctx, const Invocation&, Args& args) {
    auto from = args.optional_text("from");
    if (!args.ok()) return std::unexpected(args.error());
    // The lambda captures by value because it is copied into work for the pool; a reference to
    // this function's locals could dangle there.
    return read_on_pool(ctx, [from](Session& s) { return to_json(stream::stream_items(s.vault, from)); });
}

// The stream entry goes out even when nothing was cleared, so the user gets an answer with a count
// of 0. The vault-changed event is sent for a non-zero count alone. Both are emitted after
// with_vault has returned.
Answer clear_old_conversations(Context& ctx, const Invocation&, Args&) {
    auto cleared = with_vault(*ctx.state.session, [](Session& s) { return stream::clear_old(s.vault); });
    if (!cleared) return std::unexpected(cleared.error());
    if (cleared->count != 0) session::emit_vault_changed(*ctx.app, session::VaultChanged{{".vault/stream/"}});
    session::emit_stream(*ctx.app, {EntryEvent{StreamEntry(*cleared)}});
    return nullptr;
}

// Replaces the note's topics with the given list in the order given. Names that yield no slug are
// skipped and repeated slugs count once, so an empty or unusable list still reaches file_note, as
// no topics.
Answer set_topics(Context& ctx, const Invocation&, Args& args) {
    auto id = args.text("id");
    auto topics = args.text_list("topics");
    if (!args.ok()) return std::unexpected(args.error());
    auto entry = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<common::ojson, std::string> {
        std::vector<std::string> slugs;
        for (const auto& t : topics) {
            auto slug = stream::normalize_slug(t);
            if (!slug || std::find(slugs.begin(), slugs.end(), *slug) != slugs.end()) continue;
            // Each topic is ensured before the note is filed under it; an error here ends the
            // command with the note's filing untouched.
            if (auto e = s.vault.ensure_topic(*slug, stream::topic_name(*slug), Actor::user()); !e)
                return std::unexpected(e.error().message());
            slugs.push_back(*slug);
        }
        if (auto r = s.vault.file_note(id, slugs, "user", Actor::user()); !r)
            return std::unexpected(r.error().message());
        // The note is looked up again after filing, so the answer shows what the vault now holds
        // rather than what was asked for.
        auto note = s.vault.find_note(id);
        if (!note) return std::unexpected(std::string("note not found"));
        return to_json(StreamEntry(stream::note_entry(*note)));
    });
    if (!entry) return std::unexpected(entry.error());
    return *entry;
}

// Success is answered with null and no event is emitted here; a refusal by the vault comes back as
// its message.
Answer delete_note(Context& ctx, const Invocation&, Args& args) {
    auto id = args.text("id");
    if (!args.ok()) return std::unexpected(args.error());
    auto r = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<void, std::string> {
        if (auto d = s.vault.delete_note(id, Actor::user()); !d) return std::unexpected(d.error().message());
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

Answer topics_overview(Context& ctx, const Invocation&, Args&) {
    return read_on_pool(ctx, [](Session& s) { return topics::overview_json(topics::overview(s.vault)); });
}

Answer topic_detail(Context& ctx, const Invocation&, Args& args) {
    auto slug = args.text("slug");
    if (!args.ok()) return std::unexpected(args.error());
    // An unknown slug is answered with null, not with an error, so the caller must tell the two
    // apart. The return type is spelled out because the two returns differ in type.
    return read_on_pool(ctx, [slug](Session& s) -> common::ojson {
        auto d = topics::detail(s.vault, slug);
        if (!d) return nullptr;
        return topics::to_json(*d);
    });
}

Answer all_files(Context& ctx, const Invocation&, Args&) {
    return read_on_pool(ctx, [](Session& s) {
        // Starting from an explicit array makes a vault without files answer [] instead of null.
        common::ojson out = common::ojson::array();
        for (const auto& item : topics::all_files(s.vault)) out.push_back(topics::to_json(item));
        return out;
    });
}

}  // namespace app_core::commands::bodies
