// DuckDB is loaded when the first database is opened, not when the process starts: it is by far
// the largest library linked here, and most runs (a snapshot, the front-matter hook, opening a
// vault, a document read) never query. Each function of its C interface that the tool server
// uses is defined here with the library's own signature and calls the library's, looked up on
// first use. A function newly used needs its line below (the link fails until it has one).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_lazy.hpp"

// Hidden, so that no other library loaded later binds to these in place of DuckDB's own.
#define DUCKDB_C_API __attribute__((visibility("hidden")))
#include <duckdb.h>

namespace {

// Outcome of the one attempt to load the library. The handle alone tells success: when an earlier
// candidate failed and a later one loaded, the error text of the failed one is still stored.
struct Library {
    // Null when no candidate could be loaded. It is not closed here, because the function pointers
    // kept by the forwarders below point into the library and must stay valid until the process
    // ends.
    void* handle = nullptr;
    // Text of the last failed attempt, used by duckdb_open_ext and symbol to say why there is no
    // library.
    std::string error;
};

// Beside the executable (an installed application), then where the build found it.
const Library& library() {
    // A static local is initialised once, even when several threads arrive together; the others
    // wait for the first. A failure is kept as well, so a library installed later is not found
    // until the process restarts.
    static const Library lib = [] {
        Library l;
        std::error_code ec;
        // Without this link the two places relative to the executable are left out and the search
        // goes on with the remaining ones.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::vector<std::string> candidates;
        if (!ec) {
            // The order is the preference: the first candidate that loads wins. For an executable
            // /usr/bin/tool this is /usr/bin/libduckdb.so, and the next one is
            // /usr/lib/lodex/libduckdb.so.
            candidates.push_back((exe.parent_path() / "libduckdb.so").string());
            candidates.push_back((exe.parent_path().parent_path() / "lib" / "lodex" / "libduckdb.so").string());
        }
#ifdef LODEX_DUCKDB_LIBRARY
        // Only there when the build defines the macro.
        candidates.emplace_back(LODEX_DUCKDB_LIBRARY);
#endif
        // A bare name without a slash makes dlopen search the system's own library paths, so it
        // comes last.
        candidates.emplace_back("libduckdb.so");
        for (const auto& c : candidates) {
            // A path that doesn't exist is passed over before dlopen, so that its "no such file"
            // does not replace the error of a file that is there but can't be loaded. The bare
            // name can't be checked this way and goes straight to dlopen.
            if (c.find('/') != std::string::npos && !std::filesystem::exists(c, ec)) continue;
            // RTLD_LAZY puts off binding the library's functions until they are called, which
            // keeps the load short. RTLD_LOCAL keeps its symbols from libraries loaded later; they
            // are reached through dlsym on this handle.
            l.handle = ::dlopen(c.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (l.handle) return l;
            // Must be read right after the failed call, since dlerror reports the latest failure
            // and then clears it. Each further failure overwrites the text.
            l.error = ::dlerror();
        }
        if (l.error.empty()) l.error = "libduckdb.so was not found";
        return l;
    }();
    return lib;
}

// Only reached after a database was opened, so the library is there.
void* symbol(const char* name) {
    // This loads the library if nothing has done so yet.
    const auto& lib = library();
    // Looking up through the handle finds DuckDB's own function; the definition of the same name
    // in this program would otherwise call itself.
    void* s = lib.handle ? ::dlsym(lib.handle, name) : nullptr;
    if (!s) {
        // The forwarded functions have many return types and no common value for failure, so a
        // missing function ends the process with its name on stderr instead of going on with a
        // null pointer.
        std::fprintf(stderr, "DuckDB has no function %s: %s\n", name, lib.handle ? ::dlerror() : lib.error.c_str());
        std::abort();
    }
    return s;
}

}  // namespace

// A failure is not reported here: it stays in the stored result, and the first attempt to open a
// database returns it.
void vault_mcp::query::load_duckdb() { (void)library(); }

// Defines one forwarding function. The pointer's type comes from the declaration in duckdb.h, and
// a definition whose signature differs from that declaration does not compile. The static pointer
// is looked up on the first call and reused afterwards. For duckdb_close with (database) as args
// the body ends in "return fn(database);", which is also valid for a void function.
#define LODEX_FORWARD(ret, name, params, args)                                     \
    extern "C" ret name params {                                                   \
        static const auto fn = reinterpret_cast<decltype(&::name)>(symbol(#name)); \
        return fn args;                                                            \
    }

// Written out rather than forwarded by the macro, because opening is where a missing library has
// to become an ordinary error for the caller instead of an abort.
extern "C" duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config,
                                        char** out_error) {
    const auto& lib = library();
    // Must come before the call to symbol, which aborts when there is no handle.
    if (!lib.handle) {
        if (out_error) {
            // The text is copied with malloc because the caller releases it with duckdb_free,
            // which uses std::free in this case. The extra byte takes the terminating null. If
            // malloc fails, the caller gets a null text along with the error state.
            const std::string text = "DuckDB could not be loaded: " + lib.error;
            *out_error = static_cast<char*>(std::malloc(text.size() + 1));
            if (*out_error) std::memcpy(*out_error, text.c_str(), text.size() + 1);
        }
        return DuckDBError;
    }
    static const auto fn = reinterpret_cast<decltype(&::duckdb_open_ext)>(symbol("duckdb_open_ext"));
    return fn(path, out_database, config, out_error);
}

// Like duckdb_open_ext, but this signature has no place for a text, so the caller only learns that
// opening failed.
extern "C" duckdb_state duckdb_open(const char* path, duckdb_database* out_database) {
    if (!library().handle) return DuckDBError;
    static const auto fn = reinterpret_cast<decltype(&::duckdb_open)>(symbol("duckdb_open"));
    return fn(path, out_database);
}

// A configuration is made before the open call that takes it, so this can be the first DuckDB
// function reached and has to fail softly too. The calls that fill or destroy a configuration are
// plain forwarders and would abort without the library.
extern "C" duckdb_state duckdb_create_config(duckdb_config* out_config) {
    if (!library().handle) return DuckDBError;
    static const auto fn = reinterpret_cast<decltype(&::duckdb_create_config)>(symbol("duckdb_create_config"));
    return fn(out_config);
}

// A failed load's error text was allocated here.
extern "C" void duckdb_free(void* ptr) {
    // Without the library, DuckDB can't have allocated anything, so the pointer is from malloc or
    // null. With it, the memory belongs to DuckDB's allocator and must go back through DuckDB's
    // function.
    if (!library().handle) return std::free(ptr);
    static const auto fn = reinterpret_cast<decltype(&::duckdb_free)>(symbol("duckdb_free"));
    fn(ptr);
}

// These all abort when the library is missing, so they may only be called with objects that a
// successful open or create call led to.
LODEX_FORWARD(duckdb_state, duckdb_append_bool, (duckdb_appender appender, bool value), (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_date, (duckdb_appender appender, duckdb_date value), (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_double, (duckdb_appender appender, double value), (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_int32, (duckdb_appender appender, int32_t value), (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_int64, (duckdb_appender appender, int64_t value), (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_null, (duckdb_appender appender), (appender))
LODEX_FORWARD(duckdb_state, duckdb_append_timestamp, (duckdb_appender appender, duckdb_timestamp value),
              (appender, value))
LODEX_FORWARD(duckdb_state, duckdb_append_varchar_length, (duckdb_appender appender, const char* val, idx_t length),
              (appender, val, length))
LODEX_FORWARD(duckdb_state, duckdb_appender_create,
              (duckdb_connection connection, const char* schema, const char* table, duckdb_appender* out_appender),
              (connection, schema, table, out_appender))
LODEX_FORWARD(duckdb_state, duckdb_appender_destroy, (duckdb_appender * appender), (appender))
LODEX_FORWARD(duckdb_state, duckdb_appender_end_row, (duckdb_appender appender), (appender))
LODEX_FORWARD(const char*, duckdb_appender_error, (duckdb_appender appender), (appender))
LODEX_FORWARD(duckdb_state, duckdb_appender_flush, (duckdb_appender appender), (appender))
LODEX_FORWARD(idx_t, duckdb_array_type_array_size, (duckdb_logical_type type), (type))
LODEX_FORWARD(duckdb_logical_type, duckdb_array_type_child_type, (duckdb_logical_type type), (type))
LODEX_FORWARD(duckdb_vector, duckdb_array_vector_get_child, (duckdb_vector vector), (vector))
LODEX_FORWARD(void, duckdb_close, (duckdb_database * database), (database))
LODEX_FORWARD(idx_t, duckdb_column_count, (duckdb_result * result), (result))
LODEX_FORWARD(duckdb_logical_type, duckdb_column_logical_type, (duckdb_result * result, idx_t col), (result, col))
LODEX_FORWARD(const char*, duckdb_column_name, (duckdb_result * result, idx_t col), (result, col))
LODEX_FORWARD(duckdb_state, duckdb_connect, (duckdb_database database, duckdb_connection* out_connection),
              (database, out_connection))
LODEX_FORWARD(idx_t, duckdb_data_chunk_get_size, (duckdb_data_chunk chunk), (chunk))
LODEX_FORWARD(duckdb_vector, duckdb_data_chunk_get_vector, (duckdb_data_chunk chunk, idx_t col_idx), (chunk, col_idx))
LODEX_FORWARD(duckdb_type, duckdb_decimal_internal_type, (duckdb_logical_type type), (type))
LODEX_FORWARD(uint8_t, duckdb_decimal_scale, (duckdb_logical_type type), (type))
LODEX_FORWARD(void, duckdb_destroy_data_chunk, (duckdb_data_chunk * chunk), (chunk))
LODEX_FORWARD(void, duckdb_destroy_logical_type, (duckdb_logical_type * type), (type))
LODEX_FORWARD(void, duckdb_destroy_prepare, (duckdb_prepared_statement * prepared_statement), (prepared_statement))
LODEX_FORWARD(void, duckdb_destroy_result, (duckdb_result * result), (result))
LODEX_FORWARD(void, duckdb_disconnect, (duckdb_connection * connection), (connection))
LODEX_FORWARD(char*, duckdb_enum_dictionary_value, (duckdb_logical_type type, idx_t index), (type, index))
LODEX_FORWARD(duckdb_type, duckdb_enum_internal_type, (duckdb_logical_type type), (type))
LODEX_FORWARD(duckdb_state, duckdb_execute_prepared_streaming,
              (duckdb_prepared_statement prepared_statement, duckdb_result* out_result),
              (prepared_statement, out_result))
LODEX_FORWARD(duckdb_data_chunk, duckdb_fetch_chunk, (duckdb_result result), (result))
LODEX_FORWARD(duckdb_time_tz_struct, duckdb_from_time_tz, (duckdb_time_tz micros), (micros))
LODEX_FORWARD(duckdb_type, duckdb_get_type_id, (duckdb_logical_type type), (type))
LODEX_FORWARD(void, duckdb_interrupt, (duckdb_connection connection), (connection))
LODEX_FORWARD(duckdb_logical_type, duckdb_list_type_child_type, (duckdb_logical_type type), (type))
LODEX_FORWARD(duckdb_vector, duckdb_list_vector_get_child, (duckdb_vector vector), (vector))
LODEX_FORWARD(duckdb_state, duckdb_prepare,
              (duckdb_connection connection, const char* query, duckdb_prepared_statement* out_prepared_statement),
              (connection, query, out_prepared_statement))
LODEX_FORWARD(const char*, duckdb_prepare_error, (duckdb_prepared_statement prepared_statement), (prepared_statement))
LODEX_FORWARD(duckdb_state, duckdb_query, (duckdb_connection connection, const char* query, duckdb_result* out_result),
              (connection, query, out_result))
LODEX_FORWARD(const char*, duckdb_result_error, (duckdb_result * result), (result))
LODEX_FORWARD(const char*, duckdb_string_t_data, (duckdb_string_t * string), (string))
LODEX_FORWARD(uint32_t, duckdb_string_t_length, (duckdb_string_t string), (string))
LODEX_FORWARD(idx_t, duckdb_struct_type_child_count, (duckdb_logical_type type), (type))
LODEX_FORWARD(char*, duckdb_struct_type_child_name, (duckdb_logical_type type, idx_t index), (type, index))
LODEX_FORWARD(duckdb_logical_type, duckdb_struct_type_child_type, (duckdb_logical_type type, idx_t index),
              (type, index))
LODEX_FORWARD(duckdb_vector, duckdb_struct_vector_get_child, (duckdb_vector vector, idx_t index), (vector, index))
LODEX_FORWARD(bool, duckdb_validity_row_is_valid, (uint64_t * validity, idx_t row), (validity, row))
LODEX_FORWARD(void*, duckdb_vector_get_data, (duckdb_vector vector), (vector))
LODEX_FORWARD(uint64_t*, duckdb_vector_get_validity, (duckdb_vector vector), (vector))
LODEX_FORWARD(duckdb_state, duckdb_set_config, (duckdb_config config, const char* name, const char* option),
              (config, name, option))
LODEX_FORWARD(void, duckdb_destroy_config, (duckdb_config * config), (config))
LODEX_FORWARD(int64_t, duckdb_value_int64, (duckdb_result * result, idx_t col, idx_t row), (result, col, row))
