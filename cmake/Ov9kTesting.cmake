# Test and benchmark helpers.
#
#   ov9k_add_test(NAME n SOURCES s... [LIBS l...] [NO_MAIN] [OV9KSIM] [LABELS x...] [ENV K=V...] [TIMEOUT s])
#       A GoogleTest program registered as one ctest test. Cross builds run it under Wine. OV9KSIM: the test
#       uses the stand-in (links its runner, ov9ksim is built first); in a build without boardsim it is not
#       built and ctest reports it skipped.
#   ov9k_add_bench(NAME n SOURCES s... [LIBS l...] [OV9KSIM])
#       A Google Benchmark program, native builds only, never run by ctest. OV9KSIM: as for a test; not built
#       without boardsim.
#   ov9k_add_fuzzer(NAME n_fuzz SOURCES s... [LIBS l...] [SEEDS folder...])
#       A libFuzzer target (fuzz preset only), part of the `fuzzers` target; scripts/test runs each briefly,
#       starting from the inputs in the SEEDS folders (listed in bin/n_fuzz.seeds, one a line).

option(OV9K_TESTS "Build the tests" ON)
option(OV9K_BENCH "Build the benchmarks (native only)" OFF)
option(OV9K_RUN_TESTS "Register the tests with ctest (off where the programs cannot run)" ON)

if(OV9K_TESTS)
    if(CMAKE_CROSSCOMPILING)
        # Debian ships GoogleTest as source; build it with the cross compiler.
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    else()
        find_package(GTest REQUIRED)
    endif()
    # What every test shares: platform/tests/support/include (their temporary folders).
    add_library(ov9k_test_support INTERFACE)
    target_include_directories(ov9k_test_support INTERFACE ${CMAKE_SOURCE_DIR}/platform/tests/support/include)
    # What a test that sends console control events adds to its sources (ov9ktest/console.h).
    set(OV9K_TEST_CONSOLE_SOURCES "")
    if(WIN32)
        set(OV9K_TEST_CONSOLE_SOURCES ${CMAKE_SOURCE_DIR}/platform/tests/support/src/console.cpp)
    endif()
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
    # Wine runs the Windows tests in a prefix private to this build folder.
    set(OV9K_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    # What ctest runs a test program with; the programs a test starts take wine-run.
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-test.in ${CMAKE_BINARY_DIR}/wine-test @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    set(OV9K_WINE_TEST ${CMAKE_BINARY_DIR}/wine-test)
endif()

# What a test uses to start one of our programs: the emulator (if any) followed by the program.
function(ov9k_program_command out target)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(${out} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> PARENT_SCOPE)
    else()
        set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
    endif()
endfunction()

# The stand-in's runner for a test or benchmark; boardsim may be configured after the caller's module.
function(ov9k_use_ov9ksim target)
    target_link_libraries(${target} PRIVATE ov9k::simrunner)
    add_dependencies(${target} ov9ksim)
    # May link boardsim's targets without its module naming boardsim (cmake/Ov9kModules.cmake).
    set_property(TARGET ${target} PROPERTY OV9K_OV9KSIM ON)
endfunction()

function(ov9k_add_test)
    if(NOT OV9K_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "NO_MAIN;OV9KSIM" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if(T_OV9KSIM AND NOT "boardsim" IN_LIST OV9K_MODULES)
        if(OV9K_RUN_TESTS)
            add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -E echo "${T_NAME} needs ov9ksim: boardsim is not built")
            set_tests_properties(${T_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "needs ov9ksim")
        endif()
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    ov9k_target_defaults(${T_NAME})
    if(T_OV9KSIM)
        ov9k_use_ov9ksim(${T_NAME})
    endif()
    if(T_NO_MAIN)
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
    else()
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
    endif()
    target_link_libraries(${T_NAME} PRIVATE ov9k_test_support)
    if(NOT OV9K_RUN_TESTS)
        return()
    endif()
    if(OV9K_WINE_TEST)
        add_test(NAME ${T_NAME} COMMAND ${OV9K_WINE_TEST} $<TARGET_FILE:${T_NAME}>)
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # The top CMakeLists.txt's fixture checks that no test leaves a file in the build folder.
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                              FIXTURES_REQUIRED build_folder)
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_ENV)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
endfunction()

function(ov9k_add_bench)
    if(NOT OV9K_BENCH OR CMAKE_CROSSCOMPILING)
        return()
    endif()
    cmake_parse_arguments(B "OV9KSIM" "NAME" "SOURCES;LIBS" ${ARGN})
    if(B_OV9KSIM AND NOT "boardsim" IN_LIST OV9K_MODULES)
        return()
    endif()
    find_package(benchmark REQUIRED)
    add_executable(${B_NAME} ${B_SOURCES})
    ov9k_target_defaults(${B_NAME})
    if(B_OV9KSIM)
        ov9k_use_ov9ksim(${B_NAME})
    endif()
    target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
    if(TARGET ov9k_test_support)
        target_link_libraries(${B_NAME} PRIVATE ov9k_test_support)
    endif()
endfunction()

if(OV9K_FUZZ)
    add_custom_target(fuzzers)
endif()

function(ov9k_add_fuzzer)
    if(NOT OV9K_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;SEEDS" ${ARGN})
    add_executable(${F_NAME} ${F_SOURCES})
    ov9k_target_defaults(${F_NAME})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    add_dependencies(fuzzers ${F_NAME})
    if(F_SEEDS)
        list(JOIN F_SEEDS "\n" seeds)
        file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${F_NAME}.seeds "${seeds}\n")
    else()
        file(REMOVE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${F_NAME}.seeds)
    endif()
endfunction()
