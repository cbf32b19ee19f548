# Who links what, read from the built files: each deliverable's dynamic dependencies among our own libraries
# (the system layer's library may be linked by all), the libraries' file names, what QmLib exports (exactly
# the list QMLIB_EXPORTS) and that TOLV exports no class that is built into its users instead.
#
#   cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DWINDOWS=<bool> -DFILES=<name>=<path>;...
#         -DQMLIB_EXPORTS=<list> [-DSTAMP=<file>] -P check_links.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/exports.cmake)

# deliverable -> the libraries of ours it links
set(expected_links
    "QmLib="
    "ov9kDrvLogger=QmLib"
    "ov9kTracer="
    "VesmonConfig="
    "VC="
    "ov9kVesmon=VC"
    "TOLV="
    "PgxViewer=TOLV"
    "QmWindow=")
set(libraries QmLib VesmonConfig VC TOLV QmWindow)

set(utility_classes "TFile|TBitFile|TBitsPool|CMemoryBlock|CAsyncFile|CEvent|CThread|CCriticalSection|CLogger")

set(failures "")
macro(fail text)
    string(APPEND failures "  ${text}\n")
endmacro()

foreach(entry IN LISTS FILES)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
    set(file_${name} "${path}")
endforeach()

# The file names the loader looks for: QmLib.dll on Windows (no "lib"), libQmLib.so on Linux.
foreach(lib IN LISTS libraries)
    if(DEFINED file_${lib})
        get_filename_component(base "${file_${lib}}" NAME)
        if(WINDOWS)
            set(want "${lib}.dll")
        else()
            set(want "lib${lib}.so")
        endif()
        if(NOT base STREQUAL want)
            fail("${lib} is built as ${base}, not ${want}")
        endif()
        set(soname_${lib} "${base}")
    endif()
endforeach()

foreach(rule IN LISTS expected_links)
    string(REGEX REPLACE "=.*" "" name "${rule}")
    string(REGEX REPLACE "^[^=]*=" "" want "${rule}")
    if(NOT DEFINED file_${name})
        continue()
    endif()
    run_objdump(headers ${OBJDUMP} -p "${file_${name}}")
    string(REGEX MATCHALL "(NEEDED +|DLL Name: )[^\n]+" needed "${headers}")
    if(NOT needed)
        fail("${name}: no dynamic dependencies found in ${file_${name}}")
    endif()
    set(linked "")
    foreach(line IN LISTS needed)
        string(REGEX REPLACE "^(NEEDED +|DLL Name: )" "" dep "${line}")
        string(STRIP "${dep}" dep)
        foreach(lib IN LISTS libraries)
            if(DEFINED soname_${lib} AND dep STREQUAL soname_${lib})
                list(APPEND linked ${lib})
            endif()
        endforeach()
    endforeach()
    list(SORT linked)
    string(REPLACE ";" "," linked "${linked}")
    if(NOT linked STREQUAL want)
        fail("${name} links [${linked}] of our libraries; it should link [${want}]")
    endif()
endforeach()

if(DEFINED file_QmLib)
    set(differences "")
    compare_exports(differences QmLib "${file_QmLib}" "${QMLIB_EXPORTS}" ${OBJDUMP} ${CXXFILT})
    foreach(text IN LISTS differences)
        fail("${text}")
    endforeach()
endif()

if(DEFINED file_TOLV)
    read_exports(exports build ${OBJDUMP} "${file_TOLV}")
    foreach(symbol IN LISTS exports)
        if(symbol MATCHES "${utility_classes}")
            fail("TOLV exports ${symbol} of the utility classes it builds in")
        endif()
    endforeach()
    foreach(want dwTOLVBmpToFax dwTOLVFaxToBmp dwTOLVStolenFaxToBmp)
        if(NOT want IN_LIST exports)
            fail("TOLV does not export ${want}")
        endif()
    endforeach()
endif()

if(failures)
    message(FATAL_ERROR "Deliverables link or export the wrong things:\n${failures}")
endif()
message(STATUS "Links and exports as expected")
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
endif()
