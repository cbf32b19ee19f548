#include "platform/filelimit.h"

namespace plat {

void ignore_file_size_signal() {}

} // namespace plat
