# A fixture of the test run: tests write only into temporary folders of their own, never into the build folder
# they run in. MODE=before lists the build folder's files; MODE=after lists them again and fails, naming each
# file that appeared since. Left out: ctest's own Testing/ and the Wine harness's folders and lock.
#
#   cmake -DDIR=<build folder> -DLIST=<file> -DMODE=before|after -P check_stray_files.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
list(FILTER files EXCLUDE REGEX "^(Testing|wine-output|wineprefix|wineprefix\\.lock)(/|$)")
list(SORT files)
if(MODE STREQUAL "before")
    list(JOIN files "\n" text)
    file(WRITE ${LIST} "${text}\n")
    return()
endif()
file(STRINGS ${LIST} before)
list(REMOVE_ITEM files ${before})
if(files)
    list(JOIN files "\n  " text)
    message(FATAL_ERROR "The tests left these in ${DIR}:\n  ${text}")
endif()
message(STATUS "The tests left nothing in ${DIR}")
