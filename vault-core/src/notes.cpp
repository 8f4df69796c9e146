/*
 * Carries out the note actions of a vault: listing, adding, editing, deleting and filing, plus an
 * append for agents that needs no Vault object. A note filed under several topics is one copy per
 * notebook, tied together by its id. Listing merges the copies found in the index; the write
 * actions go through the notebooks one by one. Each notebook is read anew under the vault's lock,
 * changed by the text functions of the notebook namespace, and replaced only if the file still
 * holds what was read. There is no rollback: when one notebook fails, those written before it keep
 * their change.
 */
#include "vault_core/notes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/text.hpp"
#include "exists.hpp"
#include "still.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/notebook.hpp"
#include "vault_core/path_lock.hpp"
#include "vault_core/topics.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::notebook {

common::ojson to_json(const Note& n) {
    // An absent value is written as null, so both keys are there for every note.
    auto opt = [](const std::optional<std::string>& v) { return v ? common::ojson(*v) : common::ojson(nullptr); };
    common::ojson j = common::ojson::object();
    j["id"] = n.id;
    j["created"] = opt(n.created);
    j["text"] = n.text;
    j["topics"] = n.topics;
    j["filed_by"] = n.filed_by;
    j["edited"] = opt(n.edited);
    return j;
}

// An id without a time gives none. The fixed width matters to Vault::notes, which sorts these
// strings as text and so gets them in order of time.
std::optional<std::string> note_created(std::string_view id) {
    // 9999-12-31T23:59:59.999Z: later times don't fit the fixed-width form.
    constexpr std::uint64_t kLast = 253'402'300'799'999;
    auto ms = ids::id_time_ms(id);
    if (!ms || *ms > kLast) return std::nullopt;
    return events::format_ms(static_cast<std::int64_t>(*ms));
}

}  // namespace vault_core::notebook

namespace vault_core::vault {

namespace fs = std::filesystem;
using events::Actor;
using events::Op;
using notebook::Note;

namespace {

// The text is kept exactly as read beside its parsed form, because the write later compares the
// file with it.
struct ReadNotebook {
    std::string text;
    doc::Doc doc;
};

// A notebook read whole: a text cut short by someone rewriting it in place (truncated, not yet
// written again) parses as a document without front matter, and is never written back.
Result<ReadNotebook> read_notebook(const fs::path& root, const std::string& rel) {
    auto text = common::read_below(root, rel, kDocLimit);
    if (!text && text.error().kind == common::ReadRefusal::Kind::Missing) return fail(Error::unknown_doc(rel));
    // Refusals other than a missing file become InvalidNote, one of the kinds passing names as
    // worth another try.
    if (!text) return fail(Error::invalid_note(text.error().message()));
    auto d = doc::Doc::parse(*text);
    if (!d) return fail(d.error());
    if (!d->has_frontmatter || d->get_str("type") != "topic") return fail(topics::not_a_notebook(rel));
    return ReadNotebook{std::move(*text), std::move(*d)};
}

// A read cut short, or a rewrite made between the read and the write, may be gone a moment later.
bool passing(const Error& e) {
    return e.kind() == Error::Kind::Conflict || e.kind() == Error::Kind::InvalidNote || e.kind() == Error::Kind::Yaml ||
           e.kind() == Error::Kind::FrontmatterNotMapping;
}

// Reads, changes and writes back one notebook under its lock, refusing a path with nothing there.
// The file must still hold what was read when the new text replaces it; otherwise it is read
// again, a few times, before the action is refused.
template <class Change>
Result<void> rewrite_notebook(Vault& v, const std::string& rel, bool must_exist, const Actor& actor, Change change) {
    // Taken before the read and held through all tries, so others who use this lock can't write in
    // between. An editor that doesn't use it is caught by still_reads instead.
    auto lock = lock_vault(v.root);
    if (must_exist && !lexists(v.root / rel)) return fail(Error::unknown_doc(rel));
    return retrying(
        [&]() -> Result<void> {
            auto read = read_notebook(v.root, rel);
            if (!read) return fail(read.error());
            // The change works on the body just read, not on the index, so a new try builds on the
            // latest text.
            read->doc.body = change(read->doc);
            auto text = read->doc.render();
            if (!text) return fail(text.error());
            // Moving the text out is fine here, since every try starts with a new read.
            auto w = v.app_write(rel, *text, actor, Op::Modify, still_reads(v.root, rel, std::move(read->text)));
            if (!w) return fail(w.error());
            return {};
        },
        passing);
}

// The notebooks in path order that hold the note.
std::vector<std::string> holders(const index::Index& idx, std::string_view id) {
    // The paths are copied out, so callers can loop over them whatever their writes do to the
    // index. A notebook holding the id twice is listed once.
    std::vector<std::string> out;
    for (const auto& [path, e] : idx.entries()) {
        if (e.type != "topic") continue;
        if (std::any_of(e.notes.begin(), e.notes.end(), [&](const notebook::Block& b) { return b.id == id; }))
            out.push_back(path);
    }
    return out;
}

Error no_note(std::string_view id) { return Error::unknown_doc("note " + std::string(id)); }

// A slug that would leave topics/ is refused before anything is written.
Result<void> check_slugs(const std::vector<std::string>& slugs) {
    for (const auto& s : slugs)
        if (!topics::notebook_slug_ok(s)) return fail(Error::unknown_doc(topics::notebook_path(s)));
    return {};
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Merges the copies of each note by id. The first copy met gives the text, filer and edit stamp;
// later ones add only their topic. A note in the notebooks a and b comes out once, with both
// topics.
std::vector<Note> Vault::notes() const {
    std::map<std::string, Note, std::less<>> by_id;
    for (const auto& [path, e] : index.entries()) {
        if (e.type != "topic") continue;
        auto slug = index::topic_slug(path);
        for (const auto& b : e.notes) {
            // try_emplace leaves an existing entry alone, and fresh tells whether the empty Note
            // it made still has to be filled.
            auto [it, fresh] = by_id.try_emplace(b.id);
            Note& n = it->second;
            if (fresh) n = Note{b.id, notebook::note_created(b.id), b.text, {}, b.filed_by, b.edited};
            // The same id may stand twice in one notebook; its topic is still listed once.
            if (!contains(n.topics, slug)) n.topics.push_back(slug);
        }
    }
    std::vector<Note> out;
    out.reserve(by_id.size());
    for (auto& [id, n] : by_id) out.push_back(std::move(n));
    // A note without a time sorts first: an empty optional orders before any value.
    std::stable_sort(out.begin(), out.end(), [](const Note& a, const Note& b) {
        // Notes created in the same millisecond are ordered by id.
        return std::tie(a.created, a.id) < std::tie(b.created, b.id);
    });
    return out;
}

// Builds and sorts the whole list on every call, so take notes() once when several notes are
// wanted.
std::optional<Note> Vault::find_note(std::string_view id) const {
    for (auto& n : notes())
        if (n.id == id) return n;
    return std::nullopt;
}

// Text, topics and slugs are all checked before the first write, so input refused here changes no
// file.
Result<std::string> Vault::add_note(std::string_view raw, const std::vector<std::string>& topics,
                                    std::string_view filed_by, Actor actor) {
    const auto text = notebook::normalise_line_ends(raw);
    if (auto why = notebook::check_text(text)) return fail(Error::invalid_note(*why));
    if (topics.empty()) return fail(Error::invalid_note("a note needs a topic"));
    if (auto r = check_slugs(topics); !r) return fail(r.error());
    // Made once, outside the loop, so that the copies in all notebooks share one id and one time
    // and are merged again by notes.
    auto id = ids::new_id();
    auto time = notebook::heading_time(id);
    for (const auto& slug : topics) {
        auto r = rewrite_notebook(*this, topics::notebook_path(slug), true, actor, [&](const doc::Doc& d) {
            return notebook::append(d.body, time, id, filed_by, text);
        });
        if (!r) return fail(r.error());
    }
    return id;
}

// base is the text the caller began editing from. If the note now reads differently, someone
// changed it since, and the edit is refused as a conflict rather than overwriting that change.
Result<Note> Vault::edit_note(std::string_view id, std::string_view raw, std::string_view base, Actor actor) {
    const auto text = notebook::normalise_line_ends(raw);
    auto note = find_note(id);
    if (!note) return fail(no_note(id));
    // Note texts come trimmed from the notebook, so base is trimmed before the comparison.
    if (note->text != common::text::trim_white(base)) return fail(Error::conflict("note " + std::string(id)));
    if (auto why = notebook::check_text(text)) return fail(Error::invalid_note(*why));
    // An edit that changes nothing but outer white space writes no file and sets no new edit
    // stamp.
    if (common::text::trim_white(text) == note->text) return *note;
    // One stamp for all copies, so they don't differ by the time each was written.
    auto ts = events::now();
    for (const auto& rel : holders(index, id)) {
        auto r = rewrite_notebook(*this, rel, true, actor,
                                  [&](const doc::Doc& d) { return notebook::replace(d.body, id, text, ts); });
        if (!r) return fail(r.error());
    }
    // Looked up again rather than patched, so the caller gets what the index now holds.
    auto again = find_note(id);
    if (!again) return fail(no_note(id));
    return *again;
}

Result<void> Vault::delete_note(std::string_view id, Actor actor) {
    // Having no holder doubles as the test for an unknown id.
    auto paths = holders(index, id);
    if (paths.empty()) return fail(no_note(id));
    for (const auto& rel : paths) {
        auto r =
            rewrite_notebook(*this, rel, true, actor, [&](const doc::Doc& d) { return notebook::remove(d.body, id); });
        if (!r) return fail(r.error());
    }
    return {};
}

// Makes the given topics the note's only ones. A note in a and b that is filed under b and c is
// removed from a, gets a new filer in b, and is appended to c.
Result<void> Vault::file_note(std::string_view id, const std::vector<std::string>& topics, std::string_view filed_by,
                              Actor actor) {
    // This is a copy taken before any removal. The appends further down still need its text when
    // every old notebook has already lost the note.
    auto note = find_note(id);
    if (!note) return fail(no_note(id));
    if (topics.empty()) return fail(Error::invalid_note("a note needs a topic"));
    if (auto r = check_slugs(topics); !r) return fail(r.error());
    std::vector<std::string> targets;
    for (const auto& slug : topics) targets.push_back(topics::notebook_path(slug));
    // Taken once, before the removals, so it tells which targets held the note at the start.
    auto current = holders(index, id);
    for (const auto& rel : current) {
        if (contains(targets, rel)) continue;
        auto r =
            rewrite_notebook(*this, rel, false, actor, [&](const doc::Doc& d) { return notebook::remove(d.body, id); });
        if (!r) return fail(r.error());
    }
    // The heading keeps the time the note was first filed at, which its id carries.
    auto time = notebook::heading_time(id);
    for (const auto& rel : targets) {
        // A copy that is already there keeps its place, text and edit stamp; only the filer in its
        // heading changes.
        bool held = contains(current, rel);
        auto r = rewrite_notebook(*this, rel, true, actor, [&](const doc::Doc& d) {
            return held ? notebook::refile(d.body, id, filed_by)
                        : notebook::append(d.body, time, id, filed_by, note->text);
        });
        if (!r) return fail(r.error());
    }
    return {};
}

// Works from the root path alone and follows the same steps as rewrite_notebook: lock, read,
// change, compare, replace. It notes "agent" as the filer and returns the new id.
Result<std::string> append_agent_note(const fs::path& root, std::string_view topic, std::string_view text) {
    const auto clean = notebook::normalise_line_ends(text);
    if (auto why = notebook::check_text(clean)) return fail(Error::invalid_note(*why));
    // A bad name, a missing file and a path that leads elsewhere all give this same error.
    auto unknown = [&] { return fail(Error::unknown_doc("topic " + std::string(topic))); };
    // With only letters, digits and hyphens, the name can hold no slash or dot, so it can't point
    // to another folder.
    bool plain = !topic.empty() && std::all_of(topic.begin(), topic.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return unknown();
    auto file = root / ("topics/" + std::string(topic) + ".md");
    struct stat st {};
    // stat follows links, so a linked notebook gets this far; where it really leads is tested
    // below.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return unknown();
    std::error_code ec;
    // Root and file are both resolved, so they can be compared even when the vault is itself
    // reached through a link.
    auto croot = fs::canonical(root, ec);
    if (ec) return unknown();
    auto cfile = fs::canonical(file, ec);
    if (ec || !layout::rel_path(croot / "topics", cfile)) return unknown();
    // Keyed like the session's own writes of this notebook, so neither loses the other's note.
    auto lock = lock_vault(croot);
    // Taken from the resolved file, so for a linked notebook it names the target, not the topic
    // asked for.
    const auto rel = cfile.lexically_relative(croot).string();
    return retrying(
        [&]() -> Result<std::string> {
            auto read = read_notebook(croot, rel);
            if (!read) return fail(read.error());
            // Made anew on every try, so the id returned belongs to the text that was written.
            auto id = ids::new_id();
            read->doc.body = notebook::append(read->doc.body, notebook::heading_time(id), id, "agent", clean);
            auto out = read->doc.render();
            if (!out) return fail(out.error());
            // Written in place of the real file, never of a link to it, and atomically.
            auto w = common::atomic_write_if(cfile, *out, still_reads(croot, rel, std::move(read->text)));
            // Two outcomes are told apart: an error is an I/O failure, while false means the file
            // no longer held what was read. The second becomes a Conflict, which passing lets be
            // tried again.
            if (!w) return fail(Error::io(w.error(), cfile));
            if (!*w) return fail(Error::conflict(rel));
            return id;
        },
        passing);
}

}  // namespace vault_core::vault
