# Configures the project with one OV9K_ONLY list after another and checks each build against the module table
# and against the full build: every list configures; the modules it names are built with every test the full
# build has of them (built, or reported skipped); each built module's needs are built; and nothing is built
# that no named module uses or needs (a test's need of the stand-in pulls no boardsim in). One case is also
# built. A small project of made-up modules then checks that a module using one it does not name stops the
# configure.
#
#   cmake -DSOURCE=<dir> -DFULL=<ov9k_modules.txt> -DGENERATOR=<gen> -DCXX=<c++> -DCC=<cc>
#         [-DTOOLCHAIN=<file>] -DCASES=<only>;... [-DBUILD=<only>:<targets>] [-DCAPTURE_PRESET=ON]
#         -P check_modules.cmake
#
# FULL: the full build's listing of each module (cmake/Ov9kModules.cmake). In a case, <only> is
# comma-separated and may hold empty entries: "tracer,". CAPTURE_PRESET: also configure the capture preset and
# check that it finds none of the packages the main job does without. The trees are made in a folder of the
# check's own under the temporary folder, removed when every check passed and kept, and named, when one failed.
cmake_minimum_required(VERSION 3.25)

set(failures "")
if(NOT "$ENV{TMPDIR}" STREQUAL "")
    set(tmp "$ENV{TMPDIR}")
else()
    set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(WORK ${tmp}/ov9k-module-selection-${suffix})
while(EXISTS ${WORK})
    string(RANDOM LENGTH 12 suffix)
    set(WORK ${tmp}/ov9k-module-selection-${suffix})
endwhile()
file(MAKE_DIRECTORY ${WORK})
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC})
if(TOOLCHAIN)
    list(APPEND common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

# Reads a build's ov9k_modules.txt into <prefix>_modules (those it holds), <prefix>_needs_<m>,
# <prefix>_uses_<m> and <prefix>_tests_<m>.
macro(read_listing prefix file)
    file(STRINGS ${file} lines)
    set(${prefix}_modules "")
    foreach(line IN LISTS lines)
        string(REPLACE "|" ";" fields "${line}")
        list(GET fields 0 m)
        list(GET fields 1 built)
        foreach(field needs uses tests)
            if(field STREQUAL needs)
                list(GET fields 2 value)
            elseif(field STREQUAL uses)
                list(GET fields 3 value)
            else()
                list(GET fields 4 value)
            endif()
            string(REPLACE "," ";" ${prefix}_${field}_${m} "${value}")
        endforeach()
        if(built)
            list(APPEND ${prefix}_modules ${m})
        endif()
    endforeach()
endmacro()

# Configures into WORK/<name> with OV9K_ONLY set to `only` (a list; none if empty); sets `ok` to whether it
# configured.
function(configure name only)
    set(dir ${WORK}/${name})
    file(REMOVE_RECURSE ${dir})
    set(cmd ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} ${common} ${ARGN})
    # A list in one argument: quoted, its semicolons stay.
    set(only_arg "")
    if(only)
        set(only_arg "-DOV9K_ONLY=${only}")
    endif()
    execute_process(COMMAND ${cmd} "${only_arg}" WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE out
                    ERROR_VARIABLE err RESULT_VARIABLE rc)
    set(ok ON PARENT_SCOPE)
    if(NOT rc EQUAL 0)
        set(ok OFF PARENT_SCOPE)
        string(APPEND failures "  ${name}: configure failed:\n${out}${err}\n")
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

# Checks the build in WORK/<name>, made for the list `only`; `tests`: whether it was configured with tests.
function(check_build name only tests)
    read_listing(got ${WORK}/${name}/ov9k_modules.txt)
    set(named ${only})
    list(FILTER named EXCLUDE REGEX "^$")
    set(wanted ${named})
    foreach(m IN LISTS named)
        if(NOT m IN_LIST full_modules)
            continue()
        endif()
        if(NOT m IN_LIST got_modules)
            string(APPEND failures "  OV9K_ONLY=${only}: ${m} is not built\n")
            continue()
        endif()
        list(APPEND wanted ${got_uses_${m}})
        if(NOT tests)
            continue()
        endif()
        foreach(test IN LISTS full_tests_${m})
            if(NOT test IN_LIST got_tests_${m})
                string(APPEND failures "  OV9K_ONLY=${only}: ${m}'s ${test} is neither built nor reported skipped\n")
            endif()
        endforeach()
    endforeach()
    foreach(m IN LISTS got_modules)
        list(APPEND wanted ${got_needs_${m}})
        foreach(need IN LISTS got_needs_${m})
            if(NOT need IN_LIST got_modules)
                string(APPEND failures "  OV9K_ONLY=${only}: ${m} is built without ${need}, which it needs\n")
            endif()
        endforeach()
    endforeach()
    foreach(m IN LISTS got_modules)
        if(NOT m IN_LIST wanted)
            string(APPEND failures "  OV9K_ONLY=${only}: ${m} is built, which nothing named uses or needs\n")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
    message(STATUS "OV9K_ONLY=${only}: ${got_modules}")
endfunction()

read_listing(full ${FULL})
foreach(case IN LISTS CASES)
    string(REPLACE "," ";" only "${case}")
    string(MAKE_C_IDENTIFIER "only_${case}" name)
    configure(${name} "${only}" -DOV9K_TESTS=ON)
    if(ok)
        check_build(${name} "${only}" ON)
    endif()
endforeach()

if(BUILD)
    string(REGEX REPLACE ":.*" "" only "${BUILD}")
    string(REGEX REPLACE "^[^:]*:" "" targets "${BUILD}")
    string(REPLACE "," ";" only "${only}")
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
        file(STRINGS ${WORK}/capture_preset/CMakeCache.txt only REGEX "^OV9K_ONLY:")
        string(REGEX REPLACE "^[^=]*=" "" only "${only}")
        check_build(capture_preset "${only}" OFF)
        if(found)
            string(APPEND failures "  the capture preset looked for packages it does not need: ${found}\n")
        endif()
    endif()
endif()

# Made-up modules a, boardsim and b, in that order; b uses a or boardsim in one way per case.
#   <case name>|<b's needs>|<b's uses>|<what b's folder does>|<expected: ok or the fault reported>
set(needs_cases
    "b links a, named|a||target_link_libraries(b INTERFACE a)|ok"
    "b links a, unnamed|||target_link_libraries(b INTERFACE a)|b: b links a (a)"
    "b links a's alias, unnamed|||target_link_libraries(b INTERFACE ov9k::a)|b: b links a (a)"
    "b links a as a static library's private link, unnamed|||target_link_libraries(b INTERFACE \$<LINK_ONLY:a>)|b: b links a (a)"
    "b includes a's folder, unnamed|||target_include_directories(b INTERFACE \${CMAKE_SOURCE_DIR}/a/include)|b: b includes"
    "b links a where built, used||a|target_link_libraries(b INTERFACE a)|ok"
    "b's stand-in test links boardsim, unnamed|||target_link_libraries(b INTERFACE sim)\nset_property(TARGET b PROPERTY OV9K_OV9KSIM ON)|ok"
    "b links boardsim, unnamed|||target_link_libraries(b INTERFACE sim)|b: b links sim (boardsim)"
    "b is built after a, unnamed|||add_dependencies(b a)|b: b is built after a (a)")
set(fixture ${WORK}/needs_fixture)
foreach(case IN LISTS needs_cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 title)
    list(GET fields 1 needs)
    list(GET fields 2 uses)
    list(GET fields 3 body)
    list(GET fields 4 expected)
    file(REMOVE_RECURSE ${fixture})
    file(WRITE ${fixture}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)\nproject(fixture LANGUAGES NONE)\n"
         "list(APPEND CMAKE_MODULE_PATH ${SOURCE}/cmake)\nset(OV9K_ALL_MODULES a boardsim b)\n"
         "set(OV9K_NEEDS_b ${needs})\nset(OV9K_USES_b ${uses})\ninclude(Ov9kModules)\nov9k_select_modules(\"\")\n"
         "foreach(m IN LISTS OV9K_MODULES)\n    add_subdirectory(\${m})\nendforeach()\nov9k_check_module_needs()\n")
    file(WRITE ${fixture}/a/CMakeLists.txt "add_library(a INTERFACE)\nadd_library(ov9k::a ALIAS a)\n"
         "target_include_directories(a INTERFACE \${CMAKE_CURRENT_SOURCE_DIR}/include)\n")
    file(WRITE ${fixture}/boardsim/CMakeLists.txt "add_library(sim INTERFACE)\n")
    file(WRITE ${fixture}/b/CMakeLists.txt "add_library(b INTERFACE)\n${body}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${fixture}/build -G ${GENERATOR}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REGEX REPLACE "[ \n]+" " " said "${err}")
    if(expected STREQUAL "ok")
        if(NOT rc EQUAL 0)
            string(APPEND failures "  ${title}: the configure stopped:\n${out}${err}\n")
        endif()
    elseif(rc EQUAL 0)
        string(APPEND failures "  ${title}: the configure went on\n")
    else()
        string(FIND "${said}" "${expected}" at)
        if(at LESS 0)
            string(APPEND failures "  ${title}: the configure stopped without '${expected}':\n${err}\n")
        endif()
    endif()
    message(STATUS "module needs: ${title}: ${rc}")
endforeach()

if(failures)
    message(FATAL_ERROR "Module selection (its trees are kept in ${WORK}):\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
