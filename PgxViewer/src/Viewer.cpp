/*
 * Turns one command line into page files and hands the first page to the desktop. RunViewer drives
 * the steps in order: SkipProgramPath and TrimArgument isolate the fax name, CutExtension derives
 * the picture name, DeleteOldPages clears the current directory, then the codec decodes. Control
 * leaves at the first failing step, after ReportError has shown one box, with the exit code for
 * that step. No state is kept between the helpers; names travel as strings and reach the codec in
 * a TFaxParams block.
 */
#include "Viewer.h"

#include "TOLV/TOLV.h"
#include "platform/errtext.h"
#include "platform/io.h"
#include "platform/shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pgx {

namespace {
constexpr std::size_t kMaxName = sizeof(TFaxParams::szFaxFile) - 1; // 259 characters and the terminator
constexpr char kCommandLineError[] = "Error command line '%s'.";
} // namespace

const char* SkipProgramPath(const char* commandLine) {
    if (commandLine == nullptr || commandLine[0] != '"') {
        return nullptr;
    }
    // The search starts behind the opening quote, or it would find that one again.
    const char* close = std::strchr(commandLine + 1, '"');
    if (close == nullptr) {
        return nullptr;
    }
    const char* p = close + 1;
    while (*p == ' ' || *p == '"') {
        ++p;
    }
    return p;
}

void TrimArgument(std::string& argument) {
    if (argument.empty()) {
        return;
    }
    std::size_t end = argument.size();
    // Stopping at 1 means a lone quote stays as it is, while a lone space is left for the loop
    // below to remove.
    while (end > 1) {
        char c = argument[end - 1];
        if (c != ' ' && c != '"' && c != '\n' && c != '\r') {
            break;
        }
        --end;
    }
    argument.resize(end);
    std::size_t start = 0;
    while (start < argument.size() && argument[start] == ' ') {
        ++start;
    }
    argument.erase(0, start);
}

void CutExtension(std::string& name) {
    std::size_t dot = name.rfind('.');
    std::size_t separator = name.find_last_of("\\/");
    // In "dir.x\in" the dot is at 3 and the separator at 5, so nothing is cut; "a.b.c" becomes
    // "a.b".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
        name.resize(dot);
    }
}

void DeleteOldPages() {
    plat::FindDataA data{};
    // The pattern has no folder part, so each name found can be passed to the delete call as it
    // is.
    plat::Handle find = plat::find_first_file_a("*-Page-*.bmp", &data);
    if (find == plat::INVALID_HANDLE) {
        return;
    }
    do {
        plat::delete_file_a(data.name);
    } while (plat::find_next_file_a(find, &data));
    plat::find_close(find);
}

void ReportError(const char* format, std::uint32_t code, ...) {
    char text[1024];
    va_list args;
    va_start(args, code);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char system[1024];
    if (plat::error_text_a(code, system, static_cast<int>(sizeof system)) <= 0) {
        system[0] = '\0';
    }
    // Room for both texts at full length, the space between them and one terminator.
    char message[sizeof text + 1 + sizeof system];
    std::snprintf(message, sizeof message, "%s %s", text, system);
    plat::message_box_a(message, "Error", plat::MSGBOX_OK | plat::MSGBOX_ICONERROR);
}

int RunViewer(const char* commandLine) {
    const char* found = SkipProgramPath(commandLine);
    std::string argument = found != nullptr ? found : "";
    TrimArgument(argument);
    const char* shown = commandLine != nullptr ? commandLine : "";
    if (argument.empty()) {
        ReportError(kCommandLineError, plat::err::INVALID_PARAMETER, shown);
        return kExitCommandLine;
    }
    // "in.dcs" gives "in.bmp". A name without an extension grows by four: 257 characters become
    // 261, over the limit of 259, though the argument itself would fit.
    std::string bmpName = argument;
    CutExtension(bmpName);
    bmpName += ".bmp";
    // Neither name may be cut short to fit the block.
    if (argument.size() > kMaxName || bmpName.size() > kMaxName) {
        ReportError(kCommandLineError, plat::err::FILENAME_EXCED_RANGE, shown);
        return kExitCommandLine;
    }
    // Runs after the name checks, so a rejected command line deletes nothing, but before decoding,
    // so old pages are gone even when the codec fails.
    DeleteOldPages();

    TFaxParams params;
    std::memset(&params, 0, sizeof params);
    // The length check above guarantees room for the terminator that the + 1 copies.
    std::memcpy(params.szFaxFile, argument.c_str(), argument.size() + 1);
    std::memcpy(params.szBmpFile, bmpName.c_str(), bmpName.size() + 1);
    std::uint32_t status = dwTOLVStolenFaxToBmp(&params);
    if (status != 0) {
        ReportError("Error call 'dwTOLVFaxToBmp'.", status);
        return kExitNoPages;
    }
    // The codec succeeds on a file in which it finds no page; there is then no page file to open.
    if (params.dwPageCount == 0) {
        ReportError("No page in the fax file '%s'.", plat::err::HANDLE_EOF, argument.c_str());
        return kExitNoPages;
    }
    // Rebuilds the name the codec gives its first page: "in.bmp" becomes "in-Page-1.bmp".
    std::string firstPage = params.szBmpFile;
    CutExtension(firstPage);
    firstPage += "-Page-1.bmp";
    if (!plat::shell_open_a(firstPage.c_str())) {
        ReportError("No program could be started to open '%s'.", plat::last_error(), firstPage.c_str());
        return kExitNotOpened;
    }
    return kExitOpened;
}

} // namespace pgx
