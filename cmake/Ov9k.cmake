# Project-wide compile settings and helpers.

set(OV9K_WINDOWS OFF)
if(WIN32)
    set(OV9K_WINDOWS ON)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(OV9K_64BIT ON)
else()
    set(OV9K_64BIT OFF)
endif()

# Warnings are errors in our own code only (targets made through ov9k_target_defaults). The presets keep them
# errors; a packager building with another compiler or flags may turn that off.
option(OV9K_WERROR "Treat warnings in our own code as errors" ON)
set(OV9K_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
                  -Wnull-dereference -Wformat=2)
if(OV9K_WERROR)
    list(APPEND OV9K_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports overlapping copies inside libstdc++'s `"text" + std::string` that do not happen
    # (GCC bug 105329).
    list(APPEND OV9K_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The loggers format callers' literal formats through va_list forwarders, which clang cannot follow.
    list(APPEND OV9K_WARNINGS -Wno-gnu-zero-variadic-macro-arguments -Wno-format-nonliteral)
endif()

if(OV9K_WINDOWS)
    # One self-contained binary each: no MinGW runtime DLLs to ship or to find under Wine.
    add_link_options(-static -static-libgcc -static-libstdc++)
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

option(OV9K_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(OV9K_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(OV9K_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(OV9K_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(OV9K_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(OV9K_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

function(ov9k_target_defaults target)
    target_compile_options(${target} PRIVATE ${OV9K_WARNINGS})
endfunction()

# A Windows caller includes <windows.h> before our headers as often as after them. Each public header under
# include_dir is compiled both ways, with the plain <windows.h> (every macro it defines), with the usage
# requirements of `user`; a clash with a Windows macro then fails the build. Windows builds with tests only.
function(ov9k_windows_header_check user include_dir)
    if(NOT OV9K_WINDOWS OR NOT OV9K_TESTS)
        return()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${include_dir} ${include_dir}/*.h)
    # The layer's pair that sets the Windows macros aside is no header of its own.
    list(FILTER headers EXCLUDE REGEX "platform/names_(begin|end)\\.h$")
    set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/${user}_header_check)
    set(sources "")
    foreach(header IN LISTS headers)
        string(MAKE_C_IDENTIFIER ${header} stem)
        foreach(order windows_first header_first)
            if(order STREQUAL "windows_first")
                set(includes "#include <windows.h>\n#include \"${header}\"")
            else()
                set(includes "#include \"${header}\"\n#include <windows.h>")
            endif()
            # The build defines the lean, min/max-free <windows.h> for itself; a caller gets the plain one.
            # Afterwards the caller's Windows names still mean what Windows says.
            file(CONFIGURE OUTPUT ${check_dir}/${stem}_${order}.cpp
                 CONTENT "// Generated: ${header}, ${order}.\n#undef WIN32_LEAN_AND_MEAN\n#undef NOMINMAX\n${includes}\n\nstatic_assert(INFINITE == 0xFFFFFFFF && WAIT_TIMEOUT == 258 && GENERIC_READ == 0x80000000 && CP_UTF8 == 65001);\n")
            list(APPEND sources ${check_dir}/${stem}_${order}.cpp)
        endforeach()
    endforeach()
    add_library(${user}_header_check OBJECT ${sources})
    ov9k_target_defaults(${user}_header_check)
    target_link_libraries(${user}_header_check PRIVATE ${user})
endfunction()
