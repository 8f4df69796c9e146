/*
 * Decides where an export may be written, writes it and keeps a log with one JSON record per line.
 * output_path() first picks a name without holding the lock. write() then judges that name again
 * under the lock, writes the bytes and has record() append the hashes of source and export. Later
 * calls compare those hashes with the files on disk to tell an untouched export from an edited
 * one, and a current export from an outdated one. New records go at the end, and readers rely on
 * that order to find the newest.
 */
#include <sys/stat.h>

#include <ctime>
#include <set>
#include <system_error>

#include "common/utf8.hpp"
#include "file_hash.hpp"
#include "vault_core/path_lock.hpp"
#include "vault_core/snapshot.hpp"
#include "vault_fs.hpp"
#include "vault_mcp/exports.hpp"

namespace vault_mcp::exports {

namespace {

constexpr std::string_view kLog = ".vault/exports.jsonl";

// The vault's write lock guards the export log too: a prune between an export's naming and
// its append would otherwise lose the record, and two exports could pick one name.
vault_core::VaultLock lock_log(const fs::path& root) {
    // The root is resolved so that two spellings of one vault ask for the same lock. If it can't
    // be resolved, the root is used as given.
    std::error_code ec;
    auto canonical = fs::canonical(root, ec);
    return vault_core::lock_vault(ec ? root : canonical);
}

// The file name's stem as the export's name, "export" when the path names no file.
std::string stem_of(std::string_view source) {
    std::string s(source);
    while (!s.empty() && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "export";
    // Only the last extension goes: "deliverables/plan.v2.md" gives "plan.v2".
    return common::utf8::lossy(fs::path(name).stem().string());
}

// Searches from the end because records are appended. The pointer is into `records` and is valid
// only as long as that vector is unchanged.
const Logged* newest_for(const std::vector<Logged>& records, std::string_view path) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->path == path) return &*it;
    return nullptr;
}

// Take means the name may be written. Skip means the file there isn't known as this source's
// export and is passed over silently. Kept means it is this source's export but its content has
// changed, so it stays and the user is told.
enum class Candidate { Take, Skip, Kept };

// Whether an export of `source` may be written at `path`: free, or holding an unchanged
// earlier export of the same source.
Candidate judge(const fs::path& root, const std::vector<Logged>& records, std::string_view source,
                std::string_view path) {
    auto current = file_hash(root, path);
    if (!current) return Candidate::Take;
    const Logged* rec = newest_for(records, path);
    if (!rec || rec->source != source) return Candidate::Skip;
    // A file that couldn't be hashed comes back as kUnhashed and lands in Kept, so doubt leads to
    // keeping the file rather than replacing it.
    return rec->hash == *current ? Candidate::Take : Candidate::Kept;
}

}  // namespace

// Compared in judge() and exports_of() with what file_hash() reads from disk, so both have to
// produce the same form of hash for the same bytes. Empty when no hash could be made.
std::string hash(std::string_view bytes) {
    auto id = vault_core::Snapshots::hash(bytes);
    return id ? id->hex() : std::string();
}

// Two kinds of failure are told apart: nullopt when the path doesn't resolve inside the vault or
// can't be opened, and kUnhashed when a file was opened but not hashed. judge() treats the first
// as a free name and the second as a changed file.
std::optional<std::string> file_hash(const fs::path& root, std::string_view rel) {
    auto canon = vault_fs::resolve_inside(root, rel);
    if (!canon) return std::nullopt;
    auto fd = vault_fs::open_canonical(*canon);
    if (!fd) return std::nullopt;
    // Read in pieces and remembered by the file's identity; a file too large to be an export, or
    // too slow to read, is there but matches no hash.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxHashedBytes)
        return std::string(kUnhashed);
    auto h = vault_mcp::file_hash::blob(fd->get(), vault_mcp::file_hash::Deadline::in(kHashDeadline));
    if (!h) return std::string(kUnhashed);
    return std::move(*h);
}

common::ojson to_json(const Logged& l) {
    common::ojson j = common::ojson::object();
    j["source"] = l.source;
    j["source_hash"] = l.source_hash;
    j["path"] = l.path;
    j["hash"] = l.hash;
    j["at"] = l.at;
    return j;
}

std::optional<Logged> logged_from_json(const common::ojson& j) {
    if (!j.is_object()) return std::nullopt;
    Logged l;
    // Pairs each key with the member it fills. One missing or non-string field rejects the whole
    // record, while extra keys are ignored.
    for (auto [key, field] : {std::pair{"source", &l.source}, std::pair{"source_hash", &l.source_hash},
                              std::pair{"path", &l.path}, std::pair{"hash", &l.hash}, std::pair{"at", &l.at}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return l;
}

common::ojson to_json(const ExportInfo& e) {
    common::ojson j = common::ojson::object();
    j["path"] = e.path;
    j["out_of_date"] = e.out_of_date;
    j["edited"] = e.edited;
    return j;
}

namespace {

// The log's records, or why it can't be read.
Result<std::vector<Logged>> read_log(const fs::path& root) {
    std::vector<Logged> out;
    auto text = vault_fs::read(root, kLog);
    if (!text) return std::unexpected(std::string(kLog) + ": " + text.error());
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A line that doesn't parse or lacks a field is skipped, so one damaged line doesn't cost
        // the other records.
        if (auto j = common::parse_ordered(line))
            if (auto l = logged_from_json(*j)) out.push_back(std::move(*l));
        // The last line is read even without a newline at its end.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

// A log that can't be read looks empty here, and judge() then skips every name that is already
// taken. prune() calls read_log() directly because it must tell the two cases apart.
std::vector<Logged> log(const fs::path& root) { return read_log(root).value_or(std::vector<Logged>{}); }

OutputPath output_path(const fs::path& root, std::string_view source, std::string_view extension) {
    const std::string stem = stem_of(source);
    const auto records = log(root);
    OutputPath out;
    // For "deliverables/plan.md" and "docx", an edited exports/plan.docx is kept and
    // exports/plan-2.docx is tried next. The loop ends at the first name that is free or holds an
    // unchanged export of the same source.
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? "exports/" + stem + "." + std::string(extension)
                                       : "exports/" + stem + "-" + std::to_string(n) + "." + std::string(extension);
        switch (judge(root, records, source, candidate)) {
            case Candidate::Take:
                out.path = std::move(candidate);
                return out;
            case Candidate::Kept:
                // Only the first edited export is remembered, the one closest to the plain name.
                if (!out.kept) out.kept = std::move(candidate);
                break;
            case Candidate::Skip:
                break;
        }
    }
}

// `rendered` is changed when its name has to move, so callers must read the path and the notes
// after this call, not before it. The lock is held until the record is appended, which keeps the
// name, the file and the log in step.
Result<void> write(const fs::path& root, Rendered& rendered) {
    auto lock = lock_log(root);
    auto kind = vault_fs::kind(root, rendered.path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == vault_fs::Kind::Link) return std::unexpected(rendered.path + " is a link, or is behind one.");
    // Exclusive stays in force only for a name found missing. Replace is chosen after judge() has
    // cleared the file that is there.
    auto mode = vault_fs::Mode::Exclusive;
    if (*kind != vault_fs::Kind::Missing) {
        // Named when the export was made, outside the lock: the user may have edited the file
        // since (refused), or another export may have taken the name (this one moves on to
        // the next free name, as if it had been named now).
        switch (judge(root, log(root), rendered.source, rendered.path)) {
            case Candidate::Take:
                mode = vault_fs::Mode::Replace;
                break;
            case Candidate::Kept:
                return std::unexpected(rendered.path + " changed while it was being exported; export it again.");
            case Candidate::Skip: {
                const auto dot = rendered.path.rfind('.');
                const std::string extension = dot == std::string::npos ? "" : rendered.path.substr(dot + 1);
                auto renamed = output_path(root, rendered.source, extension);
                // The note written at render time ends with the path chosen then. It is found by
                // this exact ending, and only the path is swapped, for example exports/plan.docx
                // for exports/plan-2.docx. The text must match the notes made in render() and
                // add_kept_note().
                const std::string kept_note =
                    " was changed outside the app, so it was kept and this export is " + rendered.path;
                for (auto& note : rendered.notes)
                    if (note.ends_with(kept_note))
                        note = note.substr(0, note.size() - rendered.path.size()) + renamed.path;
                rendered.path = std::move(renamed.path);
                // The new name may hold an unchanged earlier export of this source, which has to
                // be replaced. If its kind can't be read, Replace is used as well.
                if (auto again = vault_fs::kind(root, rendered.path); !again || *again != vault_fs::Kind::Missing)
                    mode = vault_fs::Mode::Replace;
                break;
            }
        }
    }
    if (auto w = vault_fs::write(root, rendered.path, rendered.bytes, mode); !w) return w;
    return record(root, rendered);
}

Result<void> record(const fs::path& root, const Rendered& rendered) {
    Logged l;
    l.source = rendered.source;
    // An empty hash marks a source that couldn't be resolved or opened.
    l.source_hash = file_hash(root, rendered.source).value_or("");
    l.path = rendered.path;
    l.hash = hash(rendered.bytes);
    const std::time_t now = std::time(nullptr);
    // Seconds since the epoch as decimal text. std::time() gives -1 when it fails, which is stored
    // as "0".
    l.at = now > 0 ? std::to_string(static_cast<long long>(now)) : "0";
    // write() already holds this lock when it calls record(), so the lock has to allow its holder
    // to take it again.
    auto lock = lock_log(root);
    return vault_fs::append(root, kLog, common::dump_compact(to_json(l)) + "\n");
}

std::vector<ExportInfo> exports_of(const fs::path& root, std::string_view source) {
    const std::string current = file_hash(root, source).value_or("");
    const auto records = log(root);
    std::vector<ExportInfo> out;
    std::set<std::string> seen;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->source != source) continue;
        // Going backwards, the first record met for a path is this source's newest. Older ones
        // describe content that has since been replaced.
        if (!seen.insert(it->path).second) continue;
        auto now = file_hash(root, it->path);
        if (!now) continue;
        // The first flag compares the source with its hash at export time, the second the export
        // with its logged hash. An export that can't be hashed counts as edited.
        out.push_back({it->path, it->source_hash != current, it->hash != *now});
    }
    return out;
}

// Rewrites the log with just the newest record of each path whose file still exists. Exports
// themselves are not touched.
Result<void> prune(const fs::path& root) {
    auto lock = lock_log(root);
    auto kind = vault_fs::kind(root, kLog);
    if (kind && *kind == vault_fs::Kind::Missing) return {};
    if (kind && *kind == vault_fs::Kind::Link)
        return std::unexpected(std::string(kLog) + " is a link, or is behind one.");
    // A log that can't be read (too large, say) is left as it is rather than emptied.
    const auto read = read_log(root);
    if (!read) return std::unexpected(read.error());
    const auto& records = *read;
    std::vector<const Logged*> kept;
    std::set<std::string> seen;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (seen.count(it->path)) continue;
        std::error_code ec;
        if (!fs::exists(root / it->path, ec)) continue;
        seen.insert(it->path);
        // Pointers into `records`, which must stay alive and unchanged until the text below is
        // built.
        kept.push_back(&*it);
    }
    std::string text;
    // `kept` was filled newest first, so it is walked backwards to put the oldest record first
    // again, as newest_for() needs.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) text += common::dump_compact(to_json(**it)) + "\n";
    return vault_fs::write(root, kLog, text, vault_fs::Mode::Replace, "exports.jsonl.tmp");
}

common::json summary(const Rendered& rendered) {
    return common::json{{"notes", rendered.notes}, {"path", rendered.path}};
}

}  // namespace vault_mcp::exports
