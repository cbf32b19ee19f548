// The fax page viewer: decodes the fax file named on the command line into page files beside it and opens
// the first page with the user's default program. Errors are shown in a box; nothing else is shown.
#pragma once

#include <cstdint>
#include <string>

namespace pgx {

// The argument after the quoted program path, or nullptr when the line has none (no leading quote, or no
// closing one). Spaces and quotes after the closing quote are skipped.
const char* SkipProgramPath(const char* commandLine);
// Drops trailing spaces, quotes and line breaks (the first character is kept), then leading spaces.
void TrimArgument(std::string& argument);
// Cuts a name at its last '.' when that '.' is in the file name itself, not in a folder name.
void CutExtension(std::string& name);
// Deletes "*-Page-*.bmp" in the current directory; failures are ignored.
void DeleteOldPages();
// Shows "<formatted text> <system text for code>" in an error box and returns when it is closed.
void ReportError(const char* format, std::uint32_t code, ...);

// The program's exit codes.
constexpr int kExitOpened = 0;      // the pages were made and the first was handed to the opener
constexpr int kExitCommandLine = 1; // "Error command line": no fax file named, or a name too long
// "Error call 'dwTOLVFaxToBmp'" or "No page in the fax file": the fax file gave no page
constexpr int kExitNoPages = 2;
constexpr int kExitNotOpened = 3; // "No program could be started to open": the pages were made, none opened

// The whole run for one command line; its exit code.
int RunViewer(const char* commandLine);

} // namespace pgx
