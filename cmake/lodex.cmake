# lodex_library(NAME <target> [PUBLIC_DEPS <targets...>] [DEPS <targets...>] [TEST_DEPS <targets...>]
#               [SOURCES <files...>] [EXCLUDE <files in src/...>])
# A library of one subsystem: include/ is public, every src/*.cpp and src/*/*.cpp is compiled
# (but EXCLUDE, plus SOURCES), and every tests/*_test.cpp becomes one GoogleTest executable
# labelled `unit` (or `integration` when the file name ends in _it_test.cpp).
#   PUBLIC_DEPS  libraries whose headers appear in include/, so every user needs them too
#   DEPS         libraries only src/ uses
#   TEST_DEPS    libraries only the tests use
# <target>_internals is the library as its own tests see it: src/ on the include path and the
# DEPS its private headers need. Fuzz targets and benchmarks that reach inside link it too.
function(lodex_library)
  cmake_parse_arguments(L "" "NAME" "PUBLIC_DEPS;DEPS;TEST_DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(L_UNPARSED_ARGUMENTS OR NOT L_NAME)
    message(FATAL_ERROR "lodex_library in ${CMAKE_CURRENT_SOURCE_DIR}: unexpected arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  set(src_dir ${CMAKE_CURRENT_SOURCE_DIR}/src)
  file(GLOB srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*/*.cpp)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${src_dir}/${excluded})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "${src_dir}: the library ${L_NAME} has no source files")
  endif()
  add_library(${L_NAME} STATIC ${srcs} ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${src_dir})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC_DEPS} PRIVATE ${L_DEPS})
  set_target_properties(${L_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(${L_NAME}_internals INTERFACE)
  target_include_directories(${L_NAME}_internals INTERFACE ${src_dir})
  target_link_libraries(${L_NAME}_internals INTERFACE ${L_NAME} ${L_DEPS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    set(exe ${L_NAME}_${tn})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${L_NAME}_internals ${L_TEST_DEPS} test_support GTest::gtest_main GTest::gmock)
    target_compile_definitions(${exe} PRIVATE LODEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LODEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(label unit)
    if(tn MATCHES "_it_test$")
      set(label integration)
    endif()
    gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
