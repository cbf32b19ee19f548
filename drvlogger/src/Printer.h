// The driver logger's line for one monitor message: date, time, kind, handle, dump or text, decoded words.
#pragma once

#include <cstddef>
#include <cstdint>

class CLogger;

namespace drvlogger {

constexpr std::size_t COLUMN_CHARS = 4096;

// Six text columns, used by the print thread only.
struct OutputColumns {
    wchar_t column[6][COLUMN_CHARS];
};

// Columns 1 and 2: the message's time stamp in local time, in the user's short date and time formats.
void FormatTimeColumns(OutputColumns& c, std::uint64_t fileTime);
// Column 5 of commands and receipts: "> " and "%08X " for every whole 32-bit word of the body; the words
// that no longer fit the column are left out.
void FormatHexDump(OutputColumns& c, const unsigned char* message, std::uint32_t size);
// Fills the columns of one message and prints its line through the logger; kinds other than commands,
// receipts and texts print nothing.
void PrintMessage(CLogger& log, OutputColumns& c, const unsigned char* message, std::uint32_t size);

// The current local date and time in the user's formats (at most 15 characters each).
void FormatNow(wchar_t* date, std::size_t dateSize, wchar_t* time, std::size_t timeSize);

} // namespace drvlogger
