// The fax codec: one 1-bit BMP image to one page of a DCS fax file, and a DCS fax file to one BMP page
// file per page. Each call is self-contained; the library keeps nothing between calls.
#pragma once

#include "platform/core.h"

#include <cstddef>
#include <cstdint>

#if defined(TOLV_BUILD)
#define TOLV_API OV9K_EXPORT
#else
#define TOLV_API OV9K_IMPORT
#endif

// The caller's parameter block: zeroed, filled and passed by address. Names are 8-bit strings in the ANSI
// code page, terminated within their 260 bytes.
struct TFaxParams {
    char szFaxFile[260]; // encoding: the fax file to create or append to; decoding: the fax file to read
    char szBmpFile[260]; // encoding: the BMP image; decoding: the pattern of the page file names
    union {
        std::uint32_t dwFineMode;  // encoding input: nonzero codes every row, 0 every second row
        std::uint32_t dwPageCount; // decoding output: page files written
    };
    union {
        std::uint32_t dwStretch;   // encoding input: nonzero always scales the image to the page
        std::uint32_t dwPageClass; // decoding output: size class of the page saved last
    };
};
static_assert(sizeof(TFaxParams) == 528);
static_assert(offsetof(TFaxParams, szFaxFile) == 0);
static_assert(offsetof(TFaxParams, szBmpFile) == 260);
static_assert(offsetof(TFaxParams, dwFineMode) == 520);
static_assert(offsetof(TFaxParams, dwPageCount) == 520);
static_assert(offsetof(TFaxParams, dwStretch) == 524);
static_assert(offsetof(TFaxParams, dwPageClass) == 524);

extern "C" {
// Appends one page made from szBmpFile to szFaxFile (created when missing). Status code.
TOLV_API std::uint32_t dwTOLVBmpToFax(TFaxParams* params);
// Decodes every page of szFaxFile into page files named from szBmpFile. Status code.
TOLV_API std::uint32_t dwTOLVFaxToBmp(TFaxParams* params);
// The same function under its second name.
TOLV_API std::uint32_t dwTOLVStolenFaxToBmp(TFaxParams* params);
}
