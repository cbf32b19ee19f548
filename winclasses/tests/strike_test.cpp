// Strikes at every moment: each scenario runs once to count the moments where the library calls into a
// handler, then once for every moment and target, deleting the target there. Deleted objects stay
// unreachable; a read or write of one is reported with the strike that led to it. A strike that deletes
// nothing, and a scenario without a strike, test nothing and fail.
#include "code_place.h"
#include "test_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace qmwtest;

namespace {

constexpr UINT WM_PROBE = WM_APP + 1;
constexpr UINT WM_SPLIT = WM_APP + 5;
constexpr UINT WM_POSTED = WM_APP + 7;

// Objects, and the blocks the library takes from the heap, on pages of their own in one reserved range that
// is never handed out twice, each followed by a page that is never made reachable: a deleted object's or
// block's pages lose all access and keep what was left in them, and a read past a block's end faults. A
// library block ends at its pages' end. Only a strike that plants a new object where a deleted one was takes
// a block again. The blocks of the program's other threads come from the heap: the fence is this thread's.
class Fence {
public:
    struct Block {
        char* start;
        std::size_t size;
        bool freed;
        const char* label;
        char* pages;
        std::size_t length; // of the pages, the one after them aside
    };
    static Fence& get() {
        static Fence fence;
        return fence;
    }
    void* allocate(std::size_t size, const char* label = "object", bool atEnd = false) {
        if (void* wanted = atEnd ? nullptr : std::exchange(reuse_, nullptr)) {
            Block* block = find(wanted);
            if (block && block->freed && size <= block->size) {
                block->freed = false;
                return block->start;
            }
        }
        const std::size_t length = (size + kPage - 1) / kPage * kPage;
        if (!base_)
            base_ = static_cast<char*>(::VirtualAlloc(nullptr, kRange, MEM_RESERVE, PAGE_NOACCESS));
        if (!base_ || used_ + length + kPage > kRange)
            return nullptr;
        char* pages = base_ + used_;
        if (!::VirtualAlloc(pages, length, MEM_COMMIT, PAGE_READWRITE))
            return nullptr;
        used_ += length + kPage;
        char* start = atEnd ? pages + length - (size + 15) / 16 * 16 : pages;
        blocks_.push_back({start, atEnd ? size : length, false, label, pages, length});
        return start;
    }
    bool holds(const void* address) const { return base_ && address >= base_ && address < base_ + kRange; }
    // False when the block is not one of this run's live blocks: freed already, or of an earlier run.
    bool release(void* start) {
        Block* block = find(start);
        if (!block || block->freed)
            return false;
        block->freed = true;
        if (start == reuse_)
            return true; // open for the object planted in its place
        DWORD before = 0;
        ::VirtualProtect(block->pages, block->length, PAGE_NOACCESS, &before);
        return true;
    }
    std::size_t sizeOf(const void* start) {
        Block* block = find(start);
        return block ? block->size : 0;
    }
    void label(void* start, const char* name) {
        if (Block* block = find(start))
            block->label = name;
    }
    void reuseNext(void* start) { reuse_ = start; }
    // The deleted block holding `address`, if any, in this run.
    Block* freedAt(const void* address) {
        for (Block& block : blocks_) {
            if (block.freed && address >= block.pages && address < block.pages + block.length)
                return &block;
        }
        return nullptr;
    }
    // What an address outside every live block of the fence was, for the report of a fault there.
    const char* whose(const void* address) const {
        if (!holds(address))
            return "";
        for (const Block& block : blocks_) {
            if (address >= block.pages && address < block.pages + block.length + kPage)
                return " (past the end of a block)";
        }
        return " (an object or block deleted in an earlier strike)";
    }
    // After a fault the block is opened again, as a freed block the heap has not reused yet: the run goes
    // on and every later strike still runs.
    void reopen(Block* block) {
        DWORD before = 0;
        ::VirtualProtect(block->pages, block->length, PAGE_READWRITE, &before);
        block->label = "reopened";
    }
    // Every object of the run is gone: the memory of what was freed goes back, its addresses stay reserved.
    // A library block still held stays, for the run that frees it.
    void endRun() {
        std::vector<Block> kept;
        for (const Block& block : blocks_) {
            if (block.freed)
                ::VirtualFree(block.pages, block.length, MEM_DECOMMIT);
            else
                kept.push_back(block);
        }
        blocks_ = std::move(kept);
        reuse_ = nullptr;
    }

private:
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kRange =
        sizeof(void*) == 8 ? (std::size_t{1} << 34) : (std::size_t{1} << 28);
    Block* find(const void* start) {
        for (Block& block : blocks_) {
            if (block.start == start)
                return &block;
        }
        return nullptr;
    }
    char* base_ = nullptr;
    std::size_t used_ = 0;
    std::vector<Block> blocks_;
    void* reuse_ = nullptr;
};

struct Watch;

// One object of a run, known by its place in the order of creation, which every run of a scenario keeps.
struct Node {
    int index;
    std::string name;
    PWObject* object;
    Watch* watch;
    Node* parent;
    bool alive;
};

struct Watch {
    virtual ~Watch() = default;
    virtual std::vector<PWObject*> listed() const = 0;
    Node* node = nullptr;
};

enum class Target { Itself, Parent, Root, Sibling, Newcomer };
const char* targetName(Target t) {
    switch (t) {
    case Target::Itself:
        return "itself";
    case Target::Parent:
        return "parent";
    case Target::Root:
        return "root";
    case Target::Sibling:
        return "sibling";
    case Target::Newcomer:
        return "itself, a new child in its place";
    }
    return "?";
}

struct Moment {
    std::string what;
    int occurrence;
    // The library's frames on the stack and the message: the way through the library. With the object, the
    // moment's key: a moment with the key of an earlier one goes the same way, and is not struck again.
    std::string path;
    std::string key;
    std::vector<std::pair<Target, int>> strikes; // targets by node index, each object once
};

// A fan-out under way: the children listed when the message reached the window, and those it reached.
struct FanOut {
    HWND window;
    UINT message;
    Node* root;
    std::vector<Node*> expected;
    std::vector<Node*> got;
    bool reached;
    HWND control;  // the control whose notice this is, where the platform's control cannot end
    bool focusing; // a dialog's activation or focus that the platform's dialog procedure handles now
};

struct Trial {
    const char* scenario = "";
    bool counting = true;
    bool armed = false;
    std::vector<Moment> moments; // filled by the counting run
    std::map<std::string, int> seen;
    // The strike of this run.
    const Moment* at = nullptr;
    Target target = Target::Itself;
    int victim = -1;
    std::string victimName; // as the counting run made it
    bool struck = false;
    std::vector<std::unique_ptr<Node>> nodes;
    std::map<PWObject*, Node*> live;
    std::vector<std::string> failures;
    std::vector<std::wstring> classes;
    std::vector<HWND> windows;
    std::vector<FanOut*> frames;
    std::map<HWND, std::pair<WNDPROC, Node*>> wrapped;

    Node* named(const char* name) {
        for (auto& n : nodes) {
            if (n->alive && n->name == name)
                return n.get();
        }
        return nullptr;
    }
    template <typename T> T* get(const char* name) {
        Node* n = named(name);
        return n ? static_cast<T*>(n->object) : nullptr;
    }
};

Trial* g_run = nullptr;

// Faults inside a run, recorded by the exception handler without taking memory.
struct FaultText {
    char text[320];
};
FaultText g_faults[32];
volatile LONG g_faultCount = 0;

std::string hex(UINT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

void tell(const char* what, EXCEPTION_POINTERS* info);

// Kept for the run's failures, without taking memory: the fault may have broken the heap.
void noteFault(const char* format, ...) {
    const LONG n = ::InterlockedIncrement(&g_faultCount) - 1;
    if (n >= 32)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_faults[n].text, sizeof g_faults[n].text, format, args);
    va_end(args);
}

LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
    EXCEPTION_RECORD* record = info->ExceptionRecord;
    if ((record->ExceptionCode & 0xF0000000u) != 0xC0000000u)
        return EXCEPTION_CONTINUE_SEARCH;
    const void* address = record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2
                              ? reinterpret_cast<const void*>(record->ExceptionInformation[1])
                              : nullptr;
    Fence::Block* block = address ? Fence::get().freedAt(address) : nullptr;
    char where[MAX_PATH + 32];
    qmwtest::codePlace(record->ExceptionAddress, where, sizeof where);
    if (!block) {
        // Not a deleted object or block: a fault of its own. It fails the strike also where the platform's
        // dispatch swallows it and the run goes on; told at once, as the program may not survive it.
        noteFault("fault: exception 0x%lX at %s, address %p%s", record->ExceptionCode, where, address,
                  Fence::get().whose(address));
        tell("fault", info);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    noteFault("%s of the deleted %s at offset %u, by %s",
              record->ExceptionInformation[0] == 1 ? "write" : "read", block->label,
              static_cast<unsigned>(static_cast<const char*>(address) - block->start), where);
    Fence::get().reopen(block);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The library's heap blocks behind the fence: its imports of the heap's functions lead here. Blocks taken
// before, and those of other threads, stay the heap's.
DWORD g_fenceThread = 0;

bool fenced(const void* block) {
    return ::GetCurrentThreadId() == g_fenceThread && (!block || Fence::get().holds(block));
}

void* libraryBlock(std::size_t size, const char* label) {
    void* block = Fence::get().allocate(size ? size : 1, label, true);
    if (!block)
        errno = ENOMEM;
    return block;
}

void releaseBlock(void* block) {
    if (!Fence::get().release(block))
        noteFault("the library freed the block at %p again, or one of an earlier strike", block);
}

void* __cdecl libraryMalloc(std::size_t size) {
    return fenced(nullptr) ? libraryBlock(size, "library block from malloc") : std::malloc(size);
}

void* __cdecl libraryCalloc(std::size_t count, std::size_t size) {
    if (!fenced(nullptr))
        return std::calloc(count, size);
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return libraryBlock(count * size, "library block from calloc"); // fresh pages hold zeros
}

void __cdecl libraryFree(void* block) {
    if (!block)
        return;
    if (!Fence::get().holds(block))
        std::free(block);
    else if (fenced(block))
        releaseBlock(block);
}

void* __cdecl libraryRealloc(void* block, std::size_t size) {
    if (!block)
        return libraryMalloc(size);
    if (!Fence::get().holds(block))
        return std::realloc(block, size);
    if (!fenced(block))
        return nullptr;
    const std::size_t old = Fence::get().sizeOf(block);
    void* moved = libraryBlock(size, "library block from realloc");
    if (moved)
        std::memcpy(moved, block, old < size ? old : size);
    releaseBlock(block);
    return moved;
}

HGLOBAL WINAPI libraryGlobalAlloc(UINT flags, SIZE_T size) {
    if (!fenced(nullptr) || (flags & GMEM_MOVEABLE))
        return ::GlobalAlloc(flags, size);
    return static_cast<HGLOBAL>(libraryBlock(size, "library block from GlobalAlloc"));
}

HGLOBAL WINAPI libraryGlobalFree(HGLOBAL block) {
    if (!block || !Fence::get().holds(block))
        return ::GlobalFree(block);
    if (fenced(block))
        releaseBlock(block);
    return nullptr;
}

// Points the module's import of `dll`'s `name` at `replacement`; false when the module imports no such name.
bool redirectImport(HMODULE module, const char* dll, const char* name, const void* replacement) {
    auto* base = reinterpret_cast<char*>(module);
    auto* nt =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return false;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (::lstrcmpiA(base + entry->Name, dll) != 0 || !entry->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) ||
                std::strcmp(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name,
                            name) != 0)
                continue;
            DWORD before = 0;
            if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &before))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, before, &before);
            return true;
        }
    }
    return false;
}

bool fenceLibraryBlocks() {
    HMODULE library = ::GetModuleHandleW(L"QmWindow.dll");
    g_fenceThread = ::GetCurrentThreadId();
    const std::pair<const char*, const void*> heap[] = {
        {"malloc", reinterpret_cast<const void*>(&libraryMalloc)},
        {"calloc", reinterpret_cast<const void*>(&libraryCalloc)},
        {"realloc", reinterpret_cast<const void*>(&libraryRealloc)},
        {"free", reinterpret_cast<const void*>(&libraryFree)}};
    bool all = library != nullptr;
    for (const auto& [name, replacement] : heap)
        all = redirectImport(library, "msvcrt.dll", name, replacement) && all;
    all = redirectImport(library, "kernel32.dll", "GlobalAlloc",
                         reinterpret_cast<const void*>(&libraryGlobalAlloc)) &&
          all;
    all = redirectImport(library, "kernel32.dll", "GlobalFree",
                         reinterpret_cast<const void*>(&libraryGlobalFree)) &&
          all;
    return all;
}

// Told on the handle itself, without the heap, which the fault may have broken.
void tell(const char* what, EXCEPTION_POINTERS* info) {
    static thread_local bool telling = false;
    if (telling)
        return;
    telling = true;
    EXCEPTION_RECORD* record = info->ExceptionRecord;
    char where[MAX_PATH + 32];
    qmwtest::codePlace(record->ExceptionAddress, where, sizeof where);
    const void* address = record->NumberParameters >= 2
                              ? reinterpret_cast<const void*>(record->ExceptionInformation[1])
                              : nullptr;
    Trial* run = g_run;
    char text[1024];
    const int length = std::snprintf(
        text, sizeof text, "\n%s in scenario \"%s\", %s%s, target %s: exception 0x%lX at %s, address %p%s\n",
        what, run ? run->scenario : "?", run && run->at ? "moment " : "",
        run && run->at ? run->at->what.c_str() : "counting run",
        run && run->at ? targetName(run->target) : "-", record->ExceptionCode, where, address,
        Fence::get().whose(address));
    DWORD written = 0;
    if (length > 0)
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text,
                    static_cast<DWORD>(length < static_cast<int>(sizeof text) ? length : sizeof text - 1),
                    &written, nullptr);
    telling = false;
}

// A fault that nothing handles ends the program, saying in which strike.
LONG WINAPI lastWord(EXCEPTION_POINTERS* info) {
    tell("CRASH", info);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void fail(const std::string& text) {
    if (g_run)
        g_run->failures.push_back(text);
}

bool isDialog(DWORD type) {
    return type == PWT_DIALOG_MODAL || type == PWT_DIALOG_MODELESS || type == PWT_DIALOG_MODELESS_PLAIN;
}

Node* enroll(PWObject* object, Watch* watch, Node* parent, const char* name) {
    Trial* run = g_run;
    auto node =
        std::make_unique<Node>(Node{static_cast<int>(run->nodes.size()), name, object, watch, parent, true});
    Node* n = node.get();
    run->nodes.push_back(std::move(node));
    run->live[object] = n;
    Fence::get().label(object, n->name.c_str());
    return n;
}

void leave(Node* node) {
    node->alive = false;
    if (g_run)
        g_run->live.erase(node->object);
}

Node* rootOf(Node* node) {
    while (node->parent && node->parent->alive)
        node = node->parent;
    return node;
}

// The next child of the same parent after this one, or else the one before.
Node* siblingOf(Trial& run, Node* node) {
    if (!node->parent)
        return nullptr;
    Node* before = nullptr;
    for (auto& n : run.nodes) {
        if (!n->alive || n->parent != node->parent || n.get() == node)
            continue;
        if (n->index > node->index)
            return n.get();
        if (!before)
            before = n.get();
    }
    return before;
}

// A child of the parent that takes the memory of the object just deleted.
void plantNewcomer(Node* parent, PWObject* parentObject);

// A strike is seen to delete: its victim, the object of the counting run's order of creation, lives at its
// moment and is gone after it.
void strike(Trial& run) {
    run.struck = true;
    run.armed = false;
    const auto index = static_cast<std::size_t>(run.victim);
    Node* victim = index < run.nodes.size() ? run.nodes[index].get() : nullptr;
    if (!victim || victim->name != run.victimName) {
        fail("the strike's victim " + run.victimName + " was not made by its moment" +
             (victim ? ": " + victim->name + " stands in its place" : ""));
    } else if (!victim->alive) {
        fail("the strike's victim " + victim->name + " was gone already at its moment");
    } else {
        if (run.target == Target::Newcomer) {
            Node* parent = victim->parent;
            PWObject* parentObject = parent && parent->alive ? parent->object : nullptr;
            Fence::get().reuseNext(victim->object);
            delete victim->object;
            if (parentObject)
                plantNewcomer(parent, parentObject);
        } else {
            delete victim->object;
        }
        if (victim->alive)
            fail("the strike left its victim " + victim->name + " alive");
    }
    run.armed = true;
}

// The return addresses inside the library, innermost first.
std::string libraryFrames() {
    static const HMODULE library = ::GetModuleHandleW(L"QmWindow.dll");
    static const std::size_t size = [] {
        auto* header = reinterpret_cast<const IMAGE_DOS_HEADER*>(library);
        auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(library) +
                                                             header->e_lfanew);
        return static_cast<std::size_t>(nt->OptionalHeader.SizeOfImage);
    }();
    void* frames[62];
    const USHORT count = ::RtlCaptureStackBackTrace(1, 62, frames, nullptr);
    std::string key;
    for (USHORT i = 0; i < count; ++i) {
        const auto offset =
            static_cast<std::size_t>(static_cast<char*>(frames[i]) - reinterpret_cast<char*>(library));
        if (offset < size)
            key += hex(static_cast<UINT>(offset)) + ",";
    }
    return key;
}

// A message the library's handlers tell apart keeps its own moments; the others, which take one way
// through the library, are one moment for every object and path.
UINT keyed(const char* handler, UINT code) {
    if (std::strcmp(handler, "message") != 0)
        return code; // a notice's code, a command's id
    switch (code) {
    case WM_COMMAND:
    case WM_SIZE:
    case WM_CLOSE:
    case WM_NOTIFY:
    case WM_SYSCOLORCHANGE:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CREATE:
    case WM_SETCURSOR:
    case WM_NCDESTROY:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_INITDIALOG:
    case WM_CANCELMODE:
        return code;
    default:
        return code >= WM_APP ? code : 0;
    }
}

// Where the platform reads or writes a window's own data after a call out, a strike must not end that
// window: the platform faults there, whoever ends it. Plain Win32 twins without this library show it
// (plain_twin.cpp, a ctest test each):
// - the tree view after its notice that the selection is changing (qmw_twin_tree_selection_changing), the
//   list view after its custom-draw notice of an item, or of the whole list with grid lines
//   (qmw_twin_list_custom_draw): no strike ends the control's window;
// - a dialog while the platform's dialog procedure handles its activation or its focus, which it moves to
//   a control before it writes the dialog's data (qmw_twin_dialog_focus): no strike ends the dialog.
bool endsWhatThePlatformReads(const Trial& run, Node* victim) {
    HWND window = victim->object->hGetWnd();
    const bool dialog = isDialog(victim->object->dwGetType());
    for (const FanOut* frame : run.frames) {
        if (frame->control && (window == frame->control || (dialog && ::IsChild(window, frame->control))))
            return true;
        if (frame->focusing && frame->root == victim)
            return true;
    }
    return false;
}

// The notices after which the platform's control reads its own data.
bool controlReadsAfter(const NMHDR* notice) {
    wchar_t type[32] = {};
    ::GetClassNameW(notice->hwndFrom, type, 32);
    if (std::wcscmp(type, WC_TREEVIEWW) == 0)
        return notice->code == static_cast<UINT>(TVN_SELCHANGINGW);
    if (std::wcscmp(type, WC_LISTVIEWW) != 0 || notice->code != static_cast<UINT>(NM_CUSTOMDRAW))
        return false;
    const DWORD stage = reinterpret_cast<const NMCUSTOMDRAW*>(notice)->dwDrawStage;
    return stage == CDDS_ITEMPREPAINT ||
           (stage == CDDS_PREPAINT &&
            (::SendMessageW(notice->hwndFrom, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_GRIDLINES));
}

// A watched object's own handler has returned: what follows of its dialog's activation or focus is the
// platform's.
void handled(Node* node, UINT message) {
    Trial* run = g_run;
    if (!run || (message != WM_ACTIVATE && message != WM_SETFOCUS))
        return;
    for (auto it = run->frames.rbegin(); it != run->frames.rend(); ++it) {
        if ((*it)->root == node && (*it)->message == message) {
            (*it)->focusing = node->alive && isDialog(node->object->dwGetType());
            return;
        }
    }
}

// Every call into a handler of a watched object; false when the object is gone after the strike.
bool moment(Node* node, const char* handler, UINT code) {
    Trial* run = g_run;
    if (!run || !run->armed || !node)
        return true;
    std::string what = node->name + " " + handler + " " + hex(code);
    const int occurrence = ++run->seen[what];
    if (run->counting) {
        std::string path = libraryFrames() + " " + handler + " " + hex(keyed(handler, code));
        Moment m{what, occurrence, path, path + " " + std::to_string(node->index), {}};
        std::vector<int> taken;
        auto add = [&](Target t, Node* n) {
            if (!n || endsWhatThePlatformReads(*run, n))
                return;
            if (t != Target::Newcomer) {
                for (int i : taken) {
                    if (i == n->index)
                        return;
                }
                taken.push_back(n->index);
            }
            m.strikes.emplace_back(t, n->index);
        };
        add(Target::Itself, node);
        add(Target::Parent, node->parent && node->parent->alive ? node->parent : nullptr);
        add(Target::Root, rootOf(node));
        add(Target::Sibling, siblingOf(*run, node));
        if (node->parent && node->parent->alive)
            add(Target::Newcomer, node);
        run->moments.push_back(std::move(m));
        return true;
    }
    if (run->struck || occurrence != run->at->occurrence || what != run->at->what)
        return true;
    strike(*run);
    return node->alive;
}

// A watched object's message: a fan-out under way notes that it got there.
void delivered(Node* node, UINT message) {
    Trial* run = g_run;
    if (!run)
        return;
    for (auto it = run->frames.rbegin(); it != run->frames.rend(); ++it) {
        FanOut* frame = *it;
        if (frame->message != message)
            continue;
        if (frame->root == node) {
            frame->reached = true;
            return;
        }
        if (node->parent == frame->root) {
            frame->got.push_back(node);
            return;
        }
    }
}

template <typename T> bool holds(const std::vector<T>& items, const T& item) {
    for (const T& i : items) {
        if (i == item)
            return true;
    }
    return false;
}

// The window procedure in front of a watched main window's or dialog's own: when the object's own handler
// was reached, every child listed before the message and still listed and alive must have had it.
LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Trial* run = g_run;
    auto entry = run ? run->wrapped.find(window) : decltype(run->wrapped.end()){};
    if (!run || entry == run->wrapped.end())
        return ::DefWindowProcW(window, message, wParam, lParam);
    const WNDPROC original = entry->second.first;
    Node* root = entry->second.second;
    FanOut frame{window, message, root, {}, {}, false, nullptr, false};
    if (message == WM_NOTIFY && lParam && controlReadsAfter(reinterpret_cast<NMHDR*>(lParam)))
        frame.control = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
    if (root->alive) {
        for (PWObject* child : root->watch->listed()) {
            auto known = run->live.find(child);
            if (known != run->live.end() && !isDialog(child->dwGetType()))
                frame.expected.push_back(known->second);
        }
    }
    run->frames.push_back(&frame);
    const LRESULT result = ::CallWindowProcW(original, window, message, wParam, lParam);
    run->frames.pop_back();
    if (message == WM_NCDESTROY)
        run->wrapped.erase(window);
    if (frame.reached && root->alive) {
        const std::vector<PWObject*> table = root->watch->listed();
        for (Node* child : frame.expected) {
            if (child->alive && holds(table, child->object) && !holds(frame.got, child))
                fail("message " + hex(message) + " to " + root->name + " passed over its child " +
                     child->name);
        }
    }
    return result;
}

void watchWindow(HWND window, Node* node) {
    Trial* run = g_run;
    if (!run || !window || run->wrapped.count(window))
        return;
    run->windows.push_back(window);
    auto original = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watchProc)));
    run->wrapped[window] = {original, node};
}

// A library class whose handlers are moments; its objects live behind the fence.
template <typename Base> class Watched : public Base, public Watch {
public:
    template <typename... Args>
    Watched(Node* parent, const char* name, Args&&... args) : Base(std::forward<Args>(args)...) {
        node = enroll(this, this, parent, name);
    }
    ~Watched() override { leave(node); }
    [[gnu::noinline]] static void* operator new(std::size_t size) {
        if (void* block = Fence::get().allocate(size))
            return block;
        throw std::bad_alloc();
    }
    static void operator delete(void* block) { Fence::get().release(block); }

    std::vector<PWObject*> listed() const override {
        if (!this->lpChildTable)
            return {};
        return {this->lpChildTable, this->lpChildTable + this->dwChildCount};
    }
    using Base::dwOnCommand;
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        Node* n = node; // the handler may delete this object
        delivered(n, message);
        if (!moment(n, "message", message))
            return 0;
        const DWORD result = Base::dwMessageHandler(window, message, wParam, lParam);
        handled(n, message);
        return result;
    }
    DWORD dwOnNotify(NMHDR* header) override {
        if (!moment(node, "notify", header ? header->code : 0))
            return 0;
        return Base::dwOnNotify(header);
    }
    DWORD dwOnCommand(UINT wParam, LPARAM lParam) override {
        if (!moment(node, "command", LOWORD(wParam)))
            return 0;
        return Base::dwOnCommand(wParam, lParam);
    }
    DWORD dwOnCreate() override {
        if (!moment(node, "create", 0))
            return 0;
        return Base::dwOnCreate();
    }
    DWORD dwOnClose() override {
        if (!moment(node, "close hook", 0))
            return 0;
        return Base::dwOnClose();
    }
    DWORD dwClose() override {
        if (!moment(node, "close", 0))
            return 0;
        return Base::dwClose();
    }
    DWORD dwReload(HINSTANCE module) override {
        if (!moment(node, "reload", 0))
            return 0;
        return Base::dwReload(module);
    }
    DWORD reload(HINSTANCE module) { return dwReload(module); }
};

class Main : public Watched<PWMainWindow> {
public:
    explicit Main(const char* name)
        : Watched<PWMainWindow>(nullptr, name, self(), nullptr, self(), SW_SHOWNORMAL,
                                CS_HREDRAW | CS_VREDRAW) {
        g_run->classes.push_back(szClassName);
    }
    DWORD dwOnCreate() override {
        watchWindow(hWnd, node);
        return Watched<PWMainWindow>::dwOnCreate();
    }
};

class Dialog : public Watched<PWDialog> {
public:
    Dialog(Node* parent, const char* name, PWObject* owner, DWORD type, int templateID)
        : Watched<PWDialog>(parent, name, self(), owner, templateID, type) {}
    using Watched<PWDialog>::dwOnCommand;
    DWORD dwOnCreate() override {
        watchWindow(hWnd, node);
        Node* n = node;
        DWORD result = Watched<PWDialog>::dwOnCreate();
        if (n->alive && inside)
            inside(*this);
        return result;
    }
    DWORD dwOnCommand(HWND dialog, int id, HWND control, UINT code) override {
        if (!moment(node, "dialog command", static_cast<UINT>(id)))
            return 0;
        return PWDialog::dwOnCommand(dialog, id, control, code);
    }
    // What the scenario does once the dialog is up, inside a modal dialog's own loop.
    std::function<void(Dialog&)> inside;
};

class Tree : public Watched<PWTreeView> {
public:
    using Watched<PWTreeView>::Watched;
    void OnSelected(HTREEITEM item) override {
        if (moment(node, "selected", 0))
            PWTreeView::OnSelected(item);
    }
    void OnUnSelected(HTREEITEM item) override {
        if (moment(node, "unselected", 0))
            PWTreeView::OnUnSelected(item);
    }
};

using Probe = Watched<PWProgressBar>;
using List = Watched<PWListView>;
using Setup = Watched<PWSetupListView>;

void plantNewcomer(Node* parent, PWObject* parentObject) {
    new Probe(parent, "newcomer", parentObject, 4999, 0, 100, 0);
}

// Input as the user gives it, through the message queue.

void clickAt(HWND window, POINT client) {
    POINT screen = client;
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    const LPARAM at = MAKELPARAM(client.x, client.y);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(window, WM_LBUTTONUP, 0, at);
    pump();
}

// The list's notice of the space key, as the list sends it to its parent. The platform's list goes on with
// the key after its notice, and stops the program when the notice ended it: the notice comes from here.
void spaceOn(HWND list) {
    NMLVKEYDOWN key = {};
    key.hdr.hwndFrom = list;
    key.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(list));
    key.hdr.code = LVN_KEYDOWN;
    key.wVKey = VK_SPACE;
    ::SendMessageW(::GetParent(list), WM_NOTIFY, key.hdr.idFrom, reinterpret_cast<LPARAM>(&key));
}

POINT pictureOf(PWListView* list, int row) {
    RECT icon = {};
    list->blGetItemRect(row, &icon, LVIR_ICON);
    return {(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
}

// The main window, 600 by 420; the run goes on without it when a strike took it.
Main* mainWindow(Trial& run, const char* name = "main") {
    auto* main = new Main(name);
    Node* node = main->node;
    if (main->dwCreate(IDS_MAIN_CAPTION, 0, 0) != 0 && node->alive)
        fail("the main window was not made");
    if (!node->alive)
        return nullptr;
    if (main->hGetWnd())
        ::MoveWindow(main->hGetWnd(), 20, 20, 600, 420, TRUE);
    return node->alive ? run.get<Main>(name) : nullptr;
}

Dialog* modeless(Trial& run, PWObject* owner, const char* name, int templateID) {
    Node* parent = owner ? run.live[owner] : nullptr;
    auto* dialog = new Dialog(parent, name, owner, PWT_DIALOG_MODELESS, templateID);
    Node* node = dialog->node;
    const DWORD error = dialog->dwCreate();
    if (error != 0 && node->alive) // a dialog deleted as it came up need not report success
        fail("the dialog was not made: error " + std::to_string(error));
    return node->alive ? dialog : nullptr;
}

// Sends a message to every watched window still there, so that every fan-out is walked once more.
void probeAll(Trial& run) {
    std::vector<HWND> windows;
    for (auto& n : run.nodes) {
        if (n->alive && run.wrapped.count(n->object->hGetWnd()))
            windows.push_back(n->object->hGetWnd());
    }
    for (HWND window : windows) {
        if (::IsWindow(window))
            ::SendMessageW(window, WM_PROBE, 0, 0);
    }
}

DWORD g_check = 0, g_radio = 1, g_group = 0, g_box = 0;
TBBUTTON g_buttons[] = {{0, IDC_TB_ONE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
                        {0, IDC_TB_TWO, TBSTATE_ENABLED, BTNS_CHECK, {}, 0, 0},
                        {0, 0, 0, BTNS_SEP, {}, 0, 0}};

// The rows of a settings list: a caption, a check box and a group of two radio rows.
void fillSetup(PWSetupListView* setup) {
    setup->AppendGroupCaption(IDS_ROW_CAPTION);
    setup->AppendCheckBox(const_cast<wchar_t*>(L"check"), 901, &g_check);
    setup->AppendRadioButton(const_cast<wchar_t*>(L"one"), 911, 1, 1, &g_radio);
    setup->AppendRadioButton(const_cast<wchar_t*>(L"two"), 912, 1, 2, &g_radio);
}

DWORD postThreeTimes(void* param) {
    auto* state = static_cast<std::pair<HWND, int>*>(param);
    ::PostMessageW(state->first, WM_POSTED, static_cast<WPARAM>(state->second), 0);
    return ++state->second >= 3 ? 1 : 0;
}

struct Scenario {
    const char* name;
    int group;             // the ctest test that runs it
    void (*build)(Trial&); // not struck: the objects the scenario starts with
    void (*act)(Trial&);   // every moment of it struck
};

const Scenario kScenarios[] = {
    {"create and reload", 2, [](Trial&) {},
     [](Trial& run) {
         mainWindow(run);
         if (auto* m = run.get<Main>("main"))
             new Watched<PWMenu>(m->node, "menu", self(), m, IDM_MAIN);
         if (auto* m = run.get<Main>("main"))
             new Watched<PWStatusBar>(m->node, "status", self(), m, IDC_STATUS, 0);
         if (auto* m = run.get<Main>("main"))
             new List(m->node, "list", self(), m, 4711, 0, 0, 0, 40, 0, 0);
         if (auto* l = run.get<List>("list"))
             l->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0);
         if (auto* m = run.get<Main>("main"))
             new Watched<PWAccel>(m->node, "accel", self(), m, IDA_MAIN);
         if (auto* m = run.get<Main>("main"))
             modeless(run, m, "dialog", IDD_TEST);
         if (auto* d = run.get<Dialog>("dialog"))
             new Watched<PWRadioButtonGroup>(d->node, "radios", d, &g_group, IDC_RADIO1, IDC_RADIO2,
                                             IDC_RADIO3, 0);
         // What a reload sets again: icons and captions.
         for (const char* name : {"main", "dialog"}) {
             if (auto* o = run.get<PWObject>(name))
                 o->dwSetIcon(ICON_BIG, IDI_BIG);
             if (auto* o = run.get<PWObject>(name))
                 o->dwSetIcon(ICON_SMALL, IDI_SMALL);
             if (auto* o = run.get<PWObject>(name))
                 o->dwSetCaption(IDS_DIALOG_CAPTION);
         }
         if (auto* m = run.get<Main>("main"))
             m->reload(other());
         if (auto* d = run.get<Dialog>("dialog"))
             d->reload(self());
     }},
    {"caption, icon, move and size", 1,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
         new List(main->node, "list", self(), main, 4711, 0, 0, 0, 40, 0, 0);
         new Tree(main->node, "tree", self(), main, 4712, 0, 0, 0, 40, 0, 0);
         new Watched<PWStatusBar>(main->node, "status", self(), main, IDC_STATUS, 0);
         modeless(run, main, "dialog", IDD_TEST);
     },
     [](Trial& run) {
         if (auto* m = run.get<Main>("main"))
             m->dwSetCaption(IDS_DIALOG_CAPTION);
         if (auto* m = run.get<Main>("main"))
             m->dwSetIcon(ICON_BIG, IDI_BIG);
         if (auto* m = run.get<Main>("main"))
             m->dwSetIcon(ICON_SMALL, IDI_SMALL);
         if (auto* m = run.get<Main>("main"))
             m->SetCaption(const_cast<wchar_t*>(L"caption"));
         if (auto* m = run.get<Main>("main"))
             m->MoveWindow(30, 30, 640, 460, TRUE);
         if (auto* d = run.get<Dialog>("dialog"))
             d->MoveWindow(40, 40, 300, 200, TRUE);
         if (auto* d = run.get<Dialog>("dialog"))
             d->dwSetCaption(IDS_DIALOG_CAPTION);
         if (auto* l = run.get<List>("list"))
             l->GetSize();
     }},
    {"show and close of a main window", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
         new Watched<PWStatusBar>(main->node, "status", self(), main, IDC_STATUS, 0);
         new Probe(main->node, "last", main, 4997, 0, 100, 0);
     },
     [](Trial& run) {
         if (auto* m = run.get<Main>("main"))
             m->Hide();
         if (auto* m = run.get<Main>("main"))
             m->ShowWindow(SW_SHOWNORMAL);
         if (auto* m = run.get<Main>("main"))
             m->dwClose();
     }},
    {"modal dialog", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         Main* main = run.get<Main>("main");
         if (!main)
             return;
         auto* dialog = new Dialog(main->node, "dialog", main, PWT_DIALOG_MODAL, IDD_TEST);
         dialog->inside = [](Dialog& d) {
             Node* node = d.node;
             HWND window = d.hGetWnd();
             new Watched<PWRadioButtonGroup>(node, "radios", &d, &g_group, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3,
                                             0);
             if (node->alive)
                 new Watched<PWProgressBar>(node, "progress", &d, IDC_PROGRESS, 0, 100, 10);
             ::PostMessageW(::GetDlgItem(window, IDC_RADIO2), BM_CLICK, 0, 0);
             ::PostMessageW(::GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
         };
         dialog->dwCreate();
         pump();
     }},
    {"modeless dialog show and close", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         Main* main = run.get<Main>("main");
         if (!main)
             return;
         modeless(run, main, "dialog", IDD_TEST);
         if (auto* d = run.get<Dialog>("dialog"))
             new Watched<PWCheckBox>(d->node, "box", d, IDC_CHECK, &g_box);
         if (auto* d = run.get<Dialog>("dialog"))
             d->Hide();
         if (auto* d = run.get<Dialog>("dialog"))
             d->Show();
         if (auto* d = run.get<Dialog>("dialog"))
             d->dwClose();
         pump();
         if (auto* m = run.get<Main>("main"))
             modeless(run, m, "second", IDD_TEST);
         if (auto* d = run.get<Dialog>("second"))
             click(::GetDlgItem(d->hGetWnd(), IDCANCEL));
         pump();
     }},
    {"setup list rows by key, in a dialog", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         Dialog* dialog = modeless(run, main, "dialog", IDD_LISTS);
         fillSetup(new Setup(dialog->node, "setup", self(), dialog, IDC_SETUP, IDS_SETUP_TITLE));
         new List(dialog->node, "list", self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
         pump();
     },
     [](Trial& run) {
         for (int row : {1, 3}) {
             if (auto* s = run.get<Setup>("setup")) {
                 s->SelectItem(row);
                 if (auto* again = run.get<Setup>("setup"))
                     spaceOn(again->hGetWnd());
             }
         }
         if (auto* s = run.get<Setup>("setup"))
             s->SetCheckBox(901, 0);
         if (auto* s = run.get<Setup>("setup"))
             s->Check(912);
     }},
    {"setup list rows by click, in a main window", 0,
     [](Trial& run) {
         Main* main = mainWindow(run);
         fillSetup(new Setup(main->node, "setup", self(), main, 4713, IDS_SETUP_TITLE));
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
         pump();
     },
     [](Trial& run) {
         for (int row : {1, 3}) {
             if (auto* s = run.get<Setup>("setup")) {
                 s->SelectItem(row);
                 if (auto* again = run.get<Setup>("setup"))
                     clickAt(again->hGetWnd(), pictureOf(again, row));
             }
         }
     }},
    {"list-view column fit", 0,
     [](Trial& run) {
         Main* main = mainWindow(run);
         auto* list = new List(main->node, "list", self(), main, 4711, 0, 0, 0, 40, 0, 0);
         list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, IDS_COL_THIRD, 0);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         if (auto* l = run.get<List>("list"))
             l->ResizeHeadersToText();
         if (auto* l = run.get<List>("list"))
             l->SetHeaderWidth(0, 80);
         if (auto* l = run.get<List>("list")) {
             NMHEADERW track = {};
             track.hdr.hwndFrom = ::GetWindow(l->hGetWnd(), GW_CHILD);
             track.hdr.code = HDN_ENDTRACKW;
             ::SendMessageW(l->hGetParentWnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&track));
         }
         if (auto* m = run.get<Main>("main"))
             m->MoveWindow(20, 20, 500, 380, TRUE);
     }},
    {"tree-view selection", 0,
     [](Trial& run) {
         Main* main = mainWindow(run);
         auto* tree = new Tree(main->node, "tree", self(), main, 4712, 0, 0, 0, 40, 0, 0);
         tree->AddItem(nullptr, const_cast<wchar_t*>(L"a"), 0, 11);
         tree->AddItem(nullptr, const_cast<wchar_t*>(L"b"), 0, 12);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         for (int i = 0; i < 2; ++i) {
             if (auto* t = run.get<Tree>("tree")) {
                 HTREEITEM item = reinterpret_cast<HTREEITEM>(
                     ::SendMessageW(t->hGetWnd(), TVM_GETNEXTITEM, i == 0 ? TVGN_ROOT : TVGN_NEXT,
                                    reinterpret_cast<LPARAM>(t->hGetSelection())));
                 t->blSelectItem(item);
             }
         }
     }},
    {"splitter drag", 0,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Watched<PWSplitter>(main->node, "splitter", self(), main, 0, 0, 100, 0, 4, 0, WM_SPLIT, 10, 0);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         const UINT steps[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP};
         const int xs[] = {102, 200, 200};
         for (int i = 0; i < 3; ++i) {
             if (auto* m = run.get<Main>("main")) {
                 ::PostMessageW(m->hGetWnd(), steps[i], steps[i] == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                                MAKELPARAM(xs[i], 50));
                 pump();
             }
         }
     }},
    {"tool bar, status bar and progress bar updates", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Watched<PWToolBar>(main->node, "toolbar", self(), main, IDC_TOOLBAR, IDB_TOOLBAR, g_buttons, 0);
         new Watched<PWStatusBar>(main->node, "status", self(), main, IDC_STATUS, 0);
         Dialog* dialog = modeless(run, main, "dialog", IDD_TEST);
         new Watched<PWProgressBar>(dialog->node, "progress", dialog, IDC_PROGRESS, 0, 100, 10);
     },
     [](Trial& run) {
         if (auto* t = run.get<Watched<PWToolBar>>("toolbar"))
             t->CheckButton(IDC_TB_TWO, true);
         if (auto* t = run.get<Watched<PWToolBar>>("toolbar"))
             t->EnableButtons(false, IDC_TB_ONE, IDC_TB_TWO, 0);
         if (auto* t = run.get<Watched<PWToolBar>>("toolbar"))
             t->GetSize();
         int edges[] = {100, 200, -1};
         if (auto* s = run.get<Watched<PWStatusBar>>("status"))
             s->SetParts(edges, 3);
         if (auto* s = run.get<Watched<PWStatusBar>>("status"))
             s->SetPartText(1, const_cast<wchar_t*>(L"part"));
         if (auto* s = run.get<Watched<PWStatusBar>>("status"))
             s->GetSize();
         if (auto* p = run.get<Watched<PWProgressBar>>("progress"))
             p->SetRange(0, 50);
         if (auto* p = run.get<Watched<PWProgressBar>>("progress"))
             p->SetPos(25);
         if (auto* m = run.get<Main>("main"))
             m->MoveWindow(20, 20, 520, 400, TRUE);
     }},
    {"radio buttons", 0,
     [](Trial& run) {
         Main* main = mainWindow(run);
         Dialog* dialog = modeless(run, main, "dialog", IDD_TEST);
         new Watched<PWRadioButtonGroup>(dialog->node, "radios", dialog, &g_group, IDC_RADIO1, IDC_RADIO2,
                                         IDC_RADIO3, 0);
         new Watched<PWRadioButton>(dialog->node, "box", dialog, IDC_CHECK, &g_box);
         new Watched<PWProgressBar>(dialog->node, "progress", dialog, IDC_PROGRESS, 0, 100, 10);
     },
     [](Trial& run) {
         for (int id : {IDC_RADIO2, IDC_CHECK, IDC_RADIO3}) {
             if (auto* d = run.get<Dialog>("dialog"))
                 click(::GetDlgItem(d->hGetWnd(), id));
             pump();
         }
         if (auto* g = run.get<Watched<PWRadioButtonGroup>>("radios"))
             g->Check(IDC_RADIO1);
         pump();
         if (auto* b = run.get<Watched<PWRadioButton>>("box"))
             b->Check();
         pump();
     }},
    {"menu set and reload, and accelerators", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "probe", main, 4998, 0, 100, 0);
     },
     [](Trial& run) {
         if (auto* m = run.get<Main>("main"))
             new Watched<PWMenu>(m->node, "menu", self(), m, IDM_MAIN);
         if (auto* m = run.get<Main>("main"))
             new Watched<PWAccel>(m->node, "accel", self(), m, IDA_MAIN);
         if (auto* menu = run.get<Watched<PWMenu>>("menu"))
             menu->CheckItem(IDM_TOGGLE, true);
         if (auto* menu = run.get<Watched<PWMenu>>("menu"))
             menu->EnableItem(IDM_OPEN, false);
         if (auto* m = run.get<Main>("main"))
             m->reload(other());
         if (auto* m = run.get<Main>("main"))
             ::SendMessageW(m->hGetWnd(), WM_COMMAND, IDM_OPEN, 0);
         if (auto* m = run.get<Main>("main")) {
             HWND window = m->hGetWnd();
             ::PostMessageW(window, WM_KEYDOWN, VK_F5, 1);
             ::PostMessageW(window, WM_KEYUP, VK_F5, 0xC0000001);
             ::PostQuitMessage(0);
             m->dwDispatchLoop();
         }
         pump();
     }},
    {"a thread's posts", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "first", main, 4998, 0, 100, 0);
         new Probe(main->node, "second", main, 4997, 0, 100, 0);
         new Probe(main->node, "third", main, 4996, 0, 100, 0);
     },
     [](Trial& run) {
         Main* main = run.get<Main>("main");
         if (!main)
             return;
         static std::pair<HWND, int> state;
         state = {main->hGetWnd(), 0};
         PWThread thread;
         thread.lpRoutine = postThreeTimes;
         thread.lpParam = &state;
         if (thread.dwStart() != 0) {
             fail("the thread did not start");
             return;
         }
         // The worker ends by itself after its third post; its posts are handled as they come.
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (::MsgWaitForMultipleObjects(1, &thread.hThread, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
                std::chrono::steady_clock::now() < deadline)
             pump();
         thread.Stop();
         pump();
     }},
    {"destroy-all", 3,
     [](Trial& run) {
         Main* main = mainWindow(run);
         new Probe(main->node, "first", main, 4998, 0, 100, 0);
         new Watched<PWStatusBar>(main->node, "status", self(), main, IDC_STATUS, 0);
         new Probe(main->node, "third", main, 4996, 0, 100, 0);
         Dialog* dialog = modeless(run, main, "dialog", IDD_LISTS);
         fillSetup(new Setup(dialog->node, "setup", self(), dialog, IDC_SETUP, IDS_SETUP_TITLE));
         new Tree(dialog->node, "tree", self(), dialog, IDC_TREE, 0, 0, 0, 0, 0, 0);
     },
     [](Trial& run) {
         if (auto* m = run.get<Main>("main"))
             ::SendMessageW(m->hGetWnd(), WM_PROBE, 0, 0);
         if (auto* m = run.get<Main>("main"))
             m->dwClose();
         pump();
     }},
};

// Deletes what is left, ends what windows are left, and checks that no class stays.
void endRun(Trial& run) {
    run.armed = false;
    for (auto it = run.nodes.rbegin(); it != run.nodes.rend(); ++it) {
        if ((*it)->alive)
            delete (*it)->object;
    }
    for (HWND window : run.windows) {
        if (::IsWindow(window))
            ::SendMessageW(window, WM_CLOSE, 0, 0);
    }
    for (HWND window : run.windows) {
        if (::IsWindow(window))
            ::DestroyWindow(window);
    }
    pump();
    for (const std::wstring& name : run.classes) {
        WNDCLASSEXW info = {};
        info.cbSize = sizeof(info);
        if (::GetClassInfoExW(self(), name.c_str(), &info)) {
            fail("a window class is left registered");
            ::UnregisterClassW(name.c_str(), self());
        }
    }
    const LONG faults = ::InterlockedExchange(&g_faultCount, 0);
    for (LONG i = 0; i < faults && i < 32; ++i)
        run.failures.push_back(g_faults[i].text);
    if (faults > 32)
        run.failures.push_back("and " + std::to_string(faults - 32) + " faults more");
    Fence::get().endRun();
}

// A run that does not end within a minute is told, with its strike, and ends the program.
std::atomic<ULONGLONG> g_runStart{0};

DWORD WINAPI watchdog(void*) {
    for (;;) {
        ::Sleep(1000);
        const ULONGLONG start = g_runStart;
        if (start == 0 || ::GetTickCount64() - start < 60000)
            continue;
        Trial* run = g_run;
        char text[512];
        const int length = std::snprintf(text, sizeof text, "\nHANG in scenario \"%s\", %s%s, target %s\n",
                                         run ? run->scenario : "?", run && run->at ? "moment " : "",
                                         run && run->at ? run->at->what.c_str() : "counting run",
                                         run && run->at ? targetName(run->target) : "-");
        DWORD written = 0;
        if (length > 0)
            ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written,
                        nullptr);
        ::TerminateProcess(::GetCurrentProcess(), 4);
    }
}

// What every run of a scenario starts from, the counting run as every strike: the values that the rows and
// buttons show, the cursor away from every window, no capture.
void startState() {
    g_check = 0;
    g_radio = 1;
    g_group = 0;
    g_box = 0;
    ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 8, ::GetSystemMetrics(SM_CYSCREEN) - 8);
    ::ReleaseCapture();
}

// Every drag and click of the scenario has ended: no window may hold the mouse, whose input it would take.
void checkCapture(Trial& run) {
    HWND held = ::GetCapture();
    if (!held)
        return;
    std::string who;
    auto wrapped = run.wrapped.find(held);
    if (wrapped != run.wrapped.end())
        who = "the window of " + wrapped->second.second->name +
              (wrapped->second.second->alive ? "" : ", whose object was deleted");
    for (const auto& n : run.nodes) {
        if (who.empty() && n->alive && n->object->hGetWnd() == held)
            who = n->name;
    }
    if (who.empty()) {
        wchar_t type[64] = {};
        ::GetClassNameW(held, type, 64);
        who = "a window of the class ";
        for (const wchar_t* c = type; *c; ++c)
            who += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    fail("the mouse capture is held by " + who + " after the drag's button went up");
}

void play(const Scenario& scenario, Trial& run) {
    static const HANDLE dog = ::CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    (void)dog;
    g_runStart = ::GetTickCount64();
    startState();
    g_run = &run;
    run.scenario = scenario.name;
    scenario.build(run);
    pump();
    run.armed = true;
    scenario.act(run);
    probeAll(run);
    run.armed = false;
    checkCapture(run);
    endRun(run);
    g_run = nullptr;
    g_runStart = 0;
}

struct Strikes : ::testing::TestWithParam<const Scenario*> {
    static void SetUpTestSuite() {
        std::setvbuf(stdout, nullptr, _IONBF, 0); // all that was told, also when a fault ends the program
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_DATE_CLASSES};
        ::InitCommonControlsEx(&icc);
        handler = ::AddVectoredExceptionHandler(1, onFault);
        before = ::SetUnhandledExceptionFilter(lastWord);
        libraryFenced = fenceLibraryBlocks();
    }
    static void TearDownTestSuite() {
        ::SetUnhandledExceptionFilter(before);
        ::RemoveVectoredExceptionHandler(handler);
    }
    static inline PVOID handler = nullptr;
    static inline LPTOP_LEVEL_EXCEPTION_FILTER before = nullptr;
    static inline bool libraryFenced = false;
};

// The faults told outside every run, between the runs.
void faultsBetweenRuns(const char* scenario) {
    const LONG faults = ::InterlockedExchange(&g_faultCount, 0);
    for (LONG i = 0; i < faults && i < 32; ++i)
        ADD_FAILURE() << scenario << ", between its runs: " << g_faults[i].text;
}

TEST_P(Strikes, EveryMomentEveryTarget) {
    ASSERT_NE(other(), nullptr);
    ASSERT_TRUE(libraryFenced) << "the library's heap functions could not be led to the fence";
    const Scenario& scenario = *GetParam();
    const auto start = std::chrono::steady_clock::now();
    Trial counting;
    play(scenario, counting);
    for (const std::string& f : counting.failures)
        ADD_FAILURE() << scenario.name << ", no strike: " << f;
    int strikes = 0, failed = 0, missed = 0, distinct = 0;
    std::vector<std::string> keys, struck;
    for (const Moment& m : counting.moments) {
        if (holds(keys, m.key))
            continue;
        keys.push_back(m.key);
        ++distinct;
        for (const auto& [target, victim] : m.strikes) {
            // The parent or root that ends while any of its children takes the same way ends alike: it is
            // struck once on that way.
            const std::string once = target == Target::Parent || target == Target::Root
                                         ? m.path + " ends " + std::to_string(victim)
                                         : m.key + " " + targetName(target);
            if (holds(struck, once))
                continue;
            struck.push_back(once);
            Trial run;
            run.counting = false;
            run.at = &m;
            run.target = target;
            run.victim = victim;
            run.victimName = counting.nodes[static_cast<std::size_t>(victim)]->name;
            play(scenario, run);
            ++strikes;
            if (!run.struck) {
                ++missed; // the moment did not come again: the run went another way than the counting run
                ADD_FAILURE() << scenario.name << ", moment " << m.what << " #" << m.occurrence << ", target "
                              << targetName(target) << " ("
                              << counting.nodes[static_cast<std::size_t>(victim)]->name << "): not reached";
            }
            if (run.failures.empty())
                continue;
            ++failed;
            std::string text;
            for (const std::string& f : run.failures)
                text += "\n    " + f;
            ADD_FAILURE() << scenario.name << ", moment " << m.what << " #" << m.occurrence << ", target "
                          << targetName(target) << " ("
                          << counting.nodes[static_cast<std::size_t>(victim)]->name << "):" << text;
        }
    }
    // A scenario without a strike tests nothing: its act reached no handler of a watched object.
    if (strikes == 0)
        ADD_FAILURE() << scenario.name << ": no strike: its act reached no handler of a watched object";
    faultsBetweenRuns(scenario.name);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "[ strikes  ] %-45s %4zu moments, %4d distinct, %5d strikes, %4d failed, %3d not reached, %6.1f s\n",
        scenario.name, counting.moments.size(), distinct, strikes, failed, missed, seconds);
    std::fflush(stdout);
}

std::vector<const Scenario*> scenarios() {
    std::vector<const Scenario*> all;
    for (const Scenario& s : kScenarios)
        all.push_back(&s);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Strikes, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<const Scenario*>& param) {
                             std::string name = "group" + std::to_string(param.param->group) + "_";
                             for (const char* c = param.param->name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             }
                             return name;
                         });

// Each ctest test runs one group: a scenario in none would never run.
TEST(StrikeGroups, EveryScenarioInOne) {
    for (const Scenario& s : kScenarios)
        EXPECT_TRUE(s.group >= 0 && s.group < QMW_STRIKE_GROUPS)
            << "scenario \"" << s.name << "\" is in group " << s.group << ", which no ctest test runs";
}

} // namespace
