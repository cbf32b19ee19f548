// How the library's classes are exported: every class whole, with QMLIB_API on the class. Programs and
// libraries that build the classes in from these sources (QMLIB_STATIC) neither import nor export them.
// The 8-bit forms carry no QMLIB_API: they are used only where the classes are built in, never exported.
#pragma once

#if defined(QMLIB_STATIC)
#define QMLIB_API
#elif defined(_WIN32)
#if defined(QMLIB_BUILD)
#define QMLIB_API __declspec(dllexport)
#else
#define QMLIB_API __declspec(dllimport)
#endif
#else
#define QMLIB_API __attribute__((visibility("default")))
#endif
