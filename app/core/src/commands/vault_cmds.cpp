// The vault, note and page-editing commands: which vault is open, opening a folder, the topic
// list, quick capture and the user's small edits.
#include <sys/stat.h>

#include "app_core/session.hpp"
#include "app_core/stream_views.hpp"
#include "app_core/vault_lock.hpp"
#include "bodies.hpp"
#include "common/utf8.hpp"
#include "vault_core/notes.hpp"

namespace app_core::commands::bodies {

namespace {

using session::Session;
using vault_core::events::Actor;

// Goes through with_vault, which takes the session lock itself, so callers must have let go of
// their own guard first.
Answer info_of_open_vault(Context& ctx) {
    auto info = with_vault(*ctx.state.session, [](Session& s) { return stream::vault_info(s.vault); });
    if (!info) return std::unexpected(info.error());
    return to_json(*info);
}

// Walks the text by code point, stepping by each one's byte length, so white space outside ASCII
// counts too. Empty text is blank; two spaces and an "a" stop the walk at index 2 with false.
bool blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto [c, n] = common::utf8::decode_at(text, i);
        if (!common::utf8::is_white(c)) return false;
        i += n;
    }
    return true;
}

// Drops the value of a vault result: success becomes a null answer and failure its message. The
// edit commands below use it when the caller needs no data back.
template <class T>
Answer done(const vault_core::Result<T>& r) {
    if (!r) return std::unexpected(r.error().message());
    return nullptr;
}

}  // namespace

// Answers with the open vault, or else tries to reopen the last one from the settings. Null means
// there is nothing to reopen, while a failed reopening is an error.
Answer current_vault(Context& ctx, const Invocation&, Args&) {
    // The flag is read in a scope of its own so that the guard is gone before info_of_open_vault
    // or session::open runs.
    bool open_now = false;
    {
        auto guard = ctx.state.session->lock();
        if (!guard) return std::unexpected(guard.error());
        open_now = (*guard)->has_value();
    }
    if (open_now) return info_of_open_vault(ctx);
    const Settings settings = session::load_settings(*ctx.app);
    if (!settings.last_vault) return nullptr;
    struct stat st {};
    // A remembered folder that has been moved, deleted or stripped of its state file counts as no
    // vault, so the answer is null and session::open isn't tried on it.
    if (::stat((*settings.last_vault / ".vault" / "state.json").c_str(), &st) != 0) return nullptr;
    if (auto opened = session::open(ctx.app, ctx.state, *settings.last_vault); !opened) {
        // Choosing it again won't help while another window holds it: the folder is named.
        if (opened.error() == vault_lock::kOpenElsewhere)
            return std::unexpected(opened.error() + " (" + settings.last_vault->string() + ")");
        return std::unexpected(opened.error());
    }
    return info_of_open_vault(ctx);
}

// Opening and describing are two steps, each with its own error; the answer has the same form as
// current_vault's, so a caller can treat both alike.
Answer open_vault(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    if (auto opened = session::open(ctx.app, ctx.state, path); !opened) return std::unexpected(opened.error());
    return info_of_open_vault(ctx);
}

Answer topics(Context& ctx, const Invocation&, Args&) {
    // The lambda returns the list by value, so the JSON below is built from a copy after
    // with_vault has returned.
    auto list = with_vault(*ctx.state.session, [](Session& s) { return s.vault.index.topics(); });
    if (!list) return std::unexpected(list.error());
    common::ojson out = common::ojson::array();
    for (const auto& t : *list) out.push_back(vault_core::index::to_json(t));
    return out;
}

Answer capture(Context& ctx, const Invocation&, Args& args) {
    auto text = args.text("text");
    auto topic = args.text("topic");
    if (!args.ok()) return std::unexpected(args.error());
    // Text of nothing but white space is turned away before the session is touched. Other text is
    // passed on as typed, with its leading and trailing space.
    if (blank(text)) return std::unexpected(std::string("nothing to capture"));
    auto entry = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<StreamEntry, std::string> {
        auto e = stream::capture_note(s.vault, text, topic);
        if (!e) return std::unexpected(e.error().message());
        return *e;
    });
    if (!entry) return std::unexpected(entry.error());
    return to_json(*entry);
}

// The id, new text and base go to the vault unchanged, and its refusal is reported as the error.
// Unlike the other edits here, success answers with the note as edited, not with null.
Answer edit_note(Context& ctx, const Invocation&, Args& args) {
    auto id = args.text("id");
    auto text = args.text("text");
    auto base = args.text("base");
    if (!args.ok()) return std::unexpected(args.error());
    auto note = with_vault(*ctx.state.session, [&](Session& s) -> std::expected<common::ojson, std::string> {
        auto n = s.vault.edit_note(id, text, base, Actor::user());
        if (!n) return std::unexpected(n.error().message());
        return vault_core::notebook::to_json(*n);
    });
    if (!note) return std::unexpected(note.error());
    return *note;
}

Answer edit_doc(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    auto body = args.text("body");
    auto base = args.text("base");
    if (!args.ok()) return std::unexpected(args.error());
    // An error from with_vault and one from the edit arrive the same way in r, so one check covers
    // both and *r is then the null that done() made.
    auto r = with_vault(*ctx.state.session,
                        [&](Session& s) { return done(s.vault.edit_doc(path, body, base, Actor::user())); });
    if (!r) return std::unexpected(r.error());
    return *r;
}

Answer set_page_title(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    auto title = args.text("title");
    if (!args.ok()) return std::unexpected(args.error());
    // Takes no base, unlike edit_doc and set_brand_field, so the vault is given nothing to compare
    // the new title with.
    auto r = with_vault(*ctx.state.session,
                        [&](Session& s) { return done(s.vault.set_page_title(path, title, Actor::user())); });
    if (!r) return std::unexpected(r.error());
    return *r;
}

Answer set_brand_field(Context& ctx, const Invocation&, Args& args) {
    auto key = args.text("key");
    auto value = args.text("value");
    auto base = args.text("base");
    if (!args.ok()) return std::unexpected(args.error());
    // The edit is made as the user's, under the same with_vault call that found the vault, so the
    // vault can't be switched between the two.
    auto r = with_vault(*ctx.state.session,
                        [&](Session& s) { return done(s.vault.set_brand_field(key, value, base, Actor::user())); });
    if (!r) return std::unexpected(r.error());
    return *r;
}

}  // namespace app_core::commands::bodies
