// Fuzzing helper: the input as a file in a private folder of this process.
#pragma once

#include "platform/process.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolv_fuzz {

inline const std::string& folder() {
    static const std::string path = [] {
        char buf[512] = "";
        plat::create_private_directory_a("tolvfuzz", buf, sizeof buf);
        return std::string(buf);
    }();
    return path;
}

inline std::string write_input(const char* name, const std::uint8_t* data, std::size_t size) {
    std::string path = folder() + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    return path;
}

} // namespace tolv_fuzz
