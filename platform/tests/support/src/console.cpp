#include "ov9ktest/console.h"

#include <windows.h>

#include <filesystem>

namespace ov9ktest {

bool console_of_its_own() {
    if (GetConsoleWindow() != nullptr) {
        return true;
    }
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE kept[3];
    for (int i = 0; i < 3; ++i) {
        kept[i] = GetStdHandle(ids[i]);
    }
    // The console's own process works in the temporary folder, not in the test's, which it would hold.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    FreeConsole();
    const bool made = AllocConsole() != 0;
    std::filesystem::current_path(here);
    for (int i = 0; i < 3; ++i) {
        SetStdHandle(ids[i], kept[i]);
    }
    return made;
}

} // namespace ov9ktest
