/*
 * Gives the codec a C interface: a null block is answered with INVALID_PARAMETER before an encoder
 * or decoder is built for the call, the status returned is theirs, and both decoding names run one
 * path.
 */
#include "TOLV/TOLV.h"

#include "FaxDecoder.h"
#include "FaxEncoder.h"

#include <memory>

extern "C" {

TOLV_API std::uint32_t dwTOLVBmpToFax(TFaxParams* params) {
    if (params == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    // The encoder carries a 64 KiB bit buffer: one per call, on the heap.
    auto encoder = std::make_unique<tolv::TFaxEncoder>(params);
    return encoder->dwEncodePage();
}

TOLV_API std::uint32_t dwTOLVFaxToBmp(TFaxParams* params) {
    if (params == nullptr) {
        return plat::err::INVALID_PARAMETER;
    }
    tolv::TFaxDecoder decoder(params);
    return decoder.dwDecode();
}

TOLV_API std::uint32_t dwTOLVStolenFaxToBmp(TFaxParams* params) {
    return dwTOLVFaxToBmp(params);
}
}
