# Looks every name of a list up among the exports of a DLL.
#   cmake -DDLL=QmWindow.dll -DOBJDUMP=<target objdump> -DCXXFILT=c++filt -DNAMES=exports.txt [-DSTAMP=file]
#         -P check_exports.cmake
# A name is "Class::member" or a free function's name, as c++filt writes it without the parameters.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/read_pe_exports.cmake)
foreach(var DLL OBJDUMP CXXFILT NAMES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exports: ${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()

# i686 names of stdcall functions end in @ and the size of their arguments, which c++filt does not take.
read_pe_exports(names "${dump}")
set(mangled "")
foreach(name IN LISTS names)
    string(REGEX REPLACE "@[0-9]+$" "" name "${name}")
    string(APPEND mangled "${name}\n")
endforeach()
if(mangled STREQUAL "")
    message(FATAL_ERROR "${DLL} exports nothing that ${OBJDUMP} lists")
endif()

get_filename_component(dll_name ${DLL} NAME)
set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${dll_name}.exports)
file(WRITE ${list_file} "${mangled}")
execute_process(COMMAND ${CXXFILT} INPUT_FILE ${list_file} OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed (${rc})")
endif()

# "Class::member(parameters) const" becomes "Class::member".
string(REGEX REPLACE "\\([^\n]*" "" demangled "${demangled}")
string(REPLACE "\n" ";" exported "${demangled}")

file(STRINGS ${NAMES} wanted REGEX "^[^#]")
set(missing "")
foreach(name IN LISTS wanted)
    string(STRIP "${name}" name)
    if(NOT name IN_LIST exported)
        list(APPEND missing ${name})
    endif()
endforeach()
list(LENGTH wanted count)
if(missing)
    list(LENGTH missing n)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "${dll_name} lacks ${n} of the ${count} exports:\n  ${text}")
endif()
message(STATUS "${dll_name} exports all ${count} names of ${NAMES}")
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
endif()
