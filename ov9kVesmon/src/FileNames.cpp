/*
 * Finds a free file name by creating it: CREATE_NEW fails on an existing name, so testing and
 * claiming are one step with no gap between them.
 */
#include "FileNames.h"

#include "platform/core.h"
#include "platform/io.h"

#include <cwchar>

std::uint32_t dwClaimFileName(const std::wstring& stem, const wchar_t* extension, unsigned from,
                              unsigned& counter, std::wstring& name) {
    for (unsigned n = from; n <= MAX_NAME_COUNTER; ++n) {
        name = stem;
        if (n > 1) {
            wchar_t suffix[8];
            std::swprintf(suffix, 8, L"_%04u", n);
            name += suffix;
        }
        name += extension;
        plat::Handle h = plat::create_file(name.c_str(), plat::GENERIC_WRITE, 0, plat::CREATE_NEW,
                                           plat::FILE_ATTRIBUTE_NORMAL);
        if (plat::valid(h)) {
            plat::close_handle(h);
            counter = n;
            return 0;
        }
        const std::uint32_t status = plat::last_error();
        // Only a taken name is worth another counter; any other failure is returned at once, with
        // `counter` left unchanged.
        if (status != plat::err::FILE_EXISTS) {
            return status;
        }
    }
    counter = MAX_NAME_COUNTER;
    return plat::err::FILE_EXISTS;
}
