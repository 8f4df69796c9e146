#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <set>

#include "../vault_fs.hpp"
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
    std::size_t i = 0;
    while (i < s.size()) {
        auto [cp, len] = common::utf8::decode_at(s, i);
        if (common::utf8::is_white(cp)) return i;
        i += len;
    }
    return s.size();
}

common::json to_plain(const common::ojson& v) { return common::json::parse(v.dump()); }

// When a call must give up: its deadline, or the tool server's stop.
struct Bound {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds limit;
    std::stop_token stop;
    explicit Bound(const Limits& l)
        : deadline(std::chrono::steady_clock::now() + l.time_limit), limit(l.time_limit), stop(l.stop) {}
    std::optional<QueryError> passed() const {
        if (stop.stop_requested()) return QueryError::message(std::string(kStoppedSentence));
        if (std::chrono::steady_clock::now() >= deadline) return QueryError::message(time_limit_sentence(limit));
        return std::nullopt;
    }
};

// The file's content hash (its git blob id), read in pieces rather than held whole, within the
// call's bound. A file that changes size while it is read is hashed again; one that never holds
// still gets no hash.
std::expected<std::string, QueryError> file_hash(int root, const std::string& rel, const Bound& bound) {
    auto fd = open_listed(root, rel);
    if (!fd) return std::unexpected(fd.error());
    std::vector<char> buf(1 << 20);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (::fstat(fd->get(), &st) != 0 || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
            return std::string();
        const std::string header = fmt::format("blob {}", static_cast<long long>(st.st_size));
        EVP_DigestUpdate(ctx.get(), header.data(), header.size() + 1);  // with its NUL
        long long total = 0;
        for (;;) {
            if (auto over = bound.passed()) return std::unexpected(*over);
            const ssize_t n = ::pread(fd->get(), buf.data(), buf.size(), total);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(
                    QueryError::file(vault_fs::open_failure(rel, std::error_code(errno, std::generic_category()))));
            }
            if (n == 0) break;
            total += n;
            EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
        }
        if (total != st.st_size) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::string();
        std::string hex;
        for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
        return hex;
    }
    return std::string();
}

// The table list without the hashes, which `hash_all` adds.
Scan list_tables(const std::filesystem::path& root, int root_fd) {
    Scan out;
    for (const char* folder : {"sources", "attachments"}) {
        std::vector<std::string> not_utf8;
        for (const auto& rel : vault_core::index::files(root, folder, &not_utf8)) {
            const auto full = root / rel;
            const std::string ext = common::text::ascii_lower(std::filesystem::path(rel).extension().string());
            if (ext == ".csv") {
                out.sources.push_back({unique(out.sources, table_name(full), {""}), rel, {}, std::nullopt, false});
                continue;
            }
            if (!sheets::is_workbook(full)) continue;
            auto fd = common::nofollow::open_regular(root_fd, rel);
            auto names = fd ? sheets::sheet_names(common::nofollow::fd_path(fd->get()), rel)
                            : std::expected<std::vector<std::string>, std::string>(
                                  std::unexpected(vault_fs::open_failure(rel, fd.error())));
            if (!names) {
                out.unreadable.push_back(unreadable_workbook(names.error(), rel));
                continue;
            }
            for (const auto& s : *names) {
                const std::string name =
                    unique(out.sources, fmt::format("{}_{}", table_name(full), slug(s)), {"", "_cells"});
                out.sources.push_back({name, rel, {}, s, false});
                out.sources.push_back({fmt::format("{}_cells", name), rel, {}, s, true});
            }
        }
        for (const auto& name : not_utf8) out.unreadable.push_back(unreadable_workbook(kNotUtf8Sentence, name));
    }
    return out;
}

// Hashes every file of the list, each once; a file that can't be read fails the whole list.
std::expected<std::map<std::string, std::string>, QueryError> hash_all(int root, const std::vector<Source>& sources,
                                                                       const Bound& bound) {
    std::map<std::string, std::string> hashes;
    for (const auto& s : sources) {
        if (hashes.contains(s.path)) continue;
        auto h = file_hash(root, s.path, bound);
        if (!h) return std::unexpected(h.error());
        hashes[s.path] = std::move(*h);
    }
    return hashes;
}

std::expected<common::nofollow::Fd, QueryError> open_root(const std::filesystem::path& root) {
    auto fd = common::nofollow::open_root(root);
    if (!fd) return std::unexpected(QueryError::file(fd.error()));
    return std::move(*fd);
}

}  // namespace

std::expected<std::string, QueryError> check_sql(std::string_view sql) {
    std::string_view s = common::text::trim_white(sql);
    while (s.ends_with(';')) s.remove_suffix(1);
    s = common::text::trim_white(s);
    if (s.empty()) return std::unexpected(QueryError::message("empty query"));
    if (s.find(';') != std::string_view::npos) return std::unexpected(QueryError::message("one statement per query"));
    const std::string first = common::text::ascii_lower(s.substr(0, first_space(s)));
    if (first != "select" && first != "with" && first != "from")
        return std::unexpected(QueryError::message("only read-only queries (SELECT, WITH, FROM) are allowed"));
    return std::string(s);
}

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

std::string table_name(const std::filesystem::path& path) {
    std::string s = slug(common::utf8::lossy(path.filename().stem().string()));
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return fmt::format("t_{}", s);
    return s;
}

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

std::expected<Scan, QueryError> scan(const std::filesystem::path& root, const Limits& limits) {
    const Bound bound(limits);
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Scan out = list_tables(root, root_fd->get());
    auto hashes = hash_all(root_fd->get(), out.sources, bound);
    if (!hashes) return std::unexpected(hashes.error());
    for (auto& src : out.sources) src.hash = (*hashes)[src.path];
    return out;
}

std::expected<QueryResult, QueryError> run(const std::filesystem::path& root, std::string_view sql,
                                           const Limits& limits) {
    auto statement = check_sql(sql);
    if (!statement) return std::unexpected(statement.error());
    std::set<std::string> tokens;
    std::string token;
    for (char c : *statement) {
        const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_') {
            token += l;
        } else if (!token.empty()) {
            tokens.insert(std::move(token));
            token.clear();
        }
    }
    if (!token.empty()) tokens.insert(token);
    const Bound bound(limits);
    auto root_fd = open_root(root);
    if (!root_fd) return std::unexpected(root_fd.error());
    Scan tables = list_tables(root, root_fd->get());
    // The files are hashed while the tables load and the query runs (the database uses one
    // thread); the result waits for the hashes, and a file that can't be read fails the call.
    auto hashing = std::async(std::launch::async,
                              [fd = root_fd->get(), &bound, all = tables.sources] { return hash_all(fd, all, bound); });
    std::vector<Source> kept;
    for (auto& s : tables.sources)
        if (tokens.contains(s.table)) kept.push_back(std::move(s));
    auto db = open(root, kept, limits);
    std::expected<QueryResult, QueryError> result =
        db ? fetch(*db, *statement) : std::expected<QueryResult, QueryError>(std::unexpected(db.error()));
    auto hashes = hashing.get();
    if (!hashes) return std::unexpected(hashes.error());
    if (!result) return std::unexpected(result.error());
    for (auto& s : kept) s.hash = (*hashes)[s.path];
    result->sources = std::move(kept);
    return result;
}

std::expected<common::json, QueryError> describe(const std::filesystem::path& root,
                                                 const std::optional<std::string>& table, const Limits& limits) {
    auto tables = scan(root, limits);
    if (!tables) return std::unexpected(tables.error());
    std::vector<Source> selected;
    if (table) {
        const std::string wanted(common::text::trim_white(*table));
        for (const auto& s : tables->sources)
            if (s.table == wanted || s.path.ends_with(wanted)) selected.push_back(s);
        if (selected.empty()) {
            std::string names;
            for (const auto& s : tables->sources) names += (names.empty() ? "" : ", ") + s.table;
            return std::unexpected(QueryError::message(
                fmt::format("no table {}; available: {}", common::dump_compact(common::json(wanted)), names)));
        }
    } else {
        selected = tables->sources;
    }
    auto db = open(root, selected, limits);
    if (!db) return std::unexpected(db.error());
    common::json out = common::json::array();
    for (const auto& s : selected) {
        const std::string quoted = sheets::quote(s.table);
        auto columns = fetch(*db, "DESCRIBE " + quoted);
        if (!columns) return std::unexpected(columns.error());
        common::json cols = common::json::array();
        for (const auto& row : columns->rows)
            if (row.size() >= 2) cols.push_back(common::json{{"name", to_plain(row[0])}, {"type", to_plain(row[1])}});
        auto count = fetch(*db, "SELECT count(*) FROM " + quoted);
        if (!count) return std::unexpected(count.error());
        auto sample = fetch(*db, "SELECT * FROM " + quoted + " ORDER BY _row LIMIT 5");
        if (!sample) return std::unexpected(sample.error());
        common::json rows = common::json::array();
        for (const auto& row : sample->rows) {
            common::json r = common::json::array();
            for (const auto& v : row) r.push_back(to_plain(v));
            rows.push_back(std::move(r));
        }
        common::json t{
            {"columns", std::move(cols)},
            {"path", s.path},
            {"rows", count->rows.empty() || count->rows[0].empty() ? common::json(0) : to_plain(count->rows[0][0])},
            {"sample", common::json{{"columns", sample->columns}, {"rows", std::move(rows)}}},
            {"table", s.table}};
        if (s.sheet) t["sheet"] = *s.sheet;
        out.push_back(std::move(t));
    }
    if (!table)
        for (auto& u : tables->unreadable) out.push_back(std::move(u));
    return out;
}

}  // namespace vault_mcp::query
