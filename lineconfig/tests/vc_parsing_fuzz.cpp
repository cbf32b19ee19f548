// Any bytes as a line-setup script: a result or an error code, never a fault, and the results stay sane.
// Built against each build of the parser (VC_WIDE for the wide one).
#include "lineconfig/vesmonconfig.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace {

std::filesystem::path make_path() {
    std::random_device rd;
    return std::filesystem::temp_directory_path() / ("vc_parsing_fuzz_" + std::to_string(rd()) + ".txt");
}
const std::filesystem::path g_path = make_path();
#if defined(VC_WIDE)
const std::wstring g_name = g_path.wstring();
#else
const std::string g_name = g_path.string();
#endif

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
    int code = vc_parsing_file(g_name.c_str(), &head);
    const vc_char* description = vc_get_last_error_description();
    check(description != nullptr &&
          std::basic_string_view<vc_char>(description).size() < std::size_t(VC_DESCRIPTION_CHARS));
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
        check(std::basic_string_view<vc_char>(description)
                  .starts_with(VC_TEXT("VesmonConfig v. 1.1.1.0 Error: ")));
    }
    vc_clear_list();
    return 0;
}
