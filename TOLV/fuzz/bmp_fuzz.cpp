// Any image file: the loader refuses or draws, reading nothing past the file's bytes.
#include "FaxPage.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = tolv_fuzz::write_input("in.bmp", data, size);
    for (std::uint32_t stretch = 0; stretch < 2; ++stretch) {
        tolv::TFaxPage page;
        page.dwLoadBmp(tolv::kPageWidth, tolv::kPageHeight, path.c_str(), stretch);
    }
    return 0;
}
