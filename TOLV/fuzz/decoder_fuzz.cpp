// Any fax file: the decoder reads nothing past it and every page it finds is a whole framed page. The
// bytes are decoded in memory, with the pages checked instead of written (the file entry is the tests'),
// by one decoder for all inputs, so that its page buffers are not new memory each time.
#include "FaxDecoder.h"

#include <cstring>

namespace {
struct Check : tolv::TPageSink {
    std::uint32_t pages = 0;
    std::uint32_t dwPutPage(const tolv::TFaxPage& page, std::uint32_t number,
                            std::uint32_t sizeClass) override {
        if (number != ++pages || sizeClass > 2 || page.dwGetWidth() != tolv::kPageWidth ||
            page.dwGetHeight() != tolv::kPageHeight) {
            __builtin_trap();
        }
        return 0;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x1FFFFFFF) {
        return 0;
    }
    static TFaxParams params;
    static tolv::TFaxDecoder* decoder = new tolv::TFaxDecoder(&params);
    std::memset(&params, 0, sizeof params);
    Check check;
    const std::uint32_t status = decoder->dwDecodeBytes(data, static_cast<std::uint32_t>(size), &check);
    if (status != 0 || params.dwPageCount > tolv::kMaxPages || params.dwPageCount != check.pages) {
        __builtin_trap();
    }
    return 0;
}
