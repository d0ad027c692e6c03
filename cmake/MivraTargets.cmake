# One way to create every library, test and benchmark of the project.

set(MIVRA_WARNINGS -Wall -Wextra -Wshadow -Woverloaded-virtual)

# mivra_add_library(<name> SOURCES ... [LIBS ...] [QT ...])
# A static library of one subsystem: include root src/, C++17, AUTOMOC.
function(mivra_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_compile_options(${name} PRIVATE ${MIVRA_WARNINGS})
    target_compile_definitions(${name} PUBLIC QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
        QT_DEPRECATED_WARNINGS)
    if (MIVRA_DEV_EDITION)
        target_compile_definitions(${name} PUBLIC MIVRA_DEV_EDITION=1)
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# mivra_add_test(<subsystem> <unit> SOURCES ... [LIBS ...] [TIMEOUT s])
# A QtTest executable registered with CTest as <subsystem>-<unit>. Each test
# runs with its own HOME and XDG folders, C.UTF-8 and the offscreen platform.
function(mivra_add_test subsystem unit)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    set(name ${subsystem}-${unit})
    if (NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(tst_${name} ${ARG_SOURCES})
    set_target_properties(tst_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(tst_${name} PRIVATE ${MIVRA_WARNINGS})
    target_link_libraries(tst_${name} PRIVATE ${ARG_LIBS} Qt5::Test)
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/run-test.sh ${home} $<TARGET_FILE:tst_${name}>)
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_STATE_HOME=${home}/.local/state;XDG_CACHE_HOME=${home}/.cache;XDG_RUNTIME_DIR=${home}/run;LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen;MIVRA_SOURCE_DIR=${PROJECT_SOURCE_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()
