/*
 * Keeps a vault's query log, with one JSON object per line for each query that was run. Opening a
 * log finds the highest id number in use; recording a query takes the next number, appends the
 * line and only then moves the counter on. Lookups go through the index of the log file, which
 * turns lines back into records with the parser here. To tell whether a text rests on old data,
 * the ids it cites are looked up and the source tables of those records are hashed again.
 */
#include "vault_mcp/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "file_hash.hpp"
#include "log_index.hpp"
#include "vault_core/events.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp {

namespace {

// The largest file whose citations are looked for.
constexpr std::uint64_t kMaxCitingBytes = 64u << 20;

// A missing, refused or oversized file reads as empty text, so it cites nothing.
std::string read_or_empty(const std::filesystem::path& root, std::string_view rel) {
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return {};
    auto bytes = common::nofollow::read_regular(root_fd->get(), rel, kMaxCitingBytes);
    return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

// The reader below requires each of these keys, so one renamed or dropped here makes new lines
// unreadable as records.
common::ojson to_json(const QueryRecord& r) {
    common::ojson j = common::ojson::object();
    j["id"] = r.id;
    j["ts"] = r.ts;
    j["sql"] = r.sql;
    common::ojson sources = common::ojson::array();
    for (const auto& s : r.sources) sources.push_back(to_json(s));
    j["sources"] = std::move(sources);
    j["columns"] = r.columns;
    j["rows"] = r.rows;
    j["row_count"] = r.row_count;
    j["truncated"] = r.truncated;
    return j;
}

// One missing key, wrong type or bad source rejects the whole record; extra keys are ignored.
std::optional<QueryRecord> record_from_json(const common::ojson& j) {
    if (!j.is_object()) return std::nullopt;
    // This has to come before the lookups below: `[]` on a const object with a missing key is
    // undefined behaviour.
    for (const char* key : {"id", "ts", "sql", "sources", "columns", "rows", "row_count", "truncated"})
        if (!j.contains(key)) return std::nullopt;
    const auto &id = j["id"], &ts = j["ts"], &sql = j["sql"], &sources = j["sources"], &columns = j["columns"],
               &rows = j["rows"], &row_count = j["row_count"], &truncated = j["truncated"];
    if (!id.is_string() || !ts.is_string() || !sql.is_string() || !sources.is_array() || !columns.is_array() ||
        !rows.is_array() || !row_count.is_number_unsigned() || !truncated.is_boolean())
        return std::nullopt;
    QueryRecord r;
    r.id = id.get<std::string>();
    r.ts = ts.get<std::string>();
    r.sql = sql.get<std::string>();
    for (const auto& s : sources) {
        auto src = source_from_json(s);
        if (!src) return std::nullopt;
        r.sources.push_back(std::move(*src));
    }
    for (const auto& c : columns) {
        if (!c.is_string()) return std::nullopt;
        r.columns.push_back(c.get<std::string>());
    }
    // Cells are taken as whatever JSON they are, and a row's length isn't compared with the number
    // of columns.
    for (const auto& row : rows) {
        if (!row.is_array()) return std::nullopt;
        r.rows.emplace_back(row.begin(), row.end());
    }
    r.row_count = row_count.get<std::uint64_t>();
    r.truncated = truncated.get<bool>();
    return r;
}

// Text that isn't JSON and JSON that isn't a record both give nothing: the index then skips the
// line, and pruning keeps it.
std::optional<QueryRecord> parse_record_line(std::string_view line) {
    auto j = common::parse_ordered(line);
    if (!j) return std::nullopt;
    return record_from_json(*j);
}

QueryLog QueryLog::open(const std::filesystem::path& root) {
    QueryLog log;
    log.path_ = log::log_path(root);
    auto max = log::max_id_number(log.path_);
    // Counts on from the highest number, not from the number of lines: a log holding Q2 and Q7
    // continues with Q8, an empty or missing one starts at Q1.
    log.next_ = max ? *max + 1 : 1;
    return log;
}

namespace {

// Appends one line to the log, opened below the vault root without following a link: the agent
// can put a link or a pipe where the log belongs. A folder without `.vault/` gets one.
std::error_code append_line(const std::filesystem::path& log_path, std::string_view line) {
    namespace nf = common::nofollow;
    auto root = nf::open_root(log_path.parent_path().parent_path());
    if (!root) return root.error();
    const std::string rel = log_path.parent_path().filename().string() + "/" + log_path.filename().string();
    auto parent = nf::open_parent(root->get(), rel, true);
    if (!parent) return parent.error();
    // O_NONBLOCK makes opening a pipe that has no reader fail instead of hanging, and O_APPEND
    // puts each write at the file's current end.
    nf::Fd fd(::openat(parent->dir.get(), parent->name.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    // O_NOFOLLOW reports a link at the last name as ELOOP, which is passed on as the refusal of a
    // link.
    if (!fd)
        return std::error_code(errno == ELOOP ? static_cast<int>(nf::Refusal::link) : errno,
                               errno == ELOOP ? nf::category() : std::generic_category());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::error_code(errno, std::generic_category());
    // Checked on the open descriptor, so the answer is about the very file written to. A pipe with
    // a reader gets this far.
    if (!S_ISREG(st.st_mode)) return nf::make_error_code(nf::Refusal::not_regular);
    // A record past what readers index could never be looked up.
    if (static_cast<std::uint64_t>(st.st_size) >= log::kMaxIndexedBytes) return log::too_large();
    // A write may take only part of the line, so the rest is tried again. A write of zero bytes
    // ends as EIO, as it could otherwise repeat forever.
    while (!line.empty()) {
        const ssize_t n = ::write(fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::error_code(n < 0 ? errno : EIO, std::generic_category());
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because close can report a late write error; release() keeps the destructor
    // from closing it twice.
    if (::close(fd.release()) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace

std::expected<QueryRecord, std::error_code> QueryLog::record(std::string_view sql, const QueryResult& result) {
    QueryRecord r;
    r.id = "Q" + std::to_string(next_);
    r.ts = vault_core::events::now();
    r.sql = std::string(common::text::trim(sql));
    r.sources = result.sources;
    r.columns = result.columns;
    r.rows = result.rows;
    r.row_count = result.row_count;
    r.truncated = result.truncated;
    // JSON escapes line breaks inside strings, so SQL of several lines still takes one line of the
    // log.
    std::string line = common::dump_compact(to_json(r)) + "\n";
    // Readers pass over longer lines; a result is bounded well below this, so only a huge SQL
    // text gets here.
    if (line.size() > log::kMaxRecordBytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));

    if (auto e = append_line(path_, line)) return std::unexpected(e);
    // Reached only after the append succeeded: if Q5 is refused, the next record is tried as Q5
    // again.
    ++next_;
    return r;
}

namespace log {

namespace {

class LogCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "query log"; }
    std::string message(int) const override {
        return fmt::format(
            "the query log .vault/queries.jsonl holds more than {} MB, the most that is read; clearing old "
            "conversations makes room",
            kMaxIndexedBytes >> 20);
    }
};

}  // namespace

std::error_code too_large() {
    // An error_code keeps a pointer to its category and categories compare by address, so there
    // must be one lasting object. The code is 1 because 0 would read as success.
    static const LogCategory category;
    return {1, category};
}

// Appending and pruning find the root again by going two parents up, so the log must stay exactly
// one folder below it.
std::filesystem::path log_path(const std::filesystem::path& root) { return root / ".vault" / "queries.jsonl"; }

// When several lines carry the same id, the earliest in the file is returned.
std::optional<QueryRecord> find(const std::filesystem::path& root, std::string_view id) {
    auto found = records_with_ids(log_path(root), {std::string(id)}, true);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// Repeated ids are kept, and those of the first pattern come first: a text with `data-query="Q3"`
// and then `q:Q12` gives Q12, Q3. A pattern with no digit after it is passed over.
std::vector<std::string> cited(std::string_view text) {
    std::vector<std::string> ids;
    for (std::string_view pattern : {std::string_view("q:Q"), std::string_view("data-query=\"Q")}) {
        std::size_t pos = 0;
        while ((pos = text.find(pattern, pos)) != std::string_view::npos) {
            pos += pattern.size();
            std::size_t end = pos;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end > pos) ids.push_back("Q" + std::string(text.substr(pos, end - pos)));
            pos = end;
        }
    }
    return ids;
}

namespace {

std::optional<std::string> table_hash(int root, std::string_view rel, const file_hash::Deadline& deadline) {
    // Only a file where the vault keeps its tables: a record written by hand may name anything.
    const auto slash = rel.find('/');
    // The slash is required: `sources/a.csv` passes, while `sources.csv` and `notes/a.csv` don't.
    const auto top = rel.substr(0, slash);
    if (slash == std::string_view::npos || (top != "sources" && top != "attachments")) return std::nullopt;
    const std::filesystem::path name{std::string(rel)};
    if (common::text::ascii_lower(name.extension().string()) != ".csv" && !sheets::is_workbook(name))
        return std::nullopt;
    auto fd = common::nofollow::open_regular(root, rel);
    if (!fd) return std::nullopt;
    auto hash = file_hash::blob(fd->get(), deadline);
    if (!hash) return std::nullopt;
    return std::move(*hash);
}

}  // namespace

// Returns ids in log order. A cited id without a record isn't reported, nor is a record without
// sources.
std::vector<std::string> stale(const std::filesystem::path& root, std::string_view text) {
    auto list = cited(text);
    if (list.empty()) return {};
    std::set<std::string> ids(list.begin(), list.end());
    auto root_fd = common::nofollow::open_root(root);
    // One deadline is shared by all the tables, so many sources don't multiply the time allowed.
    const auto deadline = file_hash::Deadline::in(kStaleDeadline);
    std::map<std::string, std::optional<std::string>> hashes;
    std::vector<std::string> out;
    for (auto& rec : records_with_ids(log_path(root), ids, false)) {
        for (const auto& s : rec.sources) {
            // A path is hashed once, however many records name it; a failed hash is remembered
            // too.
            auto [it, fresh] = hashes.try_emplace(s.path);
            if (fresh && root_fd) it->second = table_hash(root_fd->get(), s.path, deadline);
            // A table that can't be hashed, such as a deleted one, counts as changed. One such
            // source is enough for the record.
            if (!it->second || *it->second != s.hash) {
                out.push_back(rec.id);
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> stale_in_file(const std::filesystem::path& root, std::string_view rel) {
    return stale(root, read_or_empty(root, rel));
}

// Times are compared as text, so `cutoff` must be written in the same format as the records' `ts`.
// Ids in `keep` stay whatever their age, and so does the last line that isn't blank.
std::expected<std::size_t, std::error_code> prune(const std::filesystem::path& root, std::string_view cutoff,
                                                  const std::set<std::string>& keep) {
    return prune_file(log_path(root), cutoff, keep);
}

}  // namespace log
}  // namespace vault_mcp
