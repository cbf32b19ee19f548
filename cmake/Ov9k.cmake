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

# Warnings are errors in our own code only (targets made through ov9k_target_defaults).
set(OV9K_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
                  -Wnull-dereference -Wformat=2 -Werror)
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
