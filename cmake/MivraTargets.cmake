# One way to create every library, test and benchmark of the project.

set(MIVRA_WARNINGS -Wall -Wextra -Wshadow -Woverloaded-virtual)

# mivra_add_library(<name> SOURCES ... [LIBS ...] [QT ...])
# A library of one subsystem, static unless MIVRA_SHARED_LIBS: include root src/, C++17, AUTOMOC;
# with MIVRA_UNITY_BUILD its sources compile MIVRA_UNITY_BATCH at a time.
function(mivra_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    if (MIVRA_UNITY_BUILD)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MIVRA_UNITY_BATCH})
        # A source of a batch is an included file to GCC, which then takes a class of that
        # source holding a file-local type for a header's class that other files could see.
        target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_compile_options(${name} PRIVATE ${MIVRA_WARNINGS})
    target_compile_definitions(${name} PUBLIC QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
        QT_DEPRECATED_WARNINGS)
    if (MIVRA_DEV_EDITION)
        target_compile_definitions(${name} PUBLIC MIVRA_DEV_EDITION=1)
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# mivra_add_test(<subsystem> <unit> SOURCES ... [LIBS ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...])
# A QtTest executable registered with CTest as <subsystem>-<unit>. Each test
# runs with its own HOME and XDG folders, C.UTF-8 and the offscreen platform;
# ENVIRONMENT entries come last and override those defaults.
function(mivra_add_test subsystem unit)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    set(name ${subsystem}-${unit})
    add_executable(tst_${name} ${ARG_SOURCES})
    set_target_properties(tst_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(tst_${name} PRIVATE ${MIVRA_WARNINGS})
    target_link_libraries(tst_${name} PRIVATE ${ARG_LIBS} Qt5::Test)
    _mivra_register_test(${name} tst_${name} "${ARG_TIMEOUT}" "${ARG_ENVIRONMENT}")
endfunction()

# mivra_add_test_variant(<subsystem> <unit> <variant> ENVIRONMENT VAR=value ... [TIMEOUT s])
# Runs the executable of <subsystem>-<unit> once more, as
# <subsystem>-<unit>-<variant>, in a home of its own with the given
# environment (for example another locale).
function(mivra_add_test_variant subsystem unit variant)
    cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
    _mivra_register_test(${subsystem}-${unit}-${variant} tst_${subsystem}-${unit}
        "${ARG_TIMEOUT}" "${ARG_ENVIRONMENT}")
endfunction()

function(_mivra_register_test name target timeout environment)
    _mivra_add_homed_test(${name} "${timeout}" "${environment}" $<TARGET_FILE:${target}> ${ARGN})
endfunction()

# A CTest test running the command in a fresh home of its own.
function(_mivra_add_homed_test name timeout environment)
    if (NOT timeout)
        set(timeout 120)
    endif()
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/run-test.sh ${home} ${ARGN})
    set(env
        HOME=${home}
        XDG_CONFIG_HOME=${home}/.config
        XDG_DATA_HOME=${home}/.local/share
        XDG_STATE_HOME=${home}/.local/state
        XDG_CACHE_HOME=${home}/.cache
        XDG_RUNTIME_DIR=${home}/run
        LANG=C.UTF-8
        LC_ALL=C.UTF-8
        QT_QPA_PLATFORM=offscreen
        MIVRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        MIVRA_DEV_RESET_SCRIPT=off
        LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
        ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
        ${environment})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()

# mivra_add_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark executable bench_<name>, run by `bench/run <name>`. Its
# main() calls MivraBench::run (bench/support/benchmain.h), which ends the
# output with the line "<name>: ours=... reference=... ratio=...".
function(mivra_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(bench_${name} ${ARG_SOURCES})
    set_target_properties(bench_${name} PROPERTIES AUTOMOC ON)
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
    target_compile_options(bench_${name} PRIVATE ${MIVRA_WARNINGS})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} mivra_bench_support)
endfunction()

# mivra_add_fuzz_target(<subsystem> <family> SOURCES ... [LIBS ...] SEEDS <dir> ...)
# The fuzz target of one reader family: SOURCES hold its LLVMFuzzerTestOneInput
# (tests/fuzz/fuzzinput.h helps), SEEDS the folders of inputs it starts from
# (the tests' fixtures and a corpus folder of saved inputs).
# - With MIVRA_FUZZ (the clang build `tools/fuzz build` makes) it is the
#   libFuzzer program fuzz/<subsystem>-fuzz-<family>, part of the target
#   `fuzz-targets`.
# - Otherwise it is the replay test <subsystem>-fuzz-replay-<family>, which
#   hands every seed to the target once under the normal compiler; and when
#   MIVRA_FUZZ_BUILD names such a clang build, the test
#   <subsystem>-fuzz-<family> runs its program there for MIVRA_FUZZ_SECONDS.
set(MIVRA_FUZZ_BUILD "" CACHE PATH "A clang build made by `tools/fuzz build`, whose fuzz targets CTest runs")
set(MIVRA_FUZZ_SECONDS 5 CACHE STRING "How long CTest runs each libFuzzer target")
if (MIVRA_FUZZ AND NOT TARGET fuzz-targets)
    add_custom_target(fuzz-targets)
endif()

function(mivra_add_fuzz_target subsystem family)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
    set(name ${subsystem}-fuzz-${family})
    if (MIVRA_FUZZ)
        set(target ${name})
        add_executable(${target} ${ARG_SOURCES})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
        add_dependencies(fuzz-targets ${target})
    else()
        set(target tst_${subsystem}-fuzz-replay-${family})
        add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    endif()
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(${target} PRIVATE ${MIVRA_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if (MIVRA_FUZZ)
        return()
    endif()
    _mivra_register_test(${subsystem}-fuzz-replay-${family} ${target} "" "" ${ARG_SEEDS})
    if (MIVRA_FUZZ_BUILD)
        _mivra_add_homed_test(${name} "" "" sh ${PROJECT_SOURCE_DIR}/tools/fuzz run
            ${MIVRA_FUZZ_BUILD} ${name} ${MIVRA_FUZZ_SECONDS} ${ARG_SEEDS})
    endif()
endfunction()
