// Helpers shared by the window test programs.
#pragma once

#include "QmWindow/QmWindow.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qmwtest {

inline HINSTANCE self() {
    return ::GetModuleHandleW(nullptr);
}

// The second resource module, loaded once.
inline HINSTANCE other() {
    static HINSTANCE module = ::LoadLibraryW(L"qmw_test_res2.dll");
    return module;
}

// Handles every message that is waiting, as a message loop would.
inline void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

inline std::wstring windowText(HWND window) {
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

inline void click(HWND button) {
    ::SendMessageW(button, BM_CLICK, 0, 0);
}

// As heaps often do, a new object of the class takes the memory of the one of its size deleted last.
template <typename T> struct ReusesLastBlock {
    static void* operator new(std::size_t size) {
        if (spare && spareSize == size)
            return std::exchange(spare, nullptr);
        return ::operator new(size);
    }
    static void operator delete(void* block, std::size_t size) {
        ::operator delete(spare);
        spare = block;
        spareSize = size;
    }
    static inline void* spare = nullptr;
    static inline std::size_t spareSize = 0;
};

// The memory of objects deleted as a `Kept<...>` stays out of the heap, filled with FREED, until
// `releaseKept`: a call through a freed object faults at once and a write into one shows as a changed byte,
// as under a memory checker.
constexpr unsigned char FREED = 0xDD;

struct KeptBlock {
    unsigned char* start;
    std::size_t size;
};

inline std::vector<KeptBlock>& keptBlocks() {
    static std::vector<KeptBlock> blocks;
    return blocks;
}

// True when nothing was written into the kept blocks after their delete; the blocks go back to the heap.
inline bool releaseKept() {
    bool untouched = true;
    for (const KeptBlock& block : keptBlocks()) {
        untouched = untouched && std::all_of(block.start, block.start + block.size,
                                             [](unsigned char byte) { return byte == FREED; });
        ::operator delete(block.start);
    }
    keptBlocks().clear();
    return untouched;
}

template <typename Base> class Kept : public Base {
public:
    using Base::Base;
    // Out of line: GCC takes the inlined global allocation for a mismatch with this class's delete.
    [[gnu::noinline]] static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* block, std::size_t size) {
        std::memset(block, FREED, size);
        keptBlocks().push_back({static_cast<unsigned char*>(block), size});
    }
};

// The memory of objects deleted as a `Fenced<...>` stays reserved and unreachable until `releaseFenced`:
// any read or write through a freed object faults at once.
inline std::vector<void*>& fencedBlocks() {
    static std::vector<void*> blocks;
    return blocks;
}

inline void releaseFenced() {
    for (void* block : fencedBlocks())
        ::VirtualFree(block, 0, MEM_RELEASE);
    fencedBlocks().clear();
}

template <typename Base> class Fenced : public Base {
public:
    using Base::Base;
    static void* operator new(std::size_t size) {
        void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    static void operator delete(void* block, std::size_t size) {
        DWORD before = 0;
        ::VirtualProtect(block, size, PAGE_NOACCESS, &before);
        fencedBlocks().push_back(block);
    }
};

// While it lives, the library's import of a function from a DLL points at a stand-in of the test's: the
// library's calls of it reach the stand-in.
class ImportRedirect {
public:
    ImportRedirect(const char* dll, const char* function, ULONG_PTR standIn)
        : slot_(importSlot(::GetModuleHandleW(L"QmWindow.dll"), dll, function)) {
        if (slot_) {
            original_ = *slot_;
            write(standIn);
        }
    }
    ~ImportRedirect() {
        if (slot_)
            write(original_);
    }
    ImportRedirect(const ImportRedirect&) = delete;
    ImportRedirect& operator=(const ImportRedirect&) = delete;
    bool active() const { return slot_ != nullptr; }

private:
    void write(ULONG_PTR value) {
        DWORD protection = 0;
        ::VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &protection);
        *slot_ = value;
        ::VirtualProtect(slot_, sizeof(*slot_), protection, &protection);
    }
    // The import address slot of a function that the module imports by name from a DLL.
    static ULONG_PTR* importSlot(HMODULE module, const char* dll, const char* function) {
        if (!module)
            return nullptr;
        auto* base = reinterpret_cast<BYTE*>(module);
        auto* headers =
            reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name;
             ++d) {
            if (::lstrcmpiA(reinterpret_cast<char*>(base + d->Name), dll) != 0)
                continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<char*>(named->Name), function) == 0)
                    return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
            }
        }
        return nullptr;
    }

    ULONG_PTR* slot_;
    ULONG_PTR original_ = 0;
};

// Main window whose hooks the tests steer and watch.
class TestMain : public PWMainWindow {
public:
    explicit TestMain(HINSTANCE prev = nullptr)
        : PWMainWindow(self(), prev, self(), SW_SHOWNORMAL, CS_HREDRAW | CS_VREDRAW) {}
    DWORD dwOnCreate() override { return createResult; }
    DWORD dwOnClose() override { return closeResult; }
    DWORD dwOnCommand(UINT wParam, LPARAM) override {
        commands.push_back(wParam);
        return commandResult;
    }
    DWORD reload(HINSTANCE module) { return dwReload(module); }
    DWORD count() const { return dwChildCount; }
    PWObject* child(DWORD i) const { return i < dwChildCount ? lpChildTable[i] : nullptr; }
    bool hasTable() const { return lpChildTable != nullptr; }
    HACCEL accel() const { return hAccel; }
    const wchar_t* className() const { return szClassName; }

    DWORD createResult = 0;
    DWORD closeResult = 0;
    DWORD commandResult = 0;
    std::vector<UINT> commands;
};

// Dialog whose hooks the tests steer and watch.
class TestDialog : public PWDialog {
public:
    TestDialog(PWObject* parent, DWORD type, int templateID) : PWDialog(self(), parent, templateID, type) {}
    DWORD dwOnCreate() override {
        if (onCreate)
            onCreate(*this);
        return 0;
    }
    DWORD dwOnClose() override { return closeResult; }
    using PWDialog::dwOnCommand;
    DWORD dwOnCommand(HWND dialog, int id, HWND control, UINT code) override {
        commands.push_back(id);
        codes.push_back(code);
        if (onCommand)
            onCommand(id);
        return PWDialog::dwOnCommand(dialog, id, control, code);
    }
    DWORD dwMessageHandler(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_APP + 1)
            ++appMessages;
        return 0;
    }
    DWORD reload(HINSTANCE module) { return dwReload(module); }

    std::function<void(TestDialog&)> onCreate;
    std::function<void(int id)> onCommand;
    DWORD closeResult = 0;
    std::vector<int> commands;
    std::vector<UINT> codes;
    int appMessages = 0;
};

} // namespace qmwtest
