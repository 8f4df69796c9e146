# Every outside library the code links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(tomlplusplus CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)
# xxHash is used header-only (XXH_INLINE_ALL): nothing to link, nothing loaded at start.
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(POPPLER_GLIB REQUIRED IMPORTED_TARGET poppler-glib)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-pdf cairo-png)
pkg_check_modules(CMARKGFM REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# DuckDB comes from the npm registry (scripts/setup puts it in the cache folder).
set(LODEX_DUCKDB_DIR "$ENV{HOME}/.cache/lodex/duckdb-1.4.4" CACHE PATH "folder holding lib/libduckdb.so and include/duckdb.h")
if(NOT EXISTS ${LODEX_DUCKDB_DIR}/lib/libduckdb.so OR NOT EXISTS ${LODEX_DUCKDB_DIR}/include/duckdb.h)
  message(FATAL_ERROR "DuckDB is missing from ${LODEX_DUCKDB_DIR} (scripts/setup installs it there)")
endif()
add_library(duckdb SHARED IMPORTED)
set_target_properties(duckdb PROPERTIES
  IMPORTED_LOCATION ${LODEX_DUCKDB_DIR}/lib/libduckdb.so
  IMPORTED_NO_SONAME OFF
  INTERFACE_INCLUDE_DIRECTORIES ${LODEX_DUCKDB_DIR}/include)
# Its header alone, for the tool server, which loads the library when it first opens a database.
add_library(duckdb_headers INTERFACE)
target_include_directories(duckdb_headers INTERFACE ${LODEX_DUCKDB_DIR}/include)

# Programs the tests run. Each is optional: the tests that need a missing one are left out.
find_program(LODEX_NODE node)
find_program(LODEX_XVFB_RUN xvfb-run)
find_program(LODEX_WEBDRIVER WebKitWebDriver)
find_program(LODEX_DBUS_RUN_SESSION dbus-run-session)
# The real window, driven through WebKitWebDriver by a node script on a virtual display of its
# own. Concurrent xvfb-run calls race for display numbers, so window tests lock `display`. Each
# also gets a session bus of its own, on which the application is unique: a window of one test
# never receives another test's launch.
if(LODEX_NODE AND LODEX_XVFB_RUN AND LODEX_WEBDRIVER)
  set(LODEX_WINDOW_TESTS ON)
  set(LODEX_ON_DISPLAY ${LODEX_XVFB_RUN} -a -s "-screen 0 1280x1000x24")
  if(LODEX_DBUS_RUN_SESSION)
    list(APPEND LODEX_ON_DISPLAY ${LODEX_DBUS_RUN_SESSION} --config-file=${CMAKE_SOURCE_DIR}/tests/support/session-bus.conf --)
  endif()
else()
  set(LODEX_WINDOW_TESTS OFF)
endif()
