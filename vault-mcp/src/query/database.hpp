#pragma once
#include <duckdb.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/nofollow.hpp"
#include "vault_mcp/query.hpp"

namespace vault_mcp::query {

// Sentences for a statement that was interrupted.
inline constexpr std::string_view kStoppedSentence = "the query was stopped because the vault tools are stopping";
std::string time_limit_sentence(std::chrono::milliseconds limit);

// The vault file, opened as the listing named it: no link on the way, only a regular file (a
// pipe is refused without waiting for a writer).
std::expected<common::nofollow::Fd, QueryError> open_listed(int root, const std::string& rel);

struct Database::Impl {
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;

    // Interrupts the connection once the time limit passes or the stop is requested, and keeps
    // interrupting until the database is dropped: an interrupt only reaches a running statement.
    enum class Fired { No, TimeLimit, Stopped };
    std::atomic<Fired> fired{Fired::No};
    std::chrono::milliseconds limit{};
    std::jthread watchdog;
    // The vault files the tables read, opened without following links; DuckDB opens them by
    // their /proc/self/fd names, so they stay open while the database lives.
    std::vector<common::nofollow::Fd> files;
    // Each descriptor's name with the vault path it stands for, to name the file in errors.
    std::vector<std::pair<std::string, std::string>> names;

    Impl() = default;
    Impl(const Impl&) = delete;
    ~Impl();
    void watch(const Limits& limits);
    // The error sentence when interrupted, else DuckDB's own text.
    QueryError error(std::string duckdb_text) const;
    // Fails with the interrupt's sentence once the watchdog has fired.
    std::expected<void, QueryError> check() const;
    // Runs statements whose results are not needed.
    std::expected<void, QueryError> execute(const std::string& sql);
};

// The descriptor of a table's vault file, by its vault path (called once per file).
using Opener = std::function<std::expected<int, QueryError>(const std::string& rel)>;

struct Load {
    // CSV tables as views read when a statement runs, without the lockdown: only for
    // statements of our own.
    bool views = false;
    // Run once the database is open, before any table file is read, and once the tables are
    // loaded, before any other statement can run; false fails the opening.
    std::function<bool()> confine_to_files;
    // A file whose table can't be loaded: true leaves it out (with all its tables) and goes on.
    // Never asked once the call's limits have passed.
    std::function<bool(const Source&, const QueryError&)> skip_file;
    std::function<bool()> confine;
};
inline constexpr std::string_view kNotConfinedSentence = "the query can't be confined to the vault's tables";

std::expected<Database, QueryError> open_with(const std::vector<Source>& sources, const Limits& limits,
                                              const Opener& opener, const Load& how);

// DuckDB's error text as the agent reads it: descriptor names become the vault paths they stand
// for, a refused file or exhausted memory a sentence of ours.
QueryError database_error(std::string text, const std::vector<std::pair<std::string, std::string>>& names);

}  // namespace vault_mcp::query
