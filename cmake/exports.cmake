# What a built library exports, read from the file itself, and its comparison with a list of what it should
# export, signature by signature: a missing member or overload fails, and so does any export beyond the list.
#
# A list holds one export a line as c++filt prints it: "Class::member(parameters)", "vtable for Class", a C
# function's bare name; "#" starts a comment. A line that holds in some builds only begins with the build in
# brackets: [linux], [windows] (both widths), [mingw64], [mingw32].

# The exported names of a DLL, read from the "[Ordinal/Name Pointer] Table" of `objdump -p` output: one
# export a row, a tab, the index in brackets, the name. i686 stdcall names keep their "@N" suffix.
function(read_pe_exports out dump)
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t\\[[^\n]*\n)*" table "${dump}")
    # The brackets go before the text becomes a list (CMake counts brackets).
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" names "${rows}")
    list(TRANSFORM names REPLACE ".* " "")
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(run_objdump out objdump flag path)
    execute_process(COMMAND ${objdump} ${flag} ${path} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${objdump} ${flag} ${path} failed: ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The mangled names a library exports (the export table of a DLL, the defined dynamic symbols of a shared
# object), and the build it was made for: mingw32, mingw64 or linux.
function(read_exports out build_out objdump path)
    run_objdump(dump ${objdump} -p "${path}")
    if(dump MATCHES "file format pei-i386")
        set(build mingw32)
    elseif(dump MATCHES "file format pei-")
        set(build mingw64)
    else()
        set(build linux)
    endif()
    if(build MATCHES "^mingw")
        read_pe_exports(names "${dump}")
        # c++filt does not take the argument size of an i686 stdcall name.
        list(TRANSFORM names REPLACE "@[0-9]+$" "")
    else()
        run_objdump(dump ${objdump} -T "${path}")
        string(REGEX MATCHALL "[^\n]+" lines "${dump}")
        set(names "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^[0-9a-f]+ " AND NOT line MATCHES "\\*UND\\*")
                list(APPEND names "${line}")
            endif()
        endforeach()
        list(TRANSFORM names REPLACE ".* " "")
    endif()
    set(${out} "${names}" PARENT_SCOPE)
    set(${build_out} ${build} PARENT_SCOPE)
endfunction()

# The exports of the library at `path` against the list `list_file`; each difference is appended to the list
# variable `failures`.
function(compare_exports failures name path list_file objdump cxxfilt)
    read_exports(mangled build ${objdump} "${path}")
    if(NOT mangled)
        list(APPEND ${failures} "${name} exports nothing that ${objdump} lists")
        set(${failures} "${${failures}}" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE ";" "\n" text "${mangled}")
    string(MD5 key "${path}")
    set(names_file "${CMAKE_CURRENT_BINARY_DIR}/exports-${key}.txt")
    file(WRITE "${names_file}" "${text}\n")
    execute_process(COMMAND ${cxxfilt} INPUT_FILE "${names_file}" OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
    file(REMOVE "${names_file}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${cxxfilt} failed (${rc})")
    endif()
    string(REGEX MATCHALL "[^\n]+" exported "${demangled}")
    list(REMOVE_DUPLICATES exported) # a constructor's or destructor's variants read alike

    file(STRINGS "${list_file}" lines)
    set(wanted "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        if(line MATCHES "^\\[([a-z0-9]+)\\] +(.*)$")
            set(only "${CMAKE_MATCH_1}")
            set(line "${CMAKE_MATCH_2}")
            if(NOT (only STREQUAL build OR (only STREQUAL "windows" AND build MATCHES "^mingw")))
                continue()
            endif()
        endif()
        list(APPEND wanted "${line}")
    endforeach()

    set(missing ${wanted})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${wanted})
    foreach(entry IN LISTS missing)
        list(APPEND ${failures} "${name} (${build}) does not export ${entry}")
    endforeach()
    foreach(entry IN LISTS extra)
        list(APPEND ${failures} "${name} (${build}) exports ${entry}, which ${list_file} does not name")
    endforeach()
    set(${failures} "${${failures}}" PARENT_SCOPE)
endfunction()
