// Synchronous files on a platform handle with 32-bit positions; TFileA is the 8-bit form the fax codec uses.
#pragma once

#include "QmLib/QmExport.h"

#include "platform/core.h"

#include <cstddef>
#include <cstdint>

class QMLIB_API TFile {
public:
    TFile();
    ~TFile();
    TFile& operator=(const TFile& other); // member-wise: both then refer to one handle

    void Close();
    // 123 for an empty name; 1 when open. Creates or empties the file for reading and writing; others may
    // read.
    std::uint32_t dwCreate(const wchar_t* name);
    // 87 for an empty name or an unknown mode; 1 when open. Mode 1: read and write, not shared; 2: read,
    // others may read; 3: write, not shared.
    std::uint32_t dwOpen(const wchar_t* name, std::uint32_t mode);
    // 1 when closed. A failure closes the file and returns the platform error.
    std::uint32_t dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written);
    std::uint32_t dwRead(void* buffer, std::uint32_t count, std::uint32_t* read);
    std::uint32_t dwSetPointer(std::int32_t distance, std::uint32_t method);
    std::uint32_t dwGetPointer(); // 0xFFFFFFFF on failure
    std::uint32_t dwGetSize();    // low 32 bits; 0xFFFFFFFF on failure

    plat::Handle hFile;
};

static_assert(offsetof(TFile, hFile) == 0);
static_assert(sizeof(TFile) == sizeof(void*));

// The 8-bit form: names in the ANSI code page; an empty name to create is 87; one way to open an existing
// file, for reading and writing while others may read; a created file is shared for reading too.
class TFileA {
public:
    TFileA();
    ~TFileA();
    TFileA& operator=(const TFileA& other);

    void Close();
    std::uint32_t dwCreate(const char* name);
    std::uint32_t dwOpen(const char* name);
    std::uint32_t dwWrite(const void* buffer, std::uint32_t count, std::uint32_t* written);
    std::uint32_t dwRead(void* buffer, std::uint32_t count, std::uint32_t* read);
    std::uint32_t dwSetPointer(std::int32_t distance, std::uint32_t method);
    std::uint32_t dwGetPointer();
    std::uint32_t dwGetSize();

    plat::Handle hFile;
};

static_assert(offsetof(TFileA, hFile) == 0);
static_assert(sizeof(TFileA) == sizeof(void*));
