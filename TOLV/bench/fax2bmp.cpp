// The decoding process that tolv_codec_bench times beside netpbm's g3topbm: one fax file to its page
// files through the library's entry, as the page viewer does it.
//
//   tolv_fax2bmp FAX-FILE PAGE-NAME
#include "TOLV/TOLV.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    TFaxParams params;
    std::memset(&params, 0, sizeof params);
    if (argc != 3 || std::strlen(argv[1]) >= sizeof params.szFaxFile ||
        std::strlen(argv[2]) >= sizeof params.szBmpFile) {
        std::fprintf(stderr, "usage: tolv_fax2bmp FAX-FILE PAGE-NAME\n");
        return 2;
    }
    std::strcpy(params.szFaxFile, argv[1]);
    std::strcpy(params.szBmpFile, argv[2]);
    const std::uint32_t status = dwTOLVFaxToBmp(&params);
    if (status != 0 || params.dwPageCount == 0) {
        std::fprintf(stderr, "tolv_fax2bmp: status %u, %u pages\n", status, params.dwPageCount);
        return 1;
    }
    return 0;
}
