/*
 * Turns a raw monitor message into a log entry by filling six text columns and then printing them.
 * PrintMessage drives the path: it loads the header, has the time stamp formatted, and then, by
 * kind, either converts the body to text or has it dumped as hex words and decoded. The finished
 * columns reach the logger in one call when they are short enough, otherwise in pieces. The
 * columns belong to the caller and keep their old contents, so each path must write or clear
 * whatever it prints.
 */
#include "Printer.h"

#include "drvlogger/Decoder.h"

#include "QmLib/QmLogger.h"
#include "capture/LocalSecond.h"
#include "capture/records.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <cwchar>

namespace drvlogger {

namespace {

constexpr int DATE_TIME_CHARS = 16; // at most 15 characters and the zero

// Indexes into OutputColumns::column, in print order. The loops in PrintMessage run from DATE to
// DUMP, so DECODED has to stay last.
enum Column { DATE, TIME, KIND, HANDLE, DUMP, DECODED };

// Appends an ASCII text, cut at the column's end.
std::size_t append(wchar_t* col, std::size_t at, const char* text) {
    for (; *text != 0 && at + 1 < COLUMN_CHARS; ++text) {
        col[at++] = static_cast<wchar_t>(*text);
    }
    // Written even when nothing was appended, so the caller must pass a position below
    // COLUMN_CHARS.
    col[at] = 0;
    return at;
}

void set(wchar_t* col, const char* text) {
    append(col, 0, text);
}

std::size_t length(const wchar_t* s) {
    return std::wcslen(s);
}

} // namespace

namespace {

// Messages come many to a second: the date and the time texts are made once a second.
struct TimeCache {
    capture::LocalSecond second;
    wchar_t date[DATE_TIME_CHARS] = L"";
    wchar_t time[DATE_TIME_CHARS] = L"";
};

} // namespace

void FormatTimeColumns(OutputColumns& c, std::uint64_t fileTime) {
    // One cache per thread, so the lambda can fill it without a lock.
    thread_local TimeCache cache;
    const std::uint32_t milliseconds = cache.second.milliseconds(fileTime, [](const plat::SystemTime& t) {
        if (plat::get_date_format(&t, cache.date, DATE_TIME_CHARS) == 0) {
            cache.date[0] = 0;
        }
        if (plat::get_time_format(&t, cache.time, DATE_TIME_CHARS) == 0) {
            cache.time[0] = 0;
        }
    });
    // Copies the whole array, terminating zero included.
    std::wmemcpy(c.column[DATE], cache.date, DATE_TIME_CHARS);
    std::size_t n = 0;
    for (; cache.time[n] != 0; ++n) {
        c.column[TIME][n] = cache.time[n];
    }
    char ms[8];
    ms[0] = '.';
    // Leading zeros are kept: 7 milliseconds give ".007".
    ms[1] = static_cast<char>('0' + milliseconds / 100 % 10);
    ms[2] = static_cast<char>('0' + milliseconds / 10 % 10);
    ms[3] = static_cast<char>('0' + milliseconds % 10);
    ms[4] = 0;
    append(c.column[TIME], n, ms);
}

void FormatHexDump(OutputColumns& c, const unsigned char* message, std::uint32_t size) {
    static const char digits[] = "0123456789ABCDEF";
    wchar_t* col = c.column[DUMP];
    std::size_t at = append(col, 0, "> ");
    // The comparison keeps the unsigned subtraction from wrapping on a message without a body. The
    // division drops a trailing partial word: 10 body bytes give 2 words.
    const std::uint32_t words =
        size > ov9k::LOG_MESSAGE_HEADER_SIZE ? (size - ov9k::LOG_MESSAGE_HEADER_SIZE) / 4 : 0;
    // A word takes 8 digits and a blank, and one place must remain for the zero. Starting after ">
    // ", 454 words fit, ending at index 4088.
    for (std::uint32_t i = 0; i < words && at + 9 < COLUMN_CHARS; ++i) {
        const std::uint32_t w = ov9k::load_u32(message + ov9k::LOG_MESSAGE_HEADER_SIZE + 4 * i);
        for (int shift = 28; shift >= 0; shift -= 4) {
            col[at++] = static_cast<wchar_t>(digits[(w >> shift) & 0xF]);
        }
        col[at++] = L' ';
    }
    col[at] = 0;
}

void PrintMessage(CLogger& log, OutputColumns& c, const unsigned char* message, std::uint32_t size) {
    const auto header = ov9k::load_record<ov9k::LogMessageHeader>(message, size);
    // Texts never reach the decoder, so without this they would print the decoded words of an
    // earlier message.
    c.column[DECODED][0] = 0;
    FormatTimeColumns(c, header.timeStamp.value());
    switch (header.kind) {
    case ov9k::LOG_KIND_CMD:
        set(c.column[KIND], "Cmd");
        break;
    case ov9k::LOG_KIND_MSG:
        set(c.column[KIND], "Msg");
        break;
    case ov9k::LOG_KIND_TXT:
        set(c.column[KIND], "Txt");
        break;
    default:
        return;
    }
    if (header.kind == ov9k::LOG_KIND_TXT) {
        c.column[HANDLE][0] = 0;
        c.column[DUMP][0] = 0;
        if (size > ov9k::LOG_MESSAGE_HEADER_SIZE) {
            // The text ends at its NUL or at the message's end, whichever comes first.
            const char* text = reinterpret_cast<const char*>(message + ov9k::LOG_MESSAGE_HEADER_SIZE);
            std::size_t n = ov9k::bounded_text_length(text, size - ov9k::LOG_MESSAGE_HEADER_SIZE);
            if (n > COLUMN_CHARS - 1) {
                n = COLUMN_CHARS - 1;
            }
            int w = n == 0 ? 0
                           : plat::multibyte_to_wide(plat::CP_OEMCP, text, static_cast<int>(n),
                                                     c.column[DUMP], static_cast<int>(COLUMN_CHARS - 1));
            // The length passed in excludes any NUL, so the zero is set here. A conversion result
            // of 0 or less leaves an empty column.
            c.column[DUMP][w > 0 ? w : 0] = 0;
        }
    } else {
        char handle[24];
        std::snprintf(handle, sizeof handle, "H=%d", static_cast<int>(header.boardHandle));
        set(c.column[HANDLE], handle);
        FormatHexDump(c, message, size);
        DecodeBoardMessage(message, size, c.column[DECODED], COLUMN_CHARS);
    }

    // Columns 1 to 5 each followed by one blank, then the decoded text line by line, then the line end. As
    // long as nothing has to be cut, the pieces go out as one text: one write and one flush per line.
    std::size_t total = 0;
    for (int i = DATE; i <= DUMP; ++i) {
        total += length(c.column[i]) + 1;
    }
    const std::size_t decoded = length(c.column[DECODED]);
    const bool oneLine = std::wcschr(c.column[DECODED], L'\n') == nullptr;
    // The added 1 is the line end: a total of 60 with 962 decoded characters still goes out whole,
    // with 963 it is split.
    if (oneLine && total + decoded + 1 <= 1023) {
        log.PrintString(L"%s %s %s %s %s %s\n", c.column[DATE], c.column[TIME], c.column[KIND],
                        c.column[HANDLE], c.column[DUMP], c.column[DECODED]);
        return;
    }
    if (total <= 1023) {
        log.PrintString(L"%s %s %s %s %s ", c.column[DATE], c.column[TIME], c.column[KIND], c.column[HANDLE],
                        c.column[DUMP]);
    } else {
        for (int i = DATE; i <= DUMP; ++i) {
            log.PrintString(L"%-s ", c.column[i]);
        }
    }
    log.PrintTextBuffer(c.column[DECODED]);
    log.PrintString(L"\n");
}

// Reads the clock once, so both texts describe the same moment. Either one becomes empty if its
// formatting fails, which needs room for at least one character in each buffer.
void FormatNow(wchar_t* date, std::size_t dateSize, wchar_t* time, std::size_t timeSize) {
    plat::SystemTime now{};
    plat::get_local_time(&now);
    if (plat::get_date_format(&now, date, static_cast<int>(dateSize)) == 0) {
        date[0] = 0;
    }
    if (plat::get_time_format(&now, time, static_cast<int>(timeSize)) == 0) {
        time[0] = 0;
    }
}

} // namespace drvlogger
