#include <fmt/format.h>

#include <set>

#include "common/fs.hpp"
#include "common/utf8.hpp"
#include "database.hpp"
#include "vault_core/index.hpp"
#include "vault_core/notebook.hpp"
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

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

common::json to_plain(const common::ojson& v) { return common::json::parse(v.dump()); }

}  // namespace

std::expected<std::string, QueryError> check_sql(std::string_view sql) {
    std::string_view s = vault_core::notebook::trim(sql);
    while (s.ends_with(';')) s.remove_suffix(1);
    s = vault_core::notebook::trim(s);
    if (s.empty()) return std::unexpected(QueryError::message("empty query"));
    if (s.find(';') != std::string_view::npos) return std::unexpected(QueryError::message("one statement per query"));
    const std::string first = ascii_lower(s.substr(0, first_space(s)));
    if (first != "select" && first != "with" && first != "from")
        return std::unexpected(QueryError::message("only read-only queries (SELECT, WITH, FROM) are allowed"));
    return std::string(s);
}

std::string slug(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, len] = common::utf8::decode_at(text, i);
        if (cp >= 'A' && cp <= 'Z') out += static_cast<char>(cp - 'A' + 'a');
        else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) out += static_cast<char>(cp);
        else out += '_';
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
    Scan out;
    for (const char* folder : {"sources", "attachments"}) {
        for (const auto& rel : vault_core::index::files(root, folder)) {
            const auto full = root / rel;
            const std::string ext = ascii_lower(std::filesystem::path(rel).extension().string());
            std::vector<std::string> sheet_list;
            const bool csv = ext == ".csv";
            if (!csv) {
                if (!sheets::is_workbook(full)) continue;
                auto names = sheets::sheet_names(full);
                if (!names) {
                    out.unreadable.push_back(unreadable_workbook(names.error(), rel));
                    continue;
                }
                sheet_list = std::move(*names);
            }
            auto bytes = common::read_file(full);
            if (!bytes) return std::unexpected(QueryError::file(bytes.error()));
            auto id = vault_core::Snapshots::hash(*bytes);
            const std::string hash = id ? id->hex() : std::string();
            if (csv) {
                out.sources.push_back({unique(out.sources, table_name(full), {""}), rel, hash, std::nullopt, false});
                continue;
            }
            for (const auto& s : sheet_list) {
                const std::string name =
                    unique(out.sources, fmt::format("{}_{}", table_name(full), slug(s)), {"", "_cells"});
                out.sources.push_back({name, rel, hash, s, false});
                out.sources.push_back({fmt::format("{}_cells", name), rel, hash, s, true});
            }
        }
    }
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
    auto tables = scan(root);
    if (!tables) return std::unexpected(tables.error());
    std::vector<Source> kept;
    for (auto& s : tables->sources)
        if (tokens.contains(s.table)) kept.push_back(std::move(s));
    auto db = open(root, kept, limits);
    if (!db) return std::unexpected(db.error());
    auto result = fetch(*db, *statement);
    if (!result) return std::unexpected(result.error());
    result->sources = std::move(kept);
    return result;
}

std::expected<common::json, QueryError> describe(const std::filesystem::path& root,
                                                 const std::optional<std::string>& table, const Limits& limits) {
    auto tables = scan(root);
    if (!tables) return std::unexpected(tables.error());
    std::vector<Source> selected;
    if (table) {
        const std::string wanted(vault_core::notebook::trim(*table));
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
        common::json t{{"columns", std::move(cols)},
                       {"path", s.path},
                       {"rows", count->rows.empty() || count->rows[0].empty() ? common::json(0)
                                                                              : to_plain(count->rows[0][0])},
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
