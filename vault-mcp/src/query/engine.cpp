/*
 * Presents the CSV files and workbooks of a vault as named SQL tables and answers a listing, a
 * query or a description of them. Each of these calls opens the vault's root, derives the table
 * list from the folders, and then opens every needed file once. Queries and descriptions are
 * handed to a child process with those descriptors, while the content hashes are computed here and
 * attached to the sources by path. Table names depend on the order of the listing, so all three
 * calls build them through the same function. The call's limits are passed along, and expected
 * errors come back as values.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "../file_hash.hpp"
#include "../vault_fs.hpp"
#include "child.hpp"
#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "database.hpp"
#include "vault_core/index.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp::query {

namespace {

// The first word's end: the first white space character.
std::size_t first_space(std::string_view s) {
    // Steps by whole code points, so a white space character of several bytes is recognised and
    // never cut in the middle.
    std::size_t i = 0;
    while (i < s.size()) {
        auto [cp, len] = common::utf8::decode_at(s, i);
        if (common::utf8::is_white(cp)) return i;
        i += len;
    }
    return s.size();
}

// When a call must give up: its deadline, or the tool server's stop.
struct Bound {
    // On the steady clock, so setting the system time neither shortens nor extends a call.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds limit;
    std::stop_token stop;
    // The time starts to run here, so a call makes its bound before the work that is to count.
    explicit Bound(const Limits& l)
        : deadline(std::chrono::steady_clock::now() + l.time_limit), limit(l.time_limit), stop(l.stop) {}
    // The stop is asked first: when both have passed, the caller reads that the tools are
    // stopping, not that the query was slow.
    std::optional<QueryError> passed() const {
        if (stop.stop_requested()) return QueryError::message(std::string(kStoppedSentence));
        if (std::chrono::steady_clock::now() >= deadline) return QueryError::message(time_limit_sentence(limit));
        return std::nullopt;
    }
};

// The open file's content hash (its git blob id), read in pieces rather than held whole, within
// the call's bound, and remembered with the tool server's other hashes. A file that changes while
// it is read is hashed again; one that never holds still gets no hash.
std::expected<std::string, QueryError> file_hash(int fd, const std::string& rel, const Bound& bound) {
    const file_hash::Deadline deadline{bound.deadline, bound.stop};
    // Three attempts in all, so a file that is written to constantly can't hold the call.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The state before reading, compared below with the state after it: a hash counts only if
        // both are the same.
        struct stat before {};
        if (::fstat(fd, &before) != 0) return std::string();
        auto hex = file_hash::blob(fd, deadline);
        if (!hex) {
            // The bound comes first, because hashing that was cut short by the deadline or the
            // stop also ends in an error, and the caller should get the limit's sentence rather
            // than one about the file.
            if (auto over = bound.passed()) return std::unexpected(*over);
            if (hex.error() == std::errc::resource_unavailable_try_again) continue;
            return std::unexpected(QueryError::file(vault_fs::open_failure(rel, hex.error())));
        }
        struct stat after {};
        // Size and times to the nanosecond must match. The change time is included because a
        // program can set the modification time back after writing, but not the change time.
        if (::fstat(fd, &after) == 0 && after.st_size == before.st_size && after.st_ino == before.st_ino &&
            after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
            after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
            return std::move(*hex);
    }
    // An empty hash is a success to the callers: the table stays usable.
    return std::string();
}

// The files of the tables, each opened once as listed, in the order they are first named.
struct Opened {
    // Runs parallel to fds: the same index means the same file, and the child's request relies on
    // that pairing.
    std::vector<std::string> paths;
    std::vector<common::nofollow::Fd> fds;
    // The numbers are borrowed, so this object has to outlive whatever uses them.
    std::vector<int> numbers() const {
        std::vector<int> out;
        for (const auto& fd : fds) out.push_back(fd.get());
        return out;
    }
};

// The table list without the hashes, which `hash_all` adds.
Scan list_tables(const std::filesystem::path& root, int root_fd) {
    Scan out;
    // The order matters for names: sources/sales.csv becomes sales, and attachments/sales.csv then
    // becomes sales_2.
    for (const char* folder : {"sources", "attachments"}) {
        std::vector<std::string> not_utf8;
        for (const auto& rel : vault_core::index::files(root, folder, &not_utf8)) {
            const auto full = root / rel;
            const std::string ext = common::text::ascii_lower(std::filesystem::path(rel).extension().string());
            if (ext == ".csv") {
                // A CSV file is not opened here; one that can't be read shows up when its file is
                // opened for the call.
                out.sources.push_back({unique(out.sources, table_name(full), {""}), rel, {}, std::nullopt, false});
                continue;
            }
            if (!sheets::is_workbook(full)) continue;
            // Opened only to read the sheet names and closed at the end of this round. The path
            // handed on is the descriptor's, so the file read is the one that was opened without
            // following links.
            auto fd = common::nofollow::open_regular(root_fd, rel);
            auto names = fd ? sheets::sheet_names(common::nofollow::fd_path(fd->get()), rel)
                            : std::expected<std::vector<std::string>, std::string>(
                                  std::unexpected(vault_fs::open_failure(rel, fd.error())));
            // One bad workbook becomes an entry in the unreadable list and the others are still
            // listed.
            if (!names) {
                out.unreadable.push_back(unreadable_workbook(names.error(), rel));
                continue;
            }
            for (const auto& s : *names) {
                // Both names are checked together, since each sheet gives two tables. For sheet
                // "Q1" of budget.xlsx these are budget_q1 and budget_q1_cells; if either is taken,
                // the pair becomes budget_q1_2 and budget_q1_2_cells.
                const std::string name =
                    unique(out.sources, fmt::format("{}_{}", table_name(full), slug(s)), {"", "_cells"});
                out.sources.push_back({name, rel, {}, s, false});
                out.sources.push_back({fmt::format("{}_cells", name), rel, {}, s, true});
            }
        }
        // Names that aren't valid UTF-8 can't be given as a table's path, so they are only
        // reported.
        for (const auto& name : not_utf8) out.unreadable.push_back(unreadable_workbook(kNotUtf8Sentence, name));
    }
    return out;
}

// Hashes every opened file; a file that can't be read fails the whole list.
std::expected<std::map<std::string, std::string>, QueryError> hash_all(const Opened& files, const Bound& bound) {
    std::map<std::string, std::string> hashes;
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        auto h = file_hash(files.fds[i].get(), files.paths[i], bound);
        if (!h) return std::unexpected(h.error());
        hashes[files.paths[i]] = std::move(*h);
    }
    return hashes;
}

// Opens the file of every source once; `on_failure` decides whether a file that can't be
// opened fails the whole list (it returns the error) or is only left out.
std::expected<Opened, QueryError> open_files(int root, const std::vector<Source>& sources,
                                             const std::function<bool(const Source&, const QueryError&)>& left_out) {
    Opened out;
    std::set<std::string> tried;
    for (const auto& s : sources) {
        // All sheets of a workbook share one path and so one descriptor. A path that failed is
        // remembered too, so left_out is asked once per file.
        if (!tried.insert(s.path).second) continue;
        auto fd = open_listed(root, s.path);
        if (!fd) {
            // Without a callback, or when it returns false, the first file that can't be opened
            // ends the call.
            if (left_out && left_out(s, fd.error())) continue;
            return std::unexpected(fd.error());
        }
        out.paths.push_back(s.path);
        out.fds.push_back(std::move(*fd));
    }
    return out;
}

// Turns the error of opening the root into the query's error type. Files are then opened relative
// to this descriptor.
std::expected<common::nofollow::Fd, QueryError> open_root(const std::filesystem::path& root) {
    auto fd = common::nofollow::open_root(root);
    if (!fd) return std::unexpected(QueryError::file(fd.error()));
    return std::move(*fd);
}

}  // namespace

// Returns the statement trimmed and without its closing semicolons: " SELECT 1; " gives "SELECT
// 1". The text is not parsed, so a semicolon left anywhere, even in a string literal, counts as a
// second statement.
std::expected<std::string, QueryError> check_sql(std::string_view sql) {
    std::string_view s = common::text::trim_white(sql);
    while (s.ends_with(';')) s.remove_suffix(1);
    // Trimmed again because removing the semicolon can uncover white space, as in "SELECT 1 ;".
    s = common::text::trim_white(s);
    if (s.empty()) return std::unexpected(QueryError::message("empty query"));
    if (s.find(';') != std::string_view::npos) return std::unexpected(QueryError::message("one statement per query"));
    // The word ends at white space only, and its case doesn't matter.
    const std::string first = common::text::ascii_lower(s.substr(0, first_space(s)));
    if (first != "select" && first != "with" && first != "from")
        return std::unexpected(QueryError::message("only read-only queries (SELECT, WITH, FROM) are allowed"));
    return std::string(s);
}

// Lowers ASCII letters, keeps digits and turns every other character into one underscore, however
// many bytes it has; underscores at both ends are cut. "Sales 2024 (Q1)" gives "sales_2024__q1". A
// text without ASCII letters or digits gives an empty string.
std::string slug(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, len] = common::utf8::decode_at(text, i);
        if (cp >= 'A' && cp <= 'Z')
            out += static_cast<char>(cp - 'A' + 'a');
        else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))
            out += static_cast<char>(cp);
        else
            out += '_';
        i += len;
    }
    const auto b = out.find_first_not_of('_');
    if (b == std::string::npos) return {};
    return out.substr(b, out.find_last_not_of('_') - b + 1);
}

// A name can't start with a digit in SQL without quotes, so "2024-report.csv" becomes
// t_2024_report. A stem with nothing usable gives "t_".
std::string table_name(const std::filesystem::path& path) {
    std::string s = slug(common::utf8::lossy(path.filename().stem().string()));
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return fmt::format("t_{}", s);
    return s;
}

// A candidate is taken when it, followed by one of the suffixes, equals an existing table name.
// Numbers start at 2 and go up until one is free. The suffix list must not be empty, or nothing
// would count as taken.
std::string unique(const std::vector<Source>& so_far, std::string_view name,
                   const std::vector<std::string_view>& suffixes) {
    std::string candidate(name);
    auto taken = [&](const std::string& c) {
        for (const auto& s : so_far)
            for (auto suffix : suffixes)
                if (s.table.size() == c.size() + suffix.size() && s.table.starts_with(c) && s.table.ends_with(suffix))
                    return true;
        return false;
    };
    for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{}_{}", name, n);
    return candidate;
}

// Here every file is opened and hashed, so one that can't be opened fails the whole listing.
std::expected<Scan, QueryError> scan(const std::filesystem::path& root, const Limits& limits) {
    const Bound bound(limits);
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Scan out = list_tables(root, root_fd->get());
    auto files = open_files(root_fd->get(), out.sources, {});
    if (!files) return std::unexpected(files.error());
    auto hashes = hash_all(*files, bound);
    if (!hashes) return std::unexpected(hashes.error());
    for (auto& src : out.sources) src.hash = (*hashes)[src.path];
    return out;
}

// The statement is checked before the vault is touched, so a refused one costs no listing.
std::expected<QueryResult, QueryError> run(const std::filesystem::path& root, std::string_view sql,
                                           const Limits& limits) {
    auto statement = check_sql(sql);
    if (!statement) return std::unexpected(statement.error());
    // The statement's words in lower case, split at every character that can't be in a table name.
    // For SELECT a FROM "Sales_2024" they are select, a, from and sales_2024. A word in a literal
    // or a column name counts too, which at worst loads a table that isn't needed.
    std::set<std::string> tokens;
    std::string token;
    for (char c : *statement) {
        const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_') {
            token += l;
        } else if (!token.empty()) {
            tokens.insert(std::move(token));
            // A moved-from string has no promised content, so it is emptied before the next word.
            token.clear();
        }
    }
    if (!token.empty()) tokens.insert(token);
    const Bound bound(limits);
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Scan tables = list_tables(root, root_fd->get());
    std::vector<Source> kept;
    for (auto& s : tables.sources)
        if (tokens.contains(s.table)) kept.push_back(std::move(s));
    // Only the files the statement reads are opened and hashed; the child reads them through
    // these same descriptors.
    auto files = open_files(root_fd->get(), kept, {});
    if (!files) return std::unexpected(files.error());
    // Holds the bare descriptor numbers; files owns them and lives until the function returns.
    const Request request{Request::Op::Run, *statement, kept, files->paths, files->numbers(), limits.time_limit};
    // The files are hashed while the child loads the tables and runs the query.
    std::expected<std::map<std::string, std::string>, QueryError> hashes;
    // The child's error is looked at first, so a failed query is reported as such even when
    // hashing failed as well.
    auto answer = in_child(request, limits, [&] { hashes = hash_all(*files, bound); });
    if (!answer) return std::unexpected(answer.error());
    if (!hashes) return std::unexpected(hashes.error());
    QueryResult result;
    // A missing field or one of the wrong type throws here, and is turned into an error like the
    // others.
    try {
        result.columns = answer->at("columns").get<std::vector<std::string>>();
        for (const auto& row : answer->at("rows")) result.rows.push_back(row.get<std::vector<common::ojson>>());
        result.row_count = answer->at("row_count").get<std::uint64_t>();
        result.truncated = answer->at("truncated").get<bool>();
    } catch (const std::exception&) {
        return std::unexpected(QueryError::message("the query's answer can't be read"));
    }
    // Tables from the same workbook get the same hash.
    for (auto& s : kept) s.hash = (*hashes)[s.path];
    result.sources = std::move(kept);
    return result;
}

// With a name, takes the table of that name and every table whose path ends in it, so
// "budget.xlsx" selects all sheets of that workbook. Without one, takes all tables. No hashes are
// computed.
std::expected<common::json, QueryError> describe(const std::filesystem::path& root,
                                                 const std::optional<std::string>& table, const Limits& limits) {
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Scan tables = list_tables(root, root_fd->get());
    std::vector<Source> selected;
    if (table) {
        const std::string wanted(common::text::trim_white(*table));
        for (const auto& s : tables.sources)
            if (s.table == wanted || s.path.ends_with(wanted)) selected.push_back(s);
        if (selected.empty()) {
            std::string names;
            for (const auto& s : tables.sources) names += (names.empty() ? "" : ", ") + s.table;
            return std::unexpected(QueryError::message(
                fmt::format("no table {}; available: {}", common::dump_compact(common::json(wanted)), names)));
        }
    } else {
        selected = tables.sources;
    }
    // Each file answers for itself: one that can't be opened or described is an entry of its own.
    std::map<std::string, std::string> failed;
    // The callback notes the error and lets the listing go on, so a file that can't be opened
    // doesn't hide the others.
    auto files = open_files(root_fd->get(), selected, [&](const Source& s, const QueryError& e) {
        failed[s.path] = e.message();
        return true;
    });
    if (!files) return std::unexpected(files.error());
    std::vector<Source> loadable;
    // The child gets no table whose file has no descriptor.
    for (const auto& s : selected)
        if (!failed.contains(s.path)) loadable.push_back(s);
    const Request request{Request::Op::Describe, "", loadable, files->paths, files->numbers(), limits.time_limit};
    auto answer = in_child(request, limits, {});
    if (!answer) return std::unexpected(answer.error());
    // The child's entries are grouped by file, because they have to be merged with the failures
    // found here. Writing and parsing each one converts it from the key-ordered JSON type to the
    // plain one.
    std::map<std::string, common::json> by_path;
    for (const auto& entry : *answer) {
        auto& list = by_path[entry.value("path", "")];
        if (list.is_null()) list = common::json::array();
        list.push_back(common::json::parse(entry.dump()));
    }
    common::json out = common::json::array();
    std::set<std::string> done;
    // Goes through the selection again to restore the listing's order, each file once. That also
    // makes it fine to move the entries out below.
    for (const auto& s : selected) {
        if (!done.insert(s.path).second) continue;
        if (auto f = failed.find(s.path); f != failed.end()) {
            out.push_back(unreadable_workbook(f->second, s.path));
            continue;
        }
        for (auto& e : by_path[s.path]) out.push_back(std::move(e));
    }
    // Files that gave no table can't match a name, so they are added only when everything was
    // asked for.
    if (!table)
        for (auto& u : tables.unreadable) out.push_back(std::move(u));
    return out;
}

}  // namespace vault_mcp::query
