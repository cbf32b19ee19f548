# Compares the exports of a DLL with a list of full signatures (cmake/exports.cmake tells the list's form).
#   cmake -DDLL=QmWindow.dll -DOBJDUMP=<target objdump> -DCXXFILT=c++filt -DNAMES=exports.txt [-DSTAMP=file]
#         -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
foreach(var DLL OBJDUMP CXXFILT NAMES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exports: ${var} is not set")
    endif()
endforeach()

get_filename_component(dll_name ${DLL} NAME)
set(differences "")
compare_exports(differences ${dll_name} "${DLL}" "${NAMES}" ${OBJDUMP} ${CXXFILT})
if(differences)
    list(LENGTH differences n)
    list(JOIN differences "\n  " text)
    message(FATAL_ERROR "${dll_name} differs from ${NAMES} in ${n} exports:\n  ${text}")
endif()
message(STATUS "${dll_name} exports exactly what ${NAMES} names")
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
endif()
