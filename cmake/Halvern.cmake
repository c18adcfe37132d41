# halvern_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A module library halvern_<name>; headers are included from the repo root.
function(halvern_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(halvern_${name} ${ARG_SOURCES})
  target_include_directories(halvern_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(halvern_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# halvern_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL])
#   A GoogleTest program; every test case becomes one CTest test. LABELS tell
#   apart tests that need an outside facility: xvfb, netns, pulseaudio,
#   browser. Tests without one get the label "unit".
function(halvern_test name)
  if(NOT HALVERN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HALVERN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVERN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# halvern_bench(<name> SOURCES ... [DEPS ...])
function(halvern_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY HALVERN_BENCHES ${name})
endfunction()

# halvern_fuzz(<name> SOURCES ... [DEPS ...])
#   A libFuzzer target; its seed corpus lives in fuzz/corpus/<name>.
function(halvern_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY HALVERN_FUZZERS ${name})
endfunction()

# Includes <dir>/<module>.cmake for each module that was added ("/" in a
# module's folder becomes "-" in the file name).
function(halvern_include_module_lists dir)
  foreach(module IN LISTS HALVERN_ADDED_MODULES)
    string(REPLACE "/" "-" file "${module}")
    if(EXISTS ${dir}/${file}.cmake)
      include(${dir}/${file}.cmake)
    endif()
  endforeach()
endfunction()

# halvern_bench_folder(<module-folder> DEPS ...)
#   One benchmark program <module>_bench from every bench/<module-folder>/*.cpp.
function(halvern_bench_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${folder}/*.cpp)
  string(REPLACE "-" "_" name "${folder}")
  string(REPLACE "/" "_" name "${name}")
  halvern_bench(${name}_bench SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# halvern_fuzz_folder(<module-folder> DEPS ...)
#   One fuzz target per fuzz/<module-folder>/<Name>Fuzz.cpp, named <Name>Fuzz.
function(halvern_fuzz_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${folder}/*Fuzz.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    halvern_fuzz(${name} SOURCES ${source} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

# halvern_fuzz_seeds(<module-folder> DEPS ...)
#   The program that writes the seed corpora of a module's fuzz targets:
#   fuzz/<module-folder>/seeds/*.cpp as <module>_fuzz_seeds; run it as
#   scripts/make-fuzz-seeds does.
function(halvern_fuzz_seeds folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${folder}/seeds/*.cpp)
  string(REPLACE "-" "_" name "${folder}")
  add_executable(${name}_fuzz_seeds ${sources})
  target_link_libraries(${name}_fuzz_seeds PRIVATE ${ARG_DEPS})
endfunction()
