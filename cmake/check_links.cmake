# Who links what, read from the built files: each deliverable's dynamic dependencies among our own libraries
# (the system layer's library may be linked by all), the libraries' file names, and that neither QmLib nor
# TOLV exports a class that is built into its users instead.
#
#   cmake -DOBJDUMP=<objdump> -DWINDOWS=<bool> -DFILES=<name>=<path>;... -P check_links.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/read_pe_exports.cmake)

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

# The 8-bit forms and the tracer's 8-bit device open; the wide forms that must stay exported.
set(built_in_only "6TFileA|9TBitFileA|13CMemoryBlockA|10CAsyncFile8dwCreateEPKc")
set(qmlib_exports "10CAsyncFile8dwCreateEPKwj" "5TFile8dwCreateEPKw" "8TBitFile8dwCreateEPKw"
                  "16CCriticalSection5EnterEv" "7CLogger11PrintStringEPKcz")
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

function(read_objdump out flag path)
    execute_process(COMMAND ${OBJDUMP} ${flag} ${path} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} ${flag} ${path} failed: ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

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
    read_objdump(headers -p "${file_${name}}")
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

# Exported names: the export table of a DLL, the defined dynamic symbols of a shared object.
function(read_exports out path)
    if(WINDOWS)
        read_objdump(text -p "${path}")
        read_pe_exports(names "${text}")
    else()
        read_objdump(text -T "${path}")
        string(REGEX MATCHALL "[^\n]+" lines "${text}")
        set(names "")
        foreach(line IN LISTS lines)
            if(line MATCHES "\\*UND\\*" OR NOT line MATCHES "^[0-9a-f]+ ")
                continue()
            endif()
            list(APPEND names "${line}")
        endforeach()
        list(TRANSFORM names REPLACE ".* " "")
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(DEFINED file_QmLib)
    read_exports(exports "${file_QmLib}")
    foreach(symbol IN LISTS exports)
        if(symbol MATCHES "${built_in_only}")
            fail("QmLib exports ${symbol}, an 8-bit form that its users build in")
        endif()
    endforeach()
    foreach(want IN LISTS qmlib_exports)
        set(found ${exports})
        list(FILTER found INCLUDE REGEX "${want}$")
        if(NOT found)
            fail("QmLib does not export the member mangled as ...${want}")
        endif()
    endforeach()
endif()

if(DEFINED file_TOLV)
    read_exports(exports "${file_TOLV}")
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
