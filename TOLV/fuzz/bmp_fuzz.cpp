// Any image file: the loader refuses or draws, reading nothing past the file's bytes. The bytes are loaded
// from memory (the file entry is the tests') onto one page object, whose buffer is kept between inputs.
#include "FaxPage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFF) {
        return 0;
    }
    static tolv::TFaxPage* page = new tolv::TFaxPage;
    for (std::uint32_t stretch = 0; stretch < 2; ++stretch) {
        page->Destroy();
        page->dwLoadBmpBytes(tolv::kPageWidth, tolv::kPageHeight, data, static_cast<std::uint32_t>(size),
                             stretch);
    }
    return 0;
}
