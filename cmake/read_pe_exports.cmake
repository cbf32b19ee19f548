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
