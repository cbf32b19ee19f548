// VesmonConfig: the line-setup script parser.
//
// One source, two shared libraries: the wide build (target VesmonConfig, defines VC_WIDE for its users) takes
// a wide path and gives a wide description; the 8-bit build (target VC, VC.dll / libVC.so) takes an 8-bit
// path in the ANSI code page and gives an 8-bit description. The functions have C++ linkage, so each build's
// exported names carry its character type and a user binds only to the build it was compiled for.
//
// Calling order: vc_parsing_file; on 0 walk the list from the head it stored; then vc_clear_list. On an
// error read vc_get_last_error_description (and vc_get_last_error). The list and the description belong to
// the library. The library state is process-wide and not locked: one thread at a time.
#pragma once

#include "lineconfig/command_word.h"
#include "platform/core.h"

#if defined(VC_BUILD)
#define VC_API OV9K_EXPORT
#else
#define VC_API OV9K_IMPORT
#endif

// The description function has no argument to tell the builds apart in its mangled name, so that name
// carries a tag of the character type instead.
#if defined(VC_WIDE)
using vc_char = wchar_t;
#define VC_TEXT(s) L##s
#define VC_CHAR_TAG __attribute__((abi_tag("wide")))
#else
using vc_char = char;
#define VC_TEXT(s) s
#define VC_CHAR_TAG __attribute__((abi_tag("ansi")))
#endif

// The library's version as it appears in every description.
#define VC_VERSION_TEXT "1.1.1.0"

// Error codes: the index into the library's error table (30 entries). Codes marked "never" are not raised.
inline constexpr int VC_ERR_NO_ERROR = 0;         // never
inline constexpr int VC_ERR_NOT_SET_FUNCTION = 1; // never
inline constexpr int VC_ERR_FILE_NOT_OPEN = 2;
inline constexpr int VC_ERR_SECTION_NO_PAIR = 3;
inline constexpr int VC_ERR_SECTION_UNKNOWN_NAME = 4; // never
inline constexpr int VC_ERR_SECTION_WRONG_FORMAT = 5;
inline constexpr int VC_ERR_SECTION_CLOSE_NONE = 6;
inline constexpr int VC_ERR_SECTION_CLOSE_OTHER = 7;
inline constexpr int VC_ERR_SECTION_CLOSE_LINE = 8;
inline constexpr int VC_ERR_SECTION_ALREADY_OPEN = 9;
inline constexpr int VC_ERR_SECTION_NOT_OPEN = 10;
inline constexpr int VC_ERR_CONFIG_UNKNOWN_VAR = 16;
inline constexpr int VC_ERR_CONFIG_WRONG_FORMAT = 17;
inline constexpr int VC_ERR_CONFIG_DIR_WRONG = 18;
inline constexpr int VC_ERR_CONFIG_DIR_NO_NEED = 19;
inline constexpr int VC_ERR_CONFIG_DIR_NOT_SET = 20;
inline constexpr int VC_ERR_CONFIG_VAR_WRONG = 21;
inline constexpr int VC_ERR_COMMAND_WRONG_LINE = 27;
inline constexpr int VC_ERR_COMMAND_UNKNOWN = 28;
inline constexpr int VC_ERR_COMMAND_WRONG_LINE_NUMBER = 29;
inline constexpr int VC_ERR_COUNT = 30;

// Characters of the description buffer; at most VC_DESCRIPTION_CHARS - 1 are used.
inline constexpr int VC_DESCRIPTION_CHARS = 256;

// Parses the script at `path`, appending its words to the library's list. 0: `*list` receives the list head
// (null when the list is empty). An error code: `*list` is not written, and the words appended before the
// error stay in the list until vc_clear_list.
VC_API int vc_parsing_file(const vc_char* path, vc_list** list);

// Frees every node of the library's list.
VC_API void vc_clear_list();

// The code of the last error; 0 until the first error. A successful parse does not reset it.
VC_API int vc_get_last_error();

// The description of the last error of the latest parse (empty after a successful one). Never null.
VC_API VC_CHAR_TAG const vc_char* vc_get_last_error_description();
