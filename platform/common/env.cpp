/*
 * Copies an environment variable into the caller's buffer, cut to fit and zero-terminated; with a
 * null or zero-size buffer it only tells whether the variable is set.
 */
#include "platform/core.h"

#include <cstdlib>
#include <cstring>

namespace plat {

bool get_env(const char* name, char* out, std::size_t outSize) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return false;
    }
    if (out != nullptr && outSize > 0) {
        std::size_t n = std::strlen(value);
        if (n >= outSize) {
            n = outSize - 1;
        }
        std::memcpy(out, value, n);
        out[n] = '\0';
    }
    return true;
}

} // namespace plat
