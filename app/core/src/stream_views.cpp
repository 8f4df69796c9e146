/*
 * Turns a vault's notes and month logs into pages of the stream, adds new notes, and clears out
 * old content. stream_items merges notes and log entries by timestamp into one page, which to_json
 * writes out. capture_note writes through the vault, then reads the note back through the same
 * note_entry conversion that pages use. clear_old depends on its order: the vault and the logs are
 * pruned before cited_queries scans what is left, and the ids from that scan go to the prune of
 * the query log.
 */
#include "app_core/stream_views.hpp"

#include <algorithm>
#include <fstream>
#include <set>

#include "app_core/slugs.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_core/events.hpp"
#include "vault_core/index.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/exports.hpp"
#include "vault_mcp/log.hpp"

namespace fs = std::filesystem;
using common::ojson;
using vault_core::vault::Vault;

namespace app_core {

ojson to_json(const StreamPage& page) {
    ojson o;
    o["entries"] = ojson::array();
    for (const auto& e : page.entries) o["entries"].push_back(to_json(e));
    o["from"] = page.from;
    // The key is written even when nothing older exists, so a reader tests for null rather than
    // for a missing key.
    o["older"] = page.older ? ojson(*page.older) : ojson(nullptr);
    return o;
}

ojson to_json(const VaultInfo& info) {
    ojson o;
    o["root"] = info.root;
    o["name"] = info.name;
    o["vault_id"] = info.vault_id;
    return o;
}

namespace stream {

NoteEntry note_entry(const vault_core::notebook::Note& n) {
    NoteEntry e;
    e.id = n.id;
    e.created = n.created;
    e.text = n.text;
    e.topics = n.topics;
    // An empty filer leaves the entry's field at its default instead of storing an empty string.
    if (!n.filed_by.empty()) e.filed_by = n.filed_by;
    e.edited = n.edited;
    return e;
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Reads the file in pieces that overlap by more than a citation's length, so memory stays
// bounded for any file size and no citation is cut in two. The digits that end a piece may go
// on in the next one: they are read only with the next piece, or a cut "q:Q12|3" would cite Q12.
void collect_citations(const fs::path& path, std::set<std::string>& out) {
    constexpr std::size_t kPiece = 1 << 20;
    constexpr std::size_t kOverlap = 256;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string buf;
    std::string piece(kPiece, '\0');
    for (;;) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        buf.append(piece.data(), got);
        // A read that comes up short sets the stream's fail state, so a false stream here means
        // there is no further piece to wait for.
        const bool last = !in;
        std::size_t end = buf.size();
        // With a buffer ending in "q:Q12", end stops just after the "Q"; the digits stay in the
        // buffer and are read once the next piece has shown whether they go on.
        if (!last) {
            while (end > 0 && buf[end - 1] >= '0' && buf[end - 1] <= '9') --end;
            // A run of digits longer than the overlap is no id; it is read as it stands.
            if (buf.size() - end > kOverlap) end = buf.size();
        }
        // The kept overlap is scanned again with the next piece, so one citation can turn up
        // twice; the set absorbs the repeat.
        for (auto& id : vault_mcp::log::cited(std::string_view(buf).substr(0, end))) out.insert(std::move(id));
        if (last) break;
        // What is kept starts far enough before the unread digits to hold their citation's start.
        const std::size_t keep_from = end > kOverlap ? end - kOverlap : 0;
        // If a first piece of 1048576 bytes ends in two digits, end is 1048574 and 258 bytes stay:
        // 256 of overlap and the two digits. At most 512 bytes are ever carried over.
        buf.erase(0, keep_from);
    }
}

}  // namespace

StreamPage stream_items(const Vault& vault, const std::optional<std::string>& start) {
    std::vector<NoteEntry> notes;
    for (const auto& n : vault.notes()) notes.push_back(note_entry(n));
    const StreamLog log(vault.root);

    // Months come from both the logs and the notes, so a month that has notes but no log can still
    // be paged to. An undated note falls under whatever month gives for an empty string.
    std::vector<std::string> candidates;
    for (const auto& [m, path] : log.months()) candidates.push_back(m);
    for (const auto& n : notes) candidates.push_back(month(n.created.value_or(std::string())));
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    StreamPage page;
    // A start that is not a valid month is ignored and the newest month is used. A valid one is
    // taken as it is, even if nothing was recorded in it.
    if (start && is_month(*start))
        page.from = *start;
    else if (!candidates.empty())
        page.from = candidates.back();
    else
        page.from = month("");
    // The candidates ascend, so the last assignment wins and older becomes the nearest earlier
    // month. For months A < B < C and no start, the page begins at C and older is B; with start B,
    // older is A.
    for (const auto& m : candidates)
        if (m < page.from) page.older = m;

    // A page runs from its first month to the newest entry, not just through that one month. The
    // notes can be moved from here because the candidates were already gathered.
    for (auto& n : notes)
        if (month(n.created.value_or(std::string())) >= page.from) page.entries.push_back(std::move(n));
    for (auto& e : log.entries_from(page.from)) page.entries.push_back(std::move(e));
    // Stability matters for equal timestamps: notes were added first, so they stay ahead of log
    // entries.
    std::stable_sort(page.entries.begin(), page.entries.end(),
                     [](const StreamEntry& x, const StreamEntry& y) { return timestamp(x) < timestamp(y); });
    return page;
}

vault_core::Result<StreamEntry> capture_note(Vault& vault, std::string_view text, std::string_view topic) {
    const std::string trimmed(common::text::trim_white(text));
    // The topic is checked before anything is written, so a bad one leaves the vault untouched.
    auto slug = normalize_slug(topic);
    if (!slug) return std::unexpected(vault_core::Error::invalid_note("Pick a topic for this note."));
    // The topic must be ensured before the note is filed under it. This step is recorded as the
    // app's act, while the note itself is recorded as the user's.
    if (auto r = vault.ensure_topic(*slug, topic_name(*slug), vault_core::events::Actor::app()); !r)
        return std::unexpected(r.error());
    auto id = vault.add_note(trimmed, {*slug}, "user", vault_core::events::Actor::user());
    if (!id) return std::unexpected(id.error());
    auto note = vault.find_note(*id);
    if (!note)
        return std::unexpected(vault_core::Error::invalid_note("The note was added to topics/" + *slug +
                                                               ".md, but it can\u2019t be read back from there."));
    return StreamEntry{note_entry(*note)};
}

VaultInfo vault_info(const Vault& vault) {
    VaultInfo info;
    info.root = vault.root.string();
    info.name = common::utf8::lossy(vault.root.filename().string());
    info.vault_id = vault.state.vault_id;
    return info;
}

// Scans Markdown pages other than conventions files, HTML under artifacts/, and the month logs.
// The set makes the result sorted and free of duplicates.
std::vector<std::string> cited_queries(const fs::path& root) {
    std::set<std::string> ids;
    for (const auto& rel : vault_core::index::files(root, "")) {
        const bool page = ends_with(rel, ".md") && !vault_core::layout::is_conventions_file(rel);
        const bool artifact = rel.starts_with("artifacts/") && ends_with(rel, ".html");
        if (page || artifact) collect_citations(root / rel, ids);
    }
    for (const auto& [m, path] : StreamLog(root).months()) collect_citations(path, ids);
    return {ids.begin(), ids.end()};
}

std::expected<ClearedEntry, std::string> clear_old(Vault& vault) { return clear_old(vault, vault_core::events::now()); }

// Both the cutoff and the log clearing use the one given moment, so they can't fall on different
// sides of a month change. The first failing step ends the run, and what earlier steps removed
// stays removed.
std::expected<ClearedEntry, std::string> clear_old(Vault& vault, std::string_view now) {
    const std::string cutoff = last_month(now);
    if (auto r = vault.prune_before(cutoff); !r) return std::unexpected(r.error().message());
    auto cleared = StreamLog(vault.root).clear_old(now);
    if (!cleared) return std::unexpected(cleared.error());
    // Must come after the two prunes above: a citation that stood only in removed text no longer
    // protects its query.
    const auto cited = cited_queries(vault.root);
    if (auto r = vault_mcp::log::prune(vault.root, cutoff, std::set<std::string>(cited.begin(), cited.end())); !r)
        return std::unexpected(common::error_text(r.error()));
    if (auto r = vault_mcp::exports::prune(vault.root); !r) return std::unexpected(r.error());
    return *cleared;
}

}  // namespace stream
}  // namespace app_core
