# Build helpers shared by every folder of the project.

include_guard(GLOBAL)
set_property(GLOBAL PROPERTY LUMO_UNIT_TESTS "")

# Adds every folder under `root` that holds a CMakeLists.txt, in sorted order.
function(lumo_add_leaf_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS
       RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    # LUMO_EXCLUDE: a regular expression of folders to leave out (work in progress).
    if(LUMO_EXCLUDE AND dir MATCHES "${LUMO_EXCLUDE}")
      continue()
    endif()
    add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# lumo_library(<name> SOURCES ... [DEPS ...])
# A static library; headers are included as "area/file.hpp" from src/. Without
# SOURCES it is a header-only (interface) library.
# scripts/check_includes.py reads these calls: every library must declare in DEPS the
# libraries whose headers it includes.
function(lumo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# lumo_unit_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest binary that needs no server. Runs under the sanitizer build too.
function(lumo_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit)
  set_property(GLOBAL APPEND PROPERTY LUMO_UNIT_TESTS ${name})
endfunction()

# lumo_integration_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest binary that talks to real servers started by scripts/test.sh.
function(lumo_integration_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE LUMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             LUMO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS integration)
endfunction()

# lumo_benchmark(<name> SOURCES ... [DEPS ...])
function(lumo_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# lumo_fuzz_target(<name> SOURCES ... CORPUS <dir> [DEPS ...])
# SOURCES define LLVMFuzzerTestOneInput. Always builds <name>_corpus, which feeds every
# file of the seed corpus through the target once and runs as a unit test; with
# LUMO_FUZZ (clang) also builds the libFuzzer binary <name>.
function(lumo_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_corpus ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/corpus_main.cpp)
  target_link_libraries(${name}_corpus PRIVATE ${A_DEPS})
  add_test(NAME ${name}_corpus COMMAND ${name}_corpus ${A_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES LABELS unit)
  set_property(GLOBAL APPEND PROPERTY LUMO_UNIT_TESTS ${name}_corpus)
  if(LUMO_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()

# `unit_tests` builds every unit test binary (used by the sanitizer build).
function(lumo_finish_unit_tests)
  get_property(tests GLOBAL PROPERTY LUMO_UNIT_TESTS)
  add_custom_target(unit_tests)
  if(tests)
    add_dependencies(unit_tests ${tests})
  endif()
endfunction()
