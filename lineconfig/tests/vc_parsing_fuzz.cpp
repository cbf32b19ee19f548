// Any bytes as a line-setup script: a result or an error code, never a fault, and the results stay sane.
#include "lineconfig/vesmonconfig.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

std::string make_path() {
    std::random_device rd;
    return (std::filesystem::temp_directory_path() / ("vc_parsing_fuzz_" + std::to_string(rd()) + ".txt"))
        .string();
}
const std::string g_path = make_path();

// Removes the script when the run ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove(g_path, ec);
    }
} g_cleanup;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    vc_list* head = nullptr;
    int code = vc_parsing_file(g_path.c_str(), &head);
    const char* description = vc_get_last_error_description();
    check(description != nullptr && std::strlen(description) < std::size_t(VC_DESCRIPTION_CHARS));
    if (code == 0) {
        check(description[0] == 0);
        for (const vc_list* n = head; n != nullptr; n = n->next) {
            std::uint8_t kind = vc_word_kind(n->command);
            check(kind == VC_KIND_SET || kind == VC_KIND_CMD);
            if (kind == VC_KIND_CMD) {
                check(vc_word_line(n->command) <= 8 && n->value1 == 0 && n->value2 == 0);
            }
        }
    } else {
        check(code > 0 && code < VC_ERR_COUNT && code == vc_get_last_error());
        check(std::strncmp(description, "VesmonConfig v. 1.1.1.0 Error: ", 31) == 0);
    }
    vc_clear_list();
    return 0;
}
