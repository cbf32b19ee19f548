// Every call out of the window library, to a hook, a handler or a platform call that sends a message, goes
// through its one way (qmw::Call in src/internal.h). This reads the library's sources and names each call
// made outside it, by file and line. It only reads text, so it runs on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Platform calls that reach no window's handler: queries, resources, memory, drawing, posts, threads.
const std::set<std::string> kSafe = {
    // window and cursor queries; the user-data and message-result slots send nothing
    "GetWindowLongPtrW", "SetWindowLongPtrW", "GetWindowLongW", "IsWindow", "GetDlgItem", "GetMenu",
    "GetClientRect", "GetWindowRect", "ScreenToClient", "GetCapture", "GetCursorPos", "GetMessagePos",
    "GetClassNameW", "GetClassInfoExW", "GetSysColor", "GetSystemMetrics", "PtInRect", "SetRect", "SetCursor",
    // posted, not sent
    "PostMessageW", "PostQuitMessage", "TranslateMessage",
    // resources, menus and image lists as data
    "LoadStringW", "LoadIconW", "LoadBitmapW", "LoadCursorW", "LoadMenuW", "LoadAcceleratorsW",
    "CreatePopupMenu", "AppendMenuW", "EnableMenuItem", "CheckMenuItem", "DestroyMenu",
    "DestroyAcceleratorTable", "ImageList_Create", "ImageList_Add", "ImageList_ReplaceIcon",
    "ImageList_SetBkColor", "ImageList_Destroy", "RegisterClassExW", "UnregisterClassW",
    "InitCommonControlsEx",
    // drawing
    "GetDC", "GetDCEx", "ReleaseDC", "DrawFocusRect", "SelectObject", "DeleteObject", "GetObjectW",
    "CreateFontIndirectW", "GetTextMetricsW",
    // memory, text, errors, threads and locks
    "GlobalAlloc", "GlobalFree", "wvsprintfW", "GetLastError", "SetLastError", "InitializeCriticalSection",
    "EnterCriticalSection", "LeaveCriticalSection", "InterlockedIncrement", "CreateEventW", "SetEvent",
    "ResetEvent", "WaitForSingleObject", "CloseHandle", "CreateThread", "TerminateThread", "CreateMutexW",
    "OpenMutexW", "ReleaseMutex"};

// The library's own members that send or run hooks, and the sending platform calls, when they are called
// without the global scope (as members, or through a class name).
const std::set<std::string> kOut = {
    // hooks and virtual handlers
    "dwOnCreate", "dwOnClose", "dwOnCommand", "dwOnNotify", "dwMessageHandler", "dwClose", "dwReload",
    "EnableItem", "EnableItems", "OnSelected", "OnUnSelected", "_dwChildMessageHandler",
    "_DestroyChildObject", "_DestroyAllChildObjects",
    // the thin wrappers of the base class and the dialogs
    "SendMessageW", "SendMessageToParent", "MoveWindow", "ShowWindow", "Show", "Hide", "Enable", "Disable",
    "EnableWindow", "UpdateWindow", "LockWindowUpdate", "UnlockWindowUpdate", "DestroyWindow", "SetFocus",
    "BringWindowToTop", "SetCaption", "GetCaption", "SetWindowLongW", "dwSetIcon", "dwSetCaption",
    "blEndDialog", "Track",
    // platform calls
    "SendMessage", "SendMessageA", "SendDlgItemMessageW", "SetDlgItemTextW", "SetDlgItemTextA",
    "SetWindowTextW", "SetWindowPos", "EndDialog", "DialogBoxParamW", "CreateDialogParamW", "CreateWindowExW",
    "DefWindowProcW", "DispatchMessageW", "TrackPopupMenu", "SetMenu", "SetCapture", "ReleaseCapture"};

// Control macros that expand to a sent message.
const std::vector<std::string> kMacroPrefixes = {"ListView_", "TreeView_", "Header_",   "TabCtrl_",
                                                 "Button_",   "Edit_",     "ComboBox_", "ListBox_",
                                                 "DateTime_", "Static_",   "ToolBar_",  "Status_"};

struct Token {
    std::string text;
    int line;
};

// Comments and literals blanked, lines kept.
std::string code(const std::string& source) {
    std::string out = source;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            --i;
        } else if (out[i] == '"' || out[i] == '\'') {
            const char quote = out[i];
            out[i] = ' ';
            for (++i; i < out.size() && out[i] != quote; ++i) {
                if (out[i] == '\\' && i + 1 < out.size())
                    out[i++] = ' ';
                if (out[i] != '\n')
                    out[i] = ' ';
            }
            if (i < out.size())
                out[i] = ' ';
        }
    }
    return out;
}

std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            out.push_back({text.substr(i, end - i), line});
            i = end;
        } else if (text.compare(i, 2, "::") == 0 || text.compare(i, 2, "->") == 0) {
            out.push_back({text.substr(i, 2), line});
            i += 2;
        } else {
            out.push_back({std::string(1, static_cast<char>(c)), line});
            ++i;
        }
    }
    return out;
}

bool isName(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

// A name before "::" that makes the call a qualified one, rather than a keyword before a global call.
bool qualifies(const std::string& t) {
    static const std::set<std::string> keywords = {"return", "else", "do", "case", "new", "delete", "throw"};
    return isName(t) && keywords.count(t) == 0;
}

// The way's frame classes.
bool frameType(const std::string& t) {
    return t == "Call" || t == "Walk" || t == "Building";
}

// The calls made outside the way in one file's text, as "name:line".
std::vector<std::string> strays(const std::string& source) {
    const std::vector<Token> t = tokens(code(source));
    std::vector<std::string> found;
    std::set<std::string> frames;   // names of the call frames declared in the file
    std::vector<bool> inWay;        // per open parenthesis: inside the way
    std::vector<bool> namespaceish; // per open brace: a namespace's (its contents are definitions)
    auto at = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < t.size() ? t[i].text : none;
    };
    auto skipBody = [&](size_t i) { // from a token before a body, to the token after its closing brace
        int parens = 0;
        while (i < t.size() && !(parens == 0 && at(i) == "{")) {
            parens += at(i) == "(" ? 1 : at(i) == ")" ? -1 : 0;
            ++i;
        }
        for (int depth = 0; i < t.size(); ++i) {
            depth += at(i) == "{" ? 1 : at(i) == "}" ? -1 : 0;
            if (depth == 0)
                return i + 1;
        }
        return i;
    };
    for (size_t i = 0; i < t.size();) {
        const std::string& s = at(i);
        const bool atDefinitions =
            std::all_of(namespaceish.begin(), namespaceish.end(), [](bool n) { return n; });
        // The way itself: its class bodies and its members' definitions.
        if (s == "class" && frameType(at(i + 1)) && at(i + 2) != ";") {
            i = skipBody(i);
            continue;
        }
        if (atDefinitions && frameType(s) && at(i + 1) == "::") {
            i = skipBody(i);
            continue;
        }
        // The thread and mutex classes own no window: their members' names mean nothing here.
        if (atDefinitions && (s == "PWThread" || s == "PWMutex") && at(i + 1) == "::") {
            i = skipBody(i);
            continue;
        }
        if (frameType(s) && (isName(at(i + 1)) || (at(i + 1) == "&" && isName(at(i + 2)))))
            frames.insert(at(i + 1) == "&" ? at(i + 2) : at(i + 1));
        if (s == "{") {
            namespaceish.push_back(i > 0 && (at(i - 1) == "namespace" || at(i - 2) == "namespace"));
        } else if (s == "}") {
            if (!namespaceish.empty())
                namespaceish.pop_back();
        } else if (s == "(") {
            const std::string& callee = i > 0 ? at(i - 1) : at(t.size());
            const bool member = i > 1 && (at(i - 2) == "." || at(i - 2) == "->");
            const bool opens = callee == "Out" || frames.count(callee) > 0 || (member && callee == "Send");
            inWay.push_back((!inWay.empty() && inWay.back()) || opens);
        } else if (s == ")") {
            if (!inWay.empty())
                inWay.pop_back();
        } else if (isName(s) && at(i + 1) == "(" && (inWay.empty() || !inWay.back())) {
            const bool global = i > 0 && at(i - 1) == "::" && (i < 2 || !qualifies(at(i - 2)));
            bool stray = false;
            if (global)
                stray = kSafe.count(s) == 0;
            else if (!atDefinitions)
                stray = kOut.count(s) > 0;
            for (const std::string& prefix : kMacroPrefixes)
                stray = stray || s.rfind(prefix, 0) == 0;
            if (stray)
                found.push_back(s + ":" + std::to_string(t[i].line));
        }
        ++i;
    }
    return found;
}

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SourceRule, EveryCallOutOfTheLibraryTakesTheOneWay) {
    const std::filesystem::path sources = QMW_SOURCES;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(sources)) {
        const auto ext = entry.path().extension();
        if (ext == ".cpp" || ext == ".h")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no sources in " << sources;
    std::string report;
    for (const auto& file : files)
        for (const std::string& stray : strays(read(file)))
            report += "  " + file.filename().string() + ":" + stray.substr(stray.rfind(':') + 1) + ": " +
                      stray.substr(0, stray.rfind(':')) + " outside qmw::Call\n";
    EXPECT_TRUE(report.empty()) << "calls out of the library made outside its one way:\n" << report;
}

// What the reading itself tells apart, on small pieces of source.
TEST(SourceRule, TellsCallsInsideTheWayFromCallsOutsideIt) {
    struct Case {
        const char* source;
        std::vector<std::string> strays;
    };
    const Case cases[] = {
        {"void f() { ::SendMessageW(h, 1, 0, 0); }", {"SendMessageW:1"}},
        {"void f() { qmw::Call call(this);\n call.Send(h, 1, 0, 0); }", {}},
        {"void f() { qmw::Call(this).Send(h, 1, 0, 0); }", {}},
        {"void g(qmw::Call& c) { c([&] { ::SetMenu(h, m); }); }", {}},
        {"void f() { qmw::Out(this, [&] { ::ShowWindow(h, 5); }); }", {}},
        {"void f() { qmw::Call c(this);\n c([&] {\n return dwOnClose(); }); }", {}},
        {"void f() {\n if (x)\n  self->dwOnClose(); }", {"dwOnClose:3"}},
        {"void f() { MoveWindow(0, 0, 1, 1, 1); ListView_SetItemState(h, 0, 0, 0); }",
         {"MoveWindow:1", "ListView_SetItemState:1"}},
        {"void f() { ::GetWindowLongPtrW(h, 0); std::free(p); qmw::dwLastError(); }", {}},
        {"// ::SendMessageW(h, 1, 0, 0);\nvoid f() { g(\"::EndDialog(\"); }", {}},
        {"namespace a {\nDWORD X::dwClose() { return 0; }\n}", {}},
        {"void f() {\n ::DestroyWindow(h); }", {"DestroyWindow:2"}},
        {"BOOL f() { return ::EndDialog(h, 0); }", {"EndDialog:1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strays(c.source), c.strays) << c.source;
}

} // namespace
