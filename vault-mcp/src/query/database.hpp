#pragma once
#include <duckdb.h>

#include <atomic>
#include <condition_variable>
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

}  // namespace vault_mcp::query
