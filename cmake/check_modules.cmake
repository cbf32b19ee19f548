# Configures the project with one OV9K_ONLY list after another and checks the modules each build holds: every
# list must configure, closed over what its modules link and over nothing else (a test's need of the stand-in
# pulls no boardsim in). One case is also built.
#
#   cmake -DSOURCE=<dir> -DWORK=<dir> -DGENERATOR=<gen> -DCXX=<c++> -DCC=<cc> [-DTOOLCHAIN=<file>]
#         -DCASES=<only>:<modules>;... [-DBUILD=<only>:<targets>] [-DCAPTURE_PRESET=ON] -P check_modules.cmake
#
# In a case, <only> and <modules> are comma-separated: "tracer:platform,QmLib,capture,tracer".
# CAPTURE_PRESET: also configure the capture preset and check that it finds none of the packages the main job
# does without.
cmake_minimum_required(VERSION 3.25)

set(failures "")
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC})
if(TOOLCHAIN)
    list(APPEND common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

# Configures into WORK/<name> with OV9K_ONLY set to the comma-separated `only` (none if empty); sets `modules`
# to the modules the build reported, `ok` to whether it configured.
function(configure name only)
    set(dir ${WORK}/${name})
    file(REMOVE_RECURSE ${dir})
    set(cmd ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} ${common} ${ARGN})
    if(only)
        string(REPLACE "," ";" only "${only}")
        execute_process(COMMAND ${cmd} "-DOV9K_ONLY=${only}" WORKING_DIRECTORY ${SOURCE}
                        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    else()
        execute_process(COMMAND ${cmd} WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE out ERROR_VARIABLE err
                        RESULT_VARIABLE rc)
    endif()
    set(modules "" PARENT_SCOPE)
    if(NOT rc EQUAL 0)
        set(ok OFF PARENT_SCOPE)
        string(APPEND failures "  ${name}: configure failed:\n${out}${err}\n")
        set(failures "${failures}" PARENT_SCOPE)
        return()
    endif()
    set(ok ON PARENT_SCOPE)
    if(out MATCHES "-- Modules: ([^\n]*)")
        set(modules "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
endfunction()

foreach(case IN LISTS CASES)
    string(REGEX REPLACE ":.*" "" only "${case}")
    string(REGEX REPLACE "^[^:]*:" "" expected "${case}")
    string(REPLACE "," ";" expected "${expected}")
    string(MAKE_C_IDENTIFIER "${only}" name)
    configure(${name} "${only}" -DOV9K_TESTS=ON)
    if(ok AND NOT modules STREQUAL expected)
        string(APPEND failures "  OV9K_ONLY=${only}: modules ${modules}, expected ${expected}\n")
    endif()
    message(STATUS "OV9K_ONLY=${only}: ${modules}")
endforeach()

if(BUILD)
    string(REGEX REPLACE ":.*" "" only "${BUILD}")
    string(REGEX REPLACE "^[^:]*:" "" targets "${BUILD}")
    string(REPLACE "," ";" targets "${targets}")
    string(MAKE_C_IDENTIFIER "${only}" name)
    configure(build_${name} "${only}" -DOV9K_TESTS=OFF)
    if(ok)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build_${name} --target ${targets} -j 2
                        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            string(APPEND failures "  OV9K_ONLY=${only}: building ${targets} failed:\n${out}${err}\n")
        endif()
        message(STATUS "OV9K_ONLY=${only}: built ${targets}")
    endif()
endif()

if(CAPTURE_PRESET)
    configure(capture_preset "" --preset capture)
    if(ok)
        file(STRINGS ${WORK}/capture_preset/CMakeCache.txt found REGEX "^(GTest|Qt6|benchmark)_DIR:")
        if(NOT modules STREQUAL "platform;QmLib;capture;lineconfig;boardsim;ov9kVesmon")
            string(APPEND failures "  the capture preset: modules ${modules}\n")
        endif()
        if(found)
            string(APPEND failures "  the capture preset looked for packages it does not need: ${found}\n")
        endif()
        message(STATUS "capture preset: ${modules}")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "Module selection:\n${failures}")
endif()
