#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <memory>
#include <set>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "database.hpp"
#include "vault_core/index.hpp"
#include "vault_core/snapshot.hpp"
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

// The file's content hash (its git blob id), read in pieces rather than held whole. A file that
// changes size while it is read is hashed again from one whole read.
std::expected<std::string, QueryError> file_hash(const std::filesystem::path& path) {
    auto whole = [&]() -> std::expected<std::string, QueryError> {
        auto bytes = common::read_file(path);
        if (!bytes) return std::unexpected(QueryError::file(bytes.error()));
        auto id = vault_core::Snapshots::hash(*bytes);
        return id ? id->hex() : std::string();
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(QueryError::file(std::error_code(errno, std::generic_category())));
    struct stat st {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (::fstat(fd, &st) != 0 || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
        ::close(fd);
        return whole();
    }
    const std::string header = fmt::format("blob {}", static_cast<long long>(st.st_size));
    EVP_DigestUpdate(ctx.get(), header.data(), header.size() + 1);  // with its NUL
    std::vector<char> buf(1 << 20);
    long long total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(QueryError::file(ec));
        }
        if (n == 0) break;
        total += n;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (total != st.st_size) return whole();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::string();
    std::string hex;
    for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The table list without the hashes, which `hash_all` adds.
Scan list_tables(const std::filesystem::path& root) {
    Scan out;
    for (const char* folder : {"sources", "attachments"}) {
        for (const auto& rel : vault_core::index::files(root, folder)) {
            const auto full = root / rel;
            const std::string ext = common::text::ascii_lower(std::filesystem::path(rel).extension().string());
            if (ext == ".csv") {
                out.sources.push_back({unique(out.sources, table_name(full), {""}), rel, {}, std::nullopt, false});
                continue;
            }
            if (!sheets::is_workbook(full)) continue;
            auto names = sheets::sheet_names(full);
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
    }
    return out;
}

// Hashes every file of the list, each once; a file that can't be read fails the whole list.
std::expected<std::map<std::string, std::string>, QueryError> hash_all(const std::filesystem::path& root,
                                                                       const std::vector<Source>& sources) {
    std::map<std::string, std::string> hashes;
    for (const auto& s : sources) {
        if (hashes.contains(s.path)) continue;
        auto h = file_hash(root / s.path);
        if (!h) return std::unexpected(h.error());
        hashes[s.path] = std::move(*h);
    }
    return hashes;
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

std::expected<Scan, QueryError> scan(const std::filesystem::path& root) {
    Scan out = list_tables(root);
    auto hashes = hash_all(root, out.sources);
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
    Scan tables = list_tables(root);
    // The files are hashed while the tables load and the query runs (the database uses one
    // thread); the result waits for the hashes, and a file that can't be read fails the call.
    auto hashing = std::async(std::launch::async, [&root, all = tables.sources] { return hash_all(root, all); });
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
    auto tables = scan(root);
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
