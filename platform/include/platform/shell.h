// The system layer: what a program without a window of its own asks of the shell: its command line, files
// found by a pattern, an error box, and opening a file with the user's default program for it.
#pragma once

#include "platform/core.h"

namespace plat {

// The process's whole command line as one 8-bit string (ANSI code page), valid for the life of the process
// (GetCommandLineA). On Linux it is rebuilt from the arguments as Windows would hand it over: the program
// path as started, in double quotes; then each further argument after one space, in double quotes when it
// is empty or holds a space or a tab, else as it is. Arguments are converted from UTF-8 to the ANSI code
// page; a character it lacks becomes '?'.
PLAT_API const char* command_line_a();

// Files of one folder whose names match a pattern (FindFirstFileA, FindNextFileA, FindClose). The pattern
// is a path whose last part may hold '*' (any characters) and '?' (any one character), matched without
// regard to ASCII case as on Windows. Names are the bare file names in the ANSI code page.
constexpr std::uint32_t FIND_DIRECTORY = 0x10;   // FILE_ATTRIBUTE_DIRECTORY
constexpr std::uint32_t FIND_NORMAL = 0x80;      // FILE_ATTRIBUTE_NORMAL
constexpr std::uint32_t FIND_NO_MORE_FILES = 18; // ERROR_NO_MORE_FILES
struct FindDataA {
    std::uint32_t attributes; // FIND_DIRECTORY or FIND_NORMAL
    char name[260];
};
static_assert(sizeof(FindDataA) == 264);
// The first match, or INVALID_HANDLE with last_error 2 when nothing matches (3 for a missing folder).
PLAT_API Handle find_first_file_a(const char* pattern, FindDataA* data);
// The next match. Platform boolean; 0 with last_error 18 (FIND_NO_MORE_FILES) after the last one.
PLAT_API int find_next_file_a(Handle find, FindDataA* data);
PLAT_API int find_close(Handle find);

// Message boxes (MessageBoxA without an owner). Linux has no box: the caption, ": " and the text go to
// standard error as one line, and the result is MSGBOX_IDOK.
constexpr std::uint32_t MSGBOX_OK = 0x0;         // MB_OK
constexpr std::uint32_t MSGBOX_ICONERROR = 0x10; // MB_ICONERROR
constexpr int MSGBOX_IDOK = 1;                   // IDOK
PLAT_API int message_box_a(const char* text, const char* caption, std::uint32_t type);

// Opens a file with the program the user's system associates with it, with the default verb, its window
// shown normally, and does not wait for it (ShellExecuteA). Linux: the desktop's opener xdg-open, found on
// PATH and started without a shell. Platform boolean: whether the opener could be started; if not,
// last_error says why (Linux: 2 when there is no xdg-open; Windows: the shell's reason, such as 1155 when
// no program is associated with the file's kind).
PLAT_API int shell_open_a(const char* file);

} // namespace plat
