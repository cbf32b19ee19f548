// Plain Win32 twins of the strike test's exclusions: the same windows, made and ended with the platform's
// own calls, without the window library. Each case ends a window at one moment and passes when the
// platform faults there, as the strike test's exclusion of that moment says it does.
//
//   plain_twin <case>...          runs each case in a child process of its own
//   plain_twin --child <case>     runs the case in this process: exit code 0 when the platform went on (its
//                                 heap valid, a later dialog made), 2 when it faulted, 3 when an assertion
//                                 of the platform's ended it
#include "code_place.h"
#include "test_ids.h"
#include "wine_settings.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

enum class Setup { Dialog, Tree, List, GridList };
enum class At { Main, Dialog };            // the window that gets the message
enum class Phase { ComingUp, ShownAgain }; // the dialog's creation and first show, or its show after a hide
enum class Victim { Control, Dialog };     // the control the notice is about, or the dialog

struct Case {
    const char* name;
    Setup setup;
    At at;
    UINT message;
    UINT code;   // a notice's code
    DWORD stage; // a custom-draw notice's stage
    UINT within; // the dialog's message that the platform's dialog procedure handles meanwhile, or 0
    Phase phase;
    Victim victim;
};

const Case kCases[] = {
    // The tree view reads its data after its notice that the selection is changing.
    {"tree_selchanging", Setup::Tree, At::Main, WM_NOTIFY, static_cast<UINT>(TVN_SELCHANGINGW), 0, 0,
     Phase::ComingUp, Victim::Control},
    // The list view after its custom-draw notice of an item, and of the whole list with grid lines.
    {"list_itemprepaint", Setup::List, At::Main, WM_NOTIFY, static_cast<UINT>(NM_CUSTOMDRAW),
     CDDS_ITEMPREPAINT, 0, Phase::ComingUp, Victim::Control},
    {"gridlist_prepaint", Setup::GridList, At::Main, WM_NOTIFY, static_cast<UINT>(NM_CUSTOMDRAW),
     CDDS_PREPAINT, 0, Phase::ComingUp, Victim::Control},
    // The dialog procedure, handling the dialog's focus as it comes up, moves the focus to a button: the
    // dialog loses the focus, and the button paints it.
    {"dialog_focus_coming_up", Setup::Dialog, At::Dialog, WM_KILLFOCUS, 0, 0, WM_SETFOCUS, Phase::ComingUp,
     Victim::Dialog},
    {"dialog_button_focus_coming_up", Setup::Dialog, At::Dialog, WM_CTLCOLORBTN, 0, 0, WM_SETFOCUS,
     Phase::ComingUp, Victim::Dialog},
    // The dialog procedure, handling the activation of a dialog shown again, gives the focus back to its
    // button: the main window's input method context goes, and the button paints the focus.
    {"dialog_activation_main_context", Setup::Dialog, At::Main, WM_IME_SETCONTEXT, 0, 0, WM_ACTIVATE,
     Phase::ShownAgain, Victim::Dialog},
    {"dialog_activation_button", Setup::Dialog, At::Dialog, WM_CTLCOLORBTN, 0, 0, WM_ACTIVATE,
     Phase::ShownAgain, Victim::Dialog},
};

const Case* g_case = nullptr;
bool g_armed = false;
bool g_reached = false;
Phase g_phase = Phase::ComingUp;
HWND g_dialog = nullptr;
WNDPROC g_dialogOriginal = nullptr;

// The dialog's messages under way; `platform` once the dialog procedure has returned.
struct Frame {
    UINT message;
    bool platform;
};
Frame g_frames[64];
int g_depth = 0;

void say(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
                nullptr);
}

// The first fault is the outcome: told without the heap, which it may have broken, and the child ends.
LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if ((record->ExceptionCode & 0xF0000000u) != 0xC0000000u)
        return EXCEPTION_CONTINUE_SEARCH;
    char where[MAX_PATH + 32];
    qmwtest::codePlace(record->ExceptionAddress, where, sizeof where);
    const bool access = record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2;
    char text[640];
    std::snprintf(text, sizeof text, "%s: the platform faulted: exception 0x%lX at %s%s%p\n", g_case->name,
                  record->ExceptionCode, where,
                  access ? (record->ExceptionInformation[0] == 1 ? ", a write of " : ", a read of ") : ", ",
                  access ? reinterpret_cast<void*>(record->ExceptionInformation[1]) : nullptr);
    say(text);
    ::TerminateProcess(::GetCurrentProcess(), 2);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Ends the case's victim at the case's moment, once.
void strikeAt(At at, UINT message, LPARAM lParam) {
    const Case& c = *g_case;
    if (!g_armed || at != c.at || message != c.message || g_phase != c.phase)
        return;
    HWND control = nullptr;
    if (message == WM_NOTIFY) {
        const auto* notice = reinterpret_cast<const NMHDR*>(lParam);
        if (notice->code != c.code || (c.code == static_cast<UINT>(NM_CUSTOMDRAW) &&
                                       reinterpret_cast<const NMCUSTOMDRAW*>(lParam)->dwDrawStage != c.stage))
            return;
        control = notice->hwndFrom;
    }
    if (c.within) {
        bool inside = false;
        for (int i = 0; i < g_depth; ++i)
            inside = inside || (g_frames[i].message == c.within && g_frames[i].platform);
        if (!inside)
            return;
    }
    g_armed = false;
    g_reached = true;
    ::DestroyWindow(c.victim == Victim::Control ? control : g_dialog);
}

INT_PTR CALLBACK dialogProc(HWND, UINT message, WPARAM, LPARAM lParam) {
    strikeAt(At::Dialog, message, lParam);
    if (g_depth > 0 && g_frames[g_depth - 1].message == message)
        g_frames[g_depth - 1].platform = true;
    return FALSE; // as the library's dialogs: the focus is set as the dialog is activated
}

// In front of the dialog's own procedure: which of its messages are under way.
LRESULT CALLBACK dialogFrames(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool kept = g_depth < 64;
    if (kept)
        g_frames[g_depth++] = {message, false};
    const LRESULT result = ::CallWindowProcW(g_dialogOriginal, dialog, message, wParam, lParam);
    if (kept)
        --g_depth;
    return result;
}

// The case's dialog, whose messages are watched from its first one on, as the strike test watches them.
INT_PTR CALLBACK watchedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        g_dialog = dialog;
        g_dialogOriginal = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&dialogFrames)));
    }
    return dialogProc(dialog, message, wParam, lParam);
}

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    strikeAt(At::Main, message, lParam);
    if (message == WM_NOTIFY &&
        reinterpret_cast<const NMHDR*>(lParam)->code == static_cast<UINT>(NM_CUSTOMDRAW) &&
        reinterpret_cast<const NMCUSTOMDRAW*>(lParam)->dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW; // as the settings list asks for
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// A modeless dialog, made and shown as the library makes one.
HWND makeDialog(HWND owner) {
    HWND dialog =
        ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TEST), owner, dialogProc, 0);
    if (dialog)
        ::ShowWindow(dialog, SW_SHOW);
    return dialog;
}

HWND makeControl(HWND main, const wchar_t* type, DWORD style) {
    return ::CreateWindowExW(0, type, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, 300, 200, main,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(100)), ::GetModuleHandleW(nullptr),
                             nullptr);
}

void act(HWND main) {
    switch (g_case->setup) {
    case Setup::Dialog: {
        HWND dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TEST), main,
                                           watchedDialogProc, 0);
        if (::IsWindow(dialog))
            ::ShowWindow(dialog, SW_SHOW);
        pump();
        g_phase = Phase::ShownAgain;
        if (::IsWindow(dialog))
            ::ShowWindow(dialog, SW_HIDE);
        pump();
        if (::IsWindow(dialog))
            ::ShowWindow(dialog, SW_SHOW);
        pump();
        if (::IsWindow(dialog))
            ::DestroyWindow(dialog);
        break;
    }
    case Setup::Tree: {
        HWND tree = makeControl(main, WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
        HTREEITEM items[2] = {};
        for (HTREEITEM& item : items) {
            TVINSERTSTRUCTW insert = {};
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT;
            insert.item.pszText = const_cast<wchar_t*>(L"item");
            item = reinterpret_cast<HTREEITEM>(
                ::SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
        }
        for (HTREEITEM item : items) {
            if (::IsWindow(tree))
                ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
            pump();
        }
        if (::IsWindow(tree))
            ::DestroyWindow(tree);
        break;
    }
    case Setup::List:
    case Setup::GridList: {
        HWND list = makeControl(main, WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS);
        if (g_case->setup == Setup::GridList)
            ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 200;
        column.pszText = const_cast<wchar_t*>(L"Name");
        ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        for (int i = 0; i < 3; ++i) {
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<wchar_t*>(L"row");
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        ::UpdateWindow(list);
        pump();
        if (::IsWindow(list))
            ::DestroyWindow(list);
        break;
    }
    }
}

int child(const Case& c) {
    g_case = &c;
    ::AddVectoredExceptionHandler(1, onFault);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSW type = {};
    type.lpfnWndProc = mainProc;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = L"PlainTwinMain";
    ::RegisterClassW(&type);
    HWND main = ::CreateWindowExW(0, type.lpszClassName, L"twin", WS_OVERLAPPEDWINDOW, 20, 20, 600, 420,
                                  nullptr, nullptr, type.hInstance, nullptr);
    ::ShowWindow(main, SW_SHOWNORMAL);
    ::UpdateWindow(main);
    pump();
    g_armed = true;
    act(main);
    g_armed = false;
    pump();
    // What a program needs next: a heap that holds, and a new dialog that comes up.
    const bool heap = ::HeapValidate(::GetProcessHeap(), 0, nullptr) != 0;
    HWND later = makeDialog(main);
    pump();
    if (later)
        ::DestroyWindow(later);
    ::DestroyWindow(main);
    pump();
    char text[256];
    if (!g_reached)
        std::snprintf(text, sizeof text, "%s: the moment did not come\n", c.name);
    else
        std::snprintf(text, sizeof text, "%s: the platform went on; its heap %s, a later dialog %s\n", c.name,
                      heap ? "holds" : "is broken", later ? "came up" : "did not come up");
    say(text);
    return !g_reached ? 4 : heap && later ? 0 : 2;
}

// The case in a child process: the platform's fault ends only that one.
bool faultsInChild(const Case& c) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t command[2 * MAX_PATH];
    std::swprintf(command, 2 * MAX_PATH, L"\"%ls\" --child %hs", path, c.name);
    STARTUPINFOW start = {};
    start.cb = sizeof(start);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
        std::printf("%s: the child did not start: error %lu\n", c.name, ::GetLastError());
        return false;
    }
    // A child that faults ends at once, one that goes on within seconds: the deadline only ends a hang.
    DWORD code = 0;
    if (::WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.hProcess, &code);
    } else {
        ::TerminateProcess(process.hProcess, 5);
        std::printf("%s: the child hung\n", c.name);
        code = 5;
    }
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    const bool faulted = code == 2 || code == 3;
    if (!faulted)
        std::printf(
            "%s: the platform did not fault here (exit code %lu): the strike test's exclusion of this "
            "moment is no longer needed\n",
            c.name, code);
    return faulted;
}

const Case* named(const char* name) {
    for (const Case& c : kCases) {
        if (std::strcmp(c.name, name) == 0)
            return &c;
    }
    std::printf("plain_twin: no case \"%s\"\n", name);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        const Case* c = named(argv[2]);
        return c ? child(*c) : 1;
    }
    std::printf("plain_twin: the platform alone, at the moments the strike test leaves out\n");
    // The strike test's windows are unmanaged (wine_settings.h); a child reads the setting as it starts.
    if (qmwtest::underWine())
        qmwtest::setUnmanagedWindows();
    bool all = argc > 1;
    for (int i = 1; i < argc; ++i) {
        const Case* c = named(argv[i]);
        all = c && faultsInChild(*c) && all;
    }
    return all ? 0 : 1;
}
