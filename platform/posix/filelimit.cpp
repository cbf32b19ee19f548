/*
 * Ignores SIGXFSZ, so an oversized write fails with EFBIG instead.
 */
#include "platform/filelimit.h"

#include <csignal>

namespace plat {

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace plat
