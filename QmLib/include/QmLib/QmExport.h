// How the library's classes are exported: every class whole, with QMLIB_API on the class.
#pragma once

#if defined(_WIN32)
#if defined(QMLIB_BUILD)
#define QMLIB_API __declspec(dllexport)
#else
#define QMLIB_API __declspec(dllimport)
#endif
#else
#define QMLIB_API __attribute__((visibility("default")))
#endif
