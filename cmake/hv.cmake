# Build helpers shared by every component.
#
#   hv_library(<name> SOURCES ... [DEPS ...] [TEST_CODE])
#                                                 static library hv_<name>, alias hv::<name>
#   hv_program(<name> SOURCES ... [DEPS ...] [TEST_CODE])
#                                                 executable <name> in the common bin folder
#                                                 (TEST_CODE: a fake or harness that only tests
#                                                 use, compiled as the GoogleTest suites are)
#   hv_test(<name> SOURCES ... [DEPS ...] [PROGRAMS ...] [DEFINES ...] [PROPERTIES ...] [OPTIMISED])
#                                                 GoogleTest executable <name>, registered with CTest;
#                                                 PROGRAMS are the programs it starts; PROPERTIES
#                                                 are CTest properties of its tests (LABELS gui);
#                                                 OPTIMISED tests cannot run under the sanitizers
#                                                 and are built in the regular build only, even with
#                                                 HV_GTESTS off
#   hv_bench(<name> SOURCES ... [DEPS ...] [PROGRAMS ...] [DEFINES ...])
#                                                 benchmark <name> in the bench folder, with a short
#                                                 run registered as <name>_smoke
#
# Test executables (and the programs tests start) are collected in the target hv_tests, which the
# sanitizer build builds instead of everything. GoogleTest suites are left out with
# -DHV_GTESTS=OFF, benchmarks in the sanitizer build (their figures mean nothing there).

find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# lld links the large test executables in less than half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld HV_HAVE_LLD)
if(HV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_BIND)

set(HV_FUZZ_SECONDS 30 CACHE STRING "Processor seconds each fuzzer runs for in the sanitizer build")

# GCC 12 takes Asio's recycled coroutine-frame allocations for mismatched new and delete.
set(hv_warnings -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Wno-mismatched-new-delete)
if(HV_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL Clang)
    message(FATAL_ERROR "HV_SANITIZE needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Line tables, whatever the build type: stack traces keep file and line. clang 14 cannot emit
  # the function-type check's prologue data for coroutines ("cannot represent a difference across
  # sections"); GCC's UBSan has no such check either.
  add_compile_options(-g1 -fsanitize=address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The code under test is optimised (-O1) and carries the fuzzers' coverage instrumentation
  # (fuzzer-no-link; it costs the tests next to nothing), so the fuzz targets link the libraries
  # the tests link. The code only tests run (suites, fakes, harnesses) is neither: it compiles in
  # less than half the time, and the sanitizers check it all the same.
  set(hv_code_options -O1 -fsanitize=fuzzer-no-link)
  set(hv_test_code_options -O0)
endif()

add_custom_target(hv_tests)

# hv_fuzzer(<name> SOURCES ... [DEPS ...] [SEEDS dir]): a libFuzzer target, built in the sanitizer
# build (with hv_tests) and run there for HV_FUZZ_SECONDS of processor time as a test labelled
# fuzz.
function(hv_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT HV_SANITIZE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_common(${name} FALSE)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(hv_tests ${name})
  set(corpus ${PROJECT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-for ${HV_FUZZ_SECONDS}
                                 $<TARGET_FILE:${name}> -rss_limit_mb=2048 -print_final_stats=1
                                 ${corpus} ${A_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# hv_apply_common(<target> <test code>): <test code> is true for the code that only tests run (the
# GoogleTest suites, fakes and harnesses), which the sanitizer build compiles with options (and a
# precompiled header) of their own.
function(hv_apply_common target test_code)
  set(options ${hv_code_options})
  set(pch hv_pch)
  if(test_code AND HV_SANITIZE)
    set(options ${hv_test_code_options})
    set(pch hv_test_pch)
  endif()
  target_compile_options(${target} PRIVATE ${hv_warnings} ${options})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # Every target links hv_asio, so its compile definitions match the precompiled header's.
  if(NOT target STREQUAL hv_asio)
    target_link_libraries(${target} PUBLIC hv_asio)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

function(hv_library name)
  cmake_parse_arguments(A "TEST_CODE" "" "SOURCES;DEPS" ${ARGN})
  add_library(hv_${name} STATIC ${A_SOURCES})
  add_library(hv::${name} ALIAS hv_${name})
  hv_apply_common(hv_${name} ${A_TEST_CODE})
  target_link_libraries(hv_${name} PUBLIC ${A_DEPS})
endfunction()

function(hv_program name)
  cmake_parse_arguments(A "TEST_CODE" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  hv_apply_common(${name} ${A_TEST_CODE})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(hv_tests ${name})
endfunction()

function(hv_test name)
  cmake_parse_arguments(A "OPTIMISED" "" "SOURCES;DEPS;PROGRAMS;DEFINES;PROPERTIES" ${ARGN})
  if((A_OPTIMISED AND HV_SANITIZE) OR (NOT A_OPTIMISED AND NOT HV_GTESTS))
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_common(${name} TRUE)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE HV_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
                                             HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ${A_DEFINES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${A_PROPERTIES})
  add_dependencies(hv_tests ${name})
  if(A_PROGRAMS)
    add_dependencies(${name} ${A_PROGRAMS})
  endif()
endfunction()

function(hv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PROGRAMS;DEFINES" ${ARGN})
  if(HV_SANITIZE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  hv_apply_common(${name} FALSE)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE HV_BIN_DIR="${PROJECT_BINARY_DIR}/bin" ${A_DEFINES})
  if(A_PROGRAMS)
    add_dependencies(${name} ${A_PROGRAMS})
  endif()
  # A short run for CI: small sizes, figures printed, nothing timed is judged.
  add_test(NAME ${name}_smoke COMMAND ${name} --smoke)
endfunction()

# hv_rig(<name> TIMEOUT <s> COMMAND ...): a network-namespace rig. It needs root and exits 77
# (skipped) without it. Rigs run beside each other and other tests: each lives in namespaces and
# folders of its own (named after its process) and mostly waits. Registered in the regular build
# only: it runs the real programs end to end, and once is enough.
function(hv_rig name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND" ${ARGN})
  if(HV_SANITIZE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  # The longest tests, started first (CTest runs higher COST first while it has no timings).
  set_tests_properties(${name} PROPERTIES LABELS rig SKIP_RETURN_CODE 77 TIMEOUT ${A_TIMEOUT}
                                          COST 100)
endfunction()

# hv_go_program(<name> SOURCES file.go ...): builds a Go test peer from Debian's Go packages in
# GOPATH mode (no module downloads) into the tests folder. Go's own build cache (GOCACHE, by
# default in ~/.cache) serves every build folder and clone, so a peer compiles once per machine.
include(embed)

find_program(HV_GO go)
function(hv_go_program name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  if(NOT HV_GO)
    message(FATAL_ERROR "go is needed for ${name}; run scripts/setup")
  endif()
  set(out ${PROJECT_BINARY_DIR}/tests/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env GO111MODULE=off
            GOPATH=${PROJECT_BINARY_DIR}/gopath:/usr/share/gocode
            GOFLAGS= CGO_ENABLED=0
            ${HV_GO} build -o ${out} ${A_SOURCES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${A_SOURCES}
    COMMENT "Building Go peer ${name}")
  add_custom_target(${name} ALL DEPENDS ${out})
  add_dependencies(hv_tests ${name})
endfunction()

# Adds every direct subfolder of the calling folder that holds a CMakeLists.txt.
function(hv_add_subfolders)
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subs)
  foreach(dir IN LISTS subs)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
