# Helpers that every module's CMakeLists.txt uses, so that flags, sanitizers and registration
# stay in one place.

set(MWK_WARNINGS -Wall -Wextra)
if(MWK_WERROR)
  list(APPEND MWK_WARNINGS -Werror)
endif()
set(MWK_SAN_FLAGS "")
if(MWK_SANITIZE)
  set(MWK_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${MWK_SAN_FLAGS})
  add_link_options(${MWK_SAN_FLAGS})
endif()
if(MWK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MWK_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(mwk_add_tree root)
  file(GLOB_RECURSE lists LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/${root}/*CMakeLists.txt)
  list(SORT lists)
  foreach(f IN LISTS lists)
    get_filename_component(dir ${f} DIRECTORY)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endforeach()
endfunction()

# mwk_add_library(name [CODEC] SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library that becomes part of libmwk.so. CODEC marks the video codec, whose
# floating-point transforms have defined results: no contraction into fused multiply-adds.
function(mwk_add_library name)
  cmake_parse_arguments(A "CODEC" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MWK_WARNINGS})
  if(A_CODEC)
    target_compile_options(${name} PRIVATE -ffp-contract=off -fno-fast-math)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} PUBLIC ${A_PUBLIC_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY MWK_COMPONENTS ${name})
endfunction()

# libmwk.so: every component, whole, so that the exported functions survive the link. Only the
# symbols marked MWK_EXPORT are visible.
function(mwk_make_shared_library)
  get_property(components GLOBAL PROPERTY MWK_COMPONENTS)
  add_library(mwk SHARED ${CMAKE_SOURCE_DIR}/cmake/mwk_library.cpp)
  target_compile_options(mwk PRIVATE ${MWK_WARNINGS})
  foreach(c IN LISTS components)
    # The objects themselves, so that all of them are in, once each, even when components
    # depend on one another; the archive after them only brings the component's outside libs.
    target_sources(mwk PRIVATE $<TARGET_OBJECTS:${c}>)
    target_link_libraries(mwk PRIVATE ${c})
  endforeach()
  if(NOT MWK_SANITIZE)
    # The sanitizer runtimes resolve their symbols from the executable, so only the plain build
    # can insist that the library is complete.
    target_link_options(mwk PRIVATE -Wl,--no-undefined)
  endif()
  # Hidden visibility alone lets through what the standard library's headers mark visible
  # (template instances, type information); the version script keeps the list exact.
  target_link_options(mwk PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/mwk_exports.map)
  set_property(TARGET mwk APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/mwk_exports.map)
  target_include_directories(mwk PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Test sources that some test executable compiles, so that a test file whose registration was
# lost shows at configure time instead of silently never running.
function(mwk_note_test_sources)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY MWK_TEST_SOURCES ${abs})
  endforeach()
endfunction()

# Warns about every *_test.cpp under tests/ that no test executable compiles.
function(mwk_check_test_sources)
  get_property(used GLOBAL PROPERTY MWK_TEST_SOURCES)
  file(GLOB_RECURSE all ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
  foreach(f IN LISTS all)
    if(NOT f IN_LIST used)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      message(WARNING "Test source ${rel} is not part of any test executable: it never runs.")
    endif()
  endforeach()
endfunction()

# mwk_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [MAKES_FUZZ_SEEDS])
# A GoogleTest executable; its cases are registered with CTest one by one. MAKES_FUZZ_SEEDS: its
# cases write seeds for fuzz targets, which name it in SEEDS_FROM and so run after it.
function(mwk_add_test name)
  cmake_parse_arguments(A "MAKES_FUZZ_SEEDS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  if("${A_LIBS}" MATCHES "codec_")
    # MWK_PLAIN_KERNELS=1 runs the suite on the plain kernels.
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/plain_kernels/force_plain_kernels.cpp)
  endif()
  mwk_note_test_sources(${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MWK_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} mwk_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # One variable per property: gtest_discover_tests splits list values, which would leave
  # MWK_BINARY_DIR unset and swallow the properties that follow (LABELS).
  set(props TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "MWK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "MWK_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_MAKES_FUZZ_SEEDS)
    list(APPEND props FIXTURES_SETUP fuzz_seeds.${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# mwk_add_fuzzer(name SOURCES ... [LIBS ...] [SEED_DIR dir] [SECONDS s] [SEEDS_FROM test ...])
# A libFuzzer target, built in the fuzzing build only, and run briefly by CTest on the corpus in
# SEED_DIR (which the test suite's corpus makers fill) plus whatever it finds itself. SEEDS_FROM
# names the test executables (marked MAKES_FUZZ_SEEDS) that fill SEED_DIR: CTest runs their cases
# first, also under -j and -R, so the run never starts on a corpus that is still being written.
function(mwk_add_fuzzer name)
  if(NOT MWK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEED_DIR;SECONDS" "SOURCES;LIBS;SEEDS_FROM" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MWK_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh
            $<TARGET_FILE:${name}> ${corpus} "${A_SEED_DIR}" ${A_SECONDS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  set(fixtures "")
  foreach(t IN LISTS A_SEEDS_FROM)
    list(APPEND fixtures fuzz_seeds.${t})
  endforeach()
  if(fixtures)
    set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
endfunction()

# mwk_add_benchmark(name SOURCES ... [LIBS ...])
# A Google Benchmark executable. CTest runs it once, briefly, so that it is known to work; the
# figures come from running it by hand.
function(mwk_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MWK_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(bench.${name} PROPERTIES TIMEOUT 600 LABELS bench
    ENVIRONMENT "MWK_SOURCE_DIR=${CMAKE_SOURCE_DIR};MWK_BENCH_QUICK=1")
endfunction()
