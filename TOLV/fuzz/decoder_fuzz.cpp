// Any fax file: the decoder reads nothing past it and writes only bounded page files.
#include "FaxDecoder.h"
#include "fuzz_file.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string fax = tolv_fuzz::write_input("in.dcs", data, size);
    std::string pattern = tolv_fuzz::folder() + "/page.bmp";
    TFaxParams params;
    std::memset(&params, 0, sizeof params);
    std::memcpy(params.szFaxFile, fax.c_str(), std::min(fax.size(), sizeof params.szFaxFile - 1));
    std::memcpy(params.szBmpFile, pattern.c_str(), std::min(pattern.size(), sizeof params.szBmpFile - 1));
    tolv::TFaxDecoder decoder(&params);
    std::uint32_t status = decoder.dwDecode();
    if (status == 0 && params.dwPageCount > tolv::kMaxPages) {
        __builtin_trap();
    }
    return 0;
}
