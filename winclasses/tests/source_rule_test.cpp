// Every call out of the window library, to a hook, a handler or a platform call that sends a message, goes
// through its one way (qmw::Call in src/internal.h). This reads the library's code, its sources and the
// inline bodies of its public headers, and names each call made outside it, by file and line. It only reads
// text, so it runs on every platform.
//
// A called name is the library's when its headers declare it or its source defines it; a frame or a lambda
// of the function; a keyword; a computing macro of the platform's headers; or a name of std. Every other
// called name is a platform call, qualified or not: it is on the safe list (some entries only with the
// arguments that send nothing) or inside a frame. A step (what a frame runs at once) holds one call out,
// and a frame in a member names the member's object, unless one that does is open around it.
//
// A frame made with no object (qmw::Out(nullptr, ...)) watches none: a deletion marks only the open frames
// that name the object. A function that calls out where no frame that names an object is open therefore
// frames none of its callers: a member calls it inside a frame of its object, and a caller that is no
// member, or a static one, watches no object either where it calls it without such a frame.
//
// The text does not show, and so this does not catch: what a pointer points to (a frame is judged by the
// name it is given), a call through a pointer that a call returns or a structure of another's holds,
// whether a menu that is destroyed is still set on a window, and whether the thread a wait waits for sends
// to this one (`PWThread::Stop` waits for a worker that runs the caller's routine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Platform calls that reach no window's handler: queries, resources, memory, drawing, posts, threads.
const std::set<std::string> kSafe = {
    // window and cursor queries, and the window slots below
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
    "GlobalAlloc", "GlobalFree", "wvsprintfW", "lstrcpynW", "lstrlenW", "GetLastError", "SetLastError",
    "InitializeCriticalSection", "EnterCriticalSection", "LeaveCriticalSection", "InterlockedIncrement",
    "CreateEventW", "SetEvent", "ResetEvent", "WaitForSingleObject", "CloseHandle", "CreateThread",
    "TerminateThread", "CreateMutexW", "OpenMutexW", "ReleaseMutex"};

// Safe-list entries that send for some arguments: the argument, by place, and its values that send nothing.
const std::map<std::string, std::pair<size_t, std::set<std::string>>> kSafeOnlyWith = {
    // the style slots send WM_STYLECHANGING and WM_STYLECHANGED
    {"SetWindowLongPtrW", {1, {"GWLP_USERDATA", "DWLP_MSGRESULT"}}}};

// The library's own members that send or run hooks: the hooks and virtual handlers, and the thin wrappers
// of the base class and the dialogs.
const std::set<std::string> kOut = {"dwOnCreate",
                                    "dwOnClose",
                                    "dwOnCommand",
                                    "dwOnNotify",
                                    "dwMessageHandler",
                                    "dwClose",
                                    "dwReload",
                                    "EnableItem",
                                    "EnableItems",
                                    "OnSelected",
                                    "OnUnSelected",
                                    "_dwChildMessageHandler",
                                    "_DestroyChildObject",
                                    "_DestroyAllChildObjects",
                                    "SendMessageW",
                                    "SendMessageToParent",
                                    "MoveWindow",
                                    "ShowWindow",
                                    "Show",
                                    "Hide",
                                    "Enable",
                                    "Disable",
                                    "EnableWindow",
                                    "UpdateWindow",
                                    "LockWindowUpdate",
                                    "UnlockWindowUpdate",
                                    "DestroyWindow",
                                    "SetFocus",
                                    "BringWindowToTop",
                                    "SetCaption",
                                    "GetCaption",
                                    "SetWindowLongW",
                                    "dwSetIcon",
                                    "dwSetCaption",
                                    "blEndDialog",
                                    "Track"};

// Macros of the platform's headers that send: the control macros of commctrl.h and windowsx.h, and the
// window macros and message forwarders of windowsx.h. They are never safe.
const std::vector<std::string> kSendingPrefixes = {"ListView_",  "TreeView_", "Header_",     "TabCtrl_",
                                                   "DateTime_",  "MonthCal_", "Animate_",    "Pager_",
                                                   "Button_",    "Edit_",     "ComboBox_",   "ListBox_",
                                                   "ScrollBar_", "Static_",   "FORWARD_WM_", "HANDLE_WM_"};
const std::set<std::string> kSendingMacros = {"SNDMSG", "SetWindowFont", "GetWindowFont", "SetWindowRedraw",
                                              "HANDLE_MSG"};

// Macros of the platform's headers that only compute.
const std::set<std::string> kComputing = {
    "MAKELPARAM",       "MAKEWPARAM",     "MAKELONG", "LOWORD", "HIWORD",
    "MAKEINTRESOURCEW", "IS_INTRESOURCE", "va_start", "va_arg", "va_end"};

const std::set<std::string> kKeywords = {
    // those a parenthesis follows
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "noexcept", "catch", "throw",
    "static_cast", "const_cast", "dynamic_cast", "reinterpret_cast", "typeid", "operator", "new", "delete",
    "static_assert",
    // and the others
    "else", "do", "case", "default", "try", "goto", "template", "using", "namespace", "public", "private",
    "protected", "this", "nullptr", "true", "false", "explicit", "virtual", "override", "final", "break",
    "continue"};
// Keywords that stand in a declaration's type.
const std::set<std::string> kTypeWords = {
    "const",  "volatile", "static", "thread_local", "constexpr", "auto",   "unsigned", "signed",  "short",
    "long",   "int",      "char",   "bool",         "float",     "double", "void",     "wchar_t", "typename",
    "struct", "class",    "enum",   "union",        "inline",    "extern", "mutable"};

bool isName(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}
bool isWord(const std::string& t) { // a name that is no keyword of either kind
    return isName(t) && kKeywords.count(t) == 0 && kTypeWords.count(t) == 0;
}
bool accessLabel(const std::string& t) {
    return t == "public" || t == "private" || t == "protected";
}
bool frameType(const std::string& t) {
    return t == "Call" || t == "Walk" || t == "Building";
}
bool sendingMacro(const std::string& name) {
    return kSendingMacros.count(name) > 0 ||
           std::any_of(kSendingPrefixes.begin(), kSendingPrefixes.end(),
                       [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
}

struct Token {
    std::string text;
    int line;
};

// Comments, literals and preprocessor lines blanked, lines kept.
std::string code(const std::string& source) {
    std::string out = source;
    bool lineStart = true;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            lineStart = true;
            continue;
        }
        if (lineStart && out[i] == '#') {
            for (; i < out.size() && !(source[i] == '\n' && source[i - 1] != '\\'); ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            --i;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(out[i])))
            lineStart = false;
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
            --i;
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
        size_t end = i + 1;
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (std::isalnum(c) || c == '_') {
            end = i;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                         text[end] == '_' || (std::isdigit(c) && text[end] == '.')))
                ++end;
        } else if (text.compare(i, 2, "::") == 0 || text.compare(i, 2, "->") == 0 ||
                   text.compare(i, 2, "&&") == 0) {
            end = i + 2;
        }
        out.push_back({text.substr(i, end - i), line});
        i = end;
    }
    return out;
}

// What the library's headers declare.
struct Library {
    std::set<std::string> functions; // functions, members and macros of the library, and its classes
    std::set<std::string> pointers;  // data members that point to functions
    std::set<std::string> statics;   // static members, which have no object
    // Classes outside the tree of window objects, with their members: no hook of a window object is theirs.
    std::map<std::string, std::set<std::string>> apart;
    // Library functions whose bodies call out, or call one that does.
    std::set<std::string> callsOut;
    // Functions that are no member, or static ones, that call out where no frame that names an object is
    // open, or call one that does there: they watch no object, and so frame no caller.
    std::set<std::string> unwatched;
};

// What one function's body does, as the readers of all the sources found it.
struct Body {
    bool out = false;              // it calls out itself
    std::set<std::string> callees; // the library functions it calls
    // For a function that is no member, or a static one: whether it calls out where no frame that names an
    // object is open, and the library functions it calls there.
    bool unwatched = false;
    std::set<std::string> unwatchedCallees;
};
using Bodies = std::map<std::string, Body>;

void merge(Bodies& into, const Bodies& from) {
    for (const auto& [name, body] : from) {
        Body& b = into[name];
        b.out = b.out || body.out;
        b.callees.insert(body.callees.begin(), body.callees.end());
        b.unwatched = b.unwatched || body.unwatched;
        b.unwatchedCallees.insert(body.unwatchedCallees.begin(), body.unwatchedCallees.end());
    }
}

// How a brace opens: a namespace, a class, enum or aggregate body, a function body, a block within one, or
// a member's initializer before a constructor's body.
enum class Brace { Namespace, Type, Function, Block, Init };

// The braces, parentheses and statements of a text, as a reader walks it.
class Walker {
public:
    explicit Walker(const std::string& source) : t_(tokens(code(source))) {}

    const std::string& at(size_t i) const {
        static const std::string none;
        return i < t_.size() ? t_[i].text : none;
    }
    size_t size() const { return t_.size(); }
    int line(size_t i) const { return t_[i].line; }
    // Whether only declarations stand here: every open brace is a namespace's or a type's.
    bool atDefinitions() const {
        return std::all_of(braces_.begin(), braces_.end(),
                           [](Brace b) { return b == Brace::Namespace || b == Brace::Type; });
    }
    size_t parens() const { return parens_.size(); }
    // The name and class of the function whose body the last function brace opened.
    const std::string& function() const { return function_; }
    const std::string& functionClass() const { return functionClass_; }
    // The index of the parenthesis that the last ")" closed.
    size_t lastOpened() const { return lastOpened_; }

    // Whether token i closes the use of a macro of the headers where declarations stand, such as
    // QMW_NO_COPY(Class): a whole declaration without a semicolon, where a function's would go on.
    bool closesMacro(size_t i) const {
        static const std::set<std::string> goesOn = {"{",     ";",        ":",        "=",     "->",
                                                     "const", "noexcept", "override", "final", "volatile",
                                                     "&",     "&&",       "throw",    "try"};
        return at(i) == ")" && parens_.size() == 1 && atDefinitions() && parens_.back() > 0 &&
               at(parens_.back() - 1) == declarator_ && macroName(declarator_) &&
               goesOn.count(at(i + 1)) == 0;
    }

    // Moves over token i, keeping braces, parentheses and statements.
    void step(size_t i) {
        const std::string& s = at(i);
        const bool closedMacro = closesMacro(i);
        if (atDefinitions() && parens_.empty() && isWord(s) && at(i + 1) == "(" && declarator_.empty() &&
            at(i - 1) != ":" && at(i - 1) != "," && at(i - 1) != "=") {
            declarator_ = s;
            declaratorClass_ = at(i - 1) == "::"                         ? at(i - 2)
                               : (at(i - 1) == "~" && at(i - 2) == "::") ? at(i - 3)
                                                                         : std::string();
            if (at(i - 1) == "~")
                declarator_ = "~" + s;
        }
        if (s == "class" || s == "struct" || s == "union" || s == "enum")
            typeStatement_ = true;
        if (s == "namespace")
            namespaceStatement_ = true;
        if (s == "(") {
            parens_.push_back(i);
        } else if (s == ")") {
            if (!parens_.empty()) {
                lastOpened_ = parens_.back();
                parens_.pop_back();
                if (closedMacro)
                    endStatement();
            }
        } else if (s == "{" && atDefinitions() && !declarator_.empty() && isWord(at(i - 1)) &&
                   (at(i - 2) == "," || at(i - 2) == ":")) {
            braces_.push_back(Brace::Init);
            typeNames_.emplace_back();
        } else if (s == "{") {
            Brace kind = Brace::Block;
            if (atDefinitions()) {
                kind = namespaceStatement_                  ? Brace::Namespace
                       : !declarator_.empty()               ? Brace::Function
                       : typeStatement_ || at(i - 1) == "=" ? Brace::Type
                                                            : Brace::Block;
            }
            // A body written in its class's body is a member of that class.
            if (kind == Brace::Function) {
                function_ = declarator_;
                functionClass_ = !declaratorClass_.empty()                           ? declaratorClass_
                                 : !braces_.empty() && braces_.back() == Brace::Type ? typeNames_.back()
                                                                                     : std::string();
            }
            braces_.push_back(kind);
            typeNames_.push_back(kind == Brace::Type ? typeName(i) : std::string());
            endStatement();
        } else if (s == "}") {
            const bool init = !braces_.empty() && braces_.back() == Brace::Init;
            if (!braces_.empty()) {
                braces_.pop_back();
                typeNames_.pop_back();
            }
            if (!init)
                endStatement();
        } else if (s == ";" || (s == ":" && accessLabel(at(i - 1)))) {
            endStatement();
        }
    }
    const std::vector<Brace>& braces() const { return braces_; }

private:
    // The name of the class, structure or union whose body the brace at index i opens, or "".
    std::string typeName(size_t i) const {
        size_t k = i;
        while (k > 0 && at(k - 1) != ";" && at(k - 1) != "{" && at(k - 1) != "}" && at(k - 1) != "class" &&
               at(k - 1) != "struct" && at(k - 1) != "union")
            --k;
        if (k == 0 || (at(k - 1) != "class" && at(k - 1) != "struct" && at(k - 1) != "union"))
            return std::string();
        std::string name;
        for (; k < i && isWord(at(k)); ++k)
            name = at(k);
        return name;
    }
    static bool macroName(const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) ||
                   std::isdigit(static_cast<unsigned char>(c)) || c == '_';
        });
    }
    void endStatement() {
        declarator_.clear();
        declaratorClass_.clear();
        typeStatement_ = namespaceStatement_ = false;
    }
    std::vector<Token> t_;
    std::vector<Brace> braces_;
    std::vector<std::string> typeNames_; // per open brace: the name of the type it is the body of, or ""
    std::vector<size_t> parens_;
    std::string declarator_, declaratorClass_, function_, functionClass_;
    bool typeStatement_ = false, namespaceStatement_ = false;
    size_t lastOpened_ = 0;
};

// Adds what a header declares: the names declared with a parenthesis where only declarations stand, the
// pointers to functions, the static members and the classes outside the window objects' tree.
void declare(Library& lib, const std::string& header) {
    Walker w(header);
    std::vector<std::string> classes; // per open brace: the class it is the body of, or ""
    std::string pendingClass;
    bool pendingApart = false, statementStatic = false, statementFresh = true;
    for (size_t i = 0; i < w.size(); ++i) {
        const std::string& s = w.at(i);
        if (w.atDefinitions() && (s == "class" || s == "struct")) {
            size_t j = i + 1;
            while (isWord(w.at(j)))
                pendingClass = w.at(j++);
            pendingApart = w.at(j) == "{" && pendingClass != "PWObject";
            if (w.at(j) == ";")
                pendingClass.clear();
        }
        if (w.atDefinitions() && w.parens() == 0 && isWord(s) && w.at(i + 1) == "(" && w.at(i - 1) != "::") {
            lib.functions.insert(s);
            if (statementStatic)
                lib.statics.insert(s);
            if (!classes.empty() && lib.apart.count(classes.back()))
                lib.apart[classes.back()].insert(s);
        }
        if (isWord(s) && w.at(i - 1) == "*" && w.at(i + 1) == ")" && w.at(i + 2) == "(" &&
            (w.at(i - 2) == "(" || (isWord(w.at(i - 2)) && w.at(i - 3) == "(")))
            lib.pointers.insert(s);
        const bool ends =
            s == ";" || s == "{" || s == "}" || (s == ":" && accessLabel(w.at(i - 1))) || w.closesMacro(i);
        if (!ends && statementFresh) {
            statementStatic = s == "static";
            statementFresh = false;
        }
        const bool defining = w.atDefinitions();
        w.step(i);
        if (s == "{") {
            classes.push_back(defining && !pendingClass.empty() ? pendingClass : std::string());
            if (defining && !pendingClass.empty()) {
                lib.functions.insert(pendingClass);
                if (pendingApart)
                    lib.apart[pendingClass];
            }
            pendingClass.clear();
        } else if (s == "}" && !classes.empty()) {
            classes.pop_back();
        }
        if (ends) {
            statementFresh = true;
            statementStatic = false;
        }
    }
}

struct Stray {
    std::string what;
    int line;
    std::string why;
};

// Reads one source: the calls out made outside the way, and what each function's body calls.
class Reader {
public:
    Reader(const Library& lib, const std::string& source) : lib_(lib), w_(source) { read(); }

    std::vector<Stray> strays;
    // Per function name: what its body does.
    Bodies bodies;

private:
    enum class Kind { None, Library, Out, Platform, Pointer };
    enum class Local { Frame, Lambda, Other };
    struct Fn {
        bool active = false;
        std::string cls, name;
        bool member = false, isStatic = false, ctor = false;
    };
    struct Step {
        size_t paren;
        int line;
        std::vector<std::string> calls;
        bool named; // its frame names an object
    };

    const std::string& at(size_t i) const { return w_.at(i); }

    // The index after the body that follows token i.
    size_t skipBody(size_t i) const {
        int parens = 0;
        while (i < w_.size() && !(parens == 0 && at(i) == "{")) {
            parens += at(i) == "(" ? 1 : at(i) == ")" ? -1 : 0;
            ++i;
        }
        for (int depth = 0; i < w_.size(); ++i) {
            depth += at(i) == "{" ? 1 : at(i) == "}" ? -1 : 0;
            if (depth == 0)
                return i + 1;
        }
        return i;
    }

    // The "<" that the ">" at index k closes, or npos.
    size_t templateOpen(size_t k) const {
        int depth = 0, parens = 0;
        for (size_t j = k + 1; j-- > 0;) {
            const std::string& s = at(j);
            if (s == ";" || s == "{" || s == "}")
                return std::string::npos;
            parens += s == ")" ? 1 : s == "(" ? -1 : 0;
            if (parens < 0)
                return std::string::npos;
            depth += s == ">" ? 1 : s == "<" ? -1 : 0;
            if (depth == 0)
                return j;
        }
        return std::string::npos;
    }

    // Whether the name at i is declared there: a type stands before it from the start of a statement, or
    // from an opening parenthesis or a comma where the name is not called; or it follows a comma of a
    // declaration's list.
    bool declared(size_t i, bool* typeIsFrame) const {
        const std::string& next = at(i + 1);
        if (at(i - 1) == "::" || at(i - 1) == "." || at(i - 1) == "->")
            return false;
        if (!(next == "(" || next == "=" || next == "{" || next == ";" || next == "," || next == "[" ||
              next == ")" || next == ":"))
            return false;
        size_t j = i;
        int names = 0;
        bool frame = false;
        while (j > 0) {
            const std::string& p = at(j - 1);
            if (p == "*" || p == "&" || p == "&&" || p == "::") {
                --j;
            } else if (p == ">") {
                const size_t open = templateOpen(j - 1);
                if (open == std::string::npos || open == 0 || !isName(at(open - 1)))
                    return false;
                j = open;
            } else if (isName(p) && (kKeywords.count(p) == 0 || kTypeWords.count(p) > 0)) {
                frame = frame || frameType(p);
                ++names;
                --j;
            } else {
                break;
            }
        }
        *typeIsFrame = frame;
        if (names == 0) {
            *typeIsFrame = statementFrame_;
            // (not in a parameter list, where a comma is followed by a parameter's type)
            return at(i - 1) == "," && statementDecl_ && w_.parens() == statementParens_ &&
                   !(w_.atDefinitions() && w_.parens() > 0);
        }
        const std::string& boundary = j > 0 ? at(j - 1) : ";";
        if (boundary == ";" || boundary == "{" || boundary == "}")
            return true;
        return (boundary == "(" || boundary == ",") && next != "(";
    }

    // The top-level arguments of the parenthesis at index p, as the texts of their tokens.
    std::vector<std::string> arguments(size_t p) const {
        std::vector<std::string> args(1);
        int depth = 0;
        for (size_t i = p + 1; i < w_.size(); ++i) {
            const std::string& s = at(i);
            if ((s == ")" || s == "}" || s == "]") && depth == 0)
                break;
            depth += (s == "(" || s == "{" || s == "[") ? 1 : (s == ")" || s == "}" || s == "]") ? -1 : 0;
            if (s == "," && depth == 0)
                args.emplace_back();
            else
                args.back() += (args.back().empty() ? "" : " ") + s;
        }
        return args;
    }

    void report(const std::string& what, size_t i, const std::string& why) {
        strays.push_back({what, w_.line(i), why});
    }

    // A frame made at token i, on the arguments at the parenthesis p: in a member, it names the member's
    // object, or the parent in a constructor, or a frame that does is open around it.
    void frameMade(size_t i, size_t p, bool declaredFrame) {
        const std::vector<std::string> args = arguments(p);
        const bool namesThis = args[0] == "this" || (args.size() > 1 && args[1] == "this");
        // Out's second argument is its step; a frame's second is the object whose table it walks.
        const bool named = names(args[0]) || (at(i) != "Out" && args.size() > 1 && names(args[1]));
        if (declaredFrame) {
            frameNamed_[at(i)] = named;
            if (named)
                liveNamed_.push_back(w_.braces().size());
        } else {
            tempNamed_ = named;
        }
        if (namesThis && declaredFrame)
            liveThis_.push_back(w_.braces().size());
        if (!fn_.active || !fn_.member || fn_.isStatic || namesThis || !liveThis_.empty())
            return;
        if (fn_.ctor && (args[0] == "parent" || args[0] == "lpParent"))
            return;
        report("frame(" + args[0] + ")", i,
               "a frame in a member that names another object than the member's");
    }

    // Whether a frame's argument names an object: a frame made with none watches nothing.
    static bool names(const std::string& arg) {
        return !arg.empty() && arg != "nullptr" && arg != "NULL" && arg != "0";
    }

    // Whether no frame that names an object is open here: what is called here is watched by none.
    bool unwatched() const {
        return liveNamed_.empty() &&
               std::none_of(steps_.begin(), steps_.end(), [](const Step& step) { return step.named; });
    }

    // What the call of the platform's `name` at token i is.
    Kind platform(const std::string& name, size_t i, std::string& what) const {
        if (sendingMacro(name) || kSafe.count(name) == 0)
            return Kind::Platform;
        const auto only = kSafeOnlyWith.find(name);
        if (only == kSafeOnlyWith.end())
            return Kind::None;
        const std::vector<std::string> args = arguments(i + 1);
        const std::string arg = only->second.first < args.size() ? args[only->second.first] : "";
        if (only->second.second.count(arg))
            return Kind::None;
        what = name + "(" + arg + ")";
        return Kind::Platform;
    }

    // What the call of the name at token i is; `opens` is set when it opens a step.
    Kind classify(size_t i, std::string& what, bool& opens) {
        const std::string& s = at(i);
        const std::string& before = at(i - 1);
        what = s;
        if (before == "." || before == "->") {
            if (s == "Send") {
                opens = true;
                return Kind::None;
            }
            if (lib_.pointers.count(s))
                return Kind::Pointer;
            if (kOut.count(s))
                return Kind::Out;
            return lib_.functions.count(s) ? Kind::Library : Kind::None;
        }
        const bool global = before == "::" && !isWord(at(i - 2));
        const std::string scope = before == "::" && !global ? at(i - 2) : std::string();
        if (scope == "std")
            return Kind::None;
        if (!global && (scope.empty() || scope == "qmw") && (frameType(s) || s == "Out")) {
            frameMade(i, i + 1, false);
            opens = s == "Out";
            return Kind::None;
        }
        if (!scope.empty()) {
            if (kOut.count(s))
                return Kind::Out;
            if (lib_.functions.count(s) || lib_.functions.count(scope) || scope == "qmw")
                return Kind::Library;
            what = scope + "::" + s;
            return platform(s, i, what);
        }
        if (global)
            return platform(s, i, what);
        const auto local = locals_.find(s);
        if (local != locals_.end()) {
            opens = local->second == Local::Frame;
            return local->second == Local::Other ? Kind::Pointer : Kind::None;
        }
        if (kComputing.count(s))
            return Kind::None;
        if (sendingMacro(s))
            return Kind::Platform;
        const auto own = lib_.apart.find(fn_.cls);
        if (fn_.active && own != lib_.apart.end() && own->second.count(s))
            return Kind::Library;
        if (kOut.count(s))
            return Kind::Out;
        if (lib_.functions.count(s) || fileFunctions_.count(s))
            return Kind::Library;
        if (lib_.pointers.count(s))
            return Kind::Pointer;
        return platform(s, i, what);
    }

    // A call out found at token i: inside a step it is one of the step's calls, outside it is a stray.
    void callOut(const std::string& what, size_t i, bool stray, const std::string& why) {
        if (fn_.active)
            ownOut_ = true;
        if (fn_.active && !steps_.empty() && unwatched())
            unwatched_ = true;
        if (!steps_.empty())
            steps_.back().calls.push_back(what);
        else if (stray)
            report(what, i, why);
    }

    void read() {
        for (size_t i = 0; i < w_.size();) {
            const std::string& s = at(i);
            const bool defining = w_.atDefinitions();
            // The way itself: its class bodies and its members' definitions.
            if (defining && ((s == "class" && frameType(at(i + 1)) && at(i + 2) != ";") ||
                             (frameType(s) && at(i + 1) == "::") || (s == "Out" && at(i + 1) == "("))) {
                i = skipBody(i);
                continue;
            }
            if (isWord(s))
                name(i, defining);
            if (s == "(")
                openParen(i);
            const size_t before = w_.braces().size();
            w_.step(i);
            if (s == ")")
                closeParen();
            if (s == "{" && w_.braces().back() == Brace::Function && before == w_.braces().size() - 1 &&
                defining)
                beginFunction();
            if (s == "}")
                closeBrace();
            if (s == ";" || s == "{" || s == "}") {
                statementDecl_ = statementFrame_ = false;
                if (s == ";" && w_.atDefinitions() && !fn_.active) {
                    locals_.clear();
                    frameNamed_.clear();
                }
            }
            ++i;
        }
    }

    void name(size_t i, bool defining) {
        const std::string& s = at(i);
        bool frame = false;
        if (defining && w_.parens() == 0) {
            // A declarator or an initializer of members; a function of the file's own.
            if (at(i + 1) == "(" && at(i - 1) != "=") {
                if (at(i - 1) != ":" && at(i - 1) != "," && at(i - 1) != "::")
                    fileFunctions_.insert(s);
                return;
            }
        }
        if (declared(i, &frame)) {
            if (w_.parens() == statementParens_ || !statementDecl_) {
                statementDecl_ = true;
                statementFrame_ = frame;
                statementParens_ = w_.parens();
            }
            locals_[s] = frame                                    ? Local::Frame
                         : (at(i + 1) == "=" && at(i + 2) == "[") ? Local::Lambda
                                                                  : Local::Other;
            if (frame && at(i + 1) == "(")
                frameMade(i, i + 1, true);
            else if (frame)
                frameNamed_[s] = w_.atDefinitions(); // a parameter: the caller's frame, open around the call
            return;
        }
        if (at(i + 1) != "(")
            return;
        std::string what;
        bool opens = false;
        const Kind kind = classify(i, what, opens);
        if (opens) {
            nextStep_ = true;
            // The step's frame: Out's own, a local's, or the one made just before ".Send".
            const std::string& made = s == "Send" ? at(i - 2) : s;
            const auto local = frameNamed_.find(made);
            nextNamed_ = s == "Out" || made == ")" ? tempNamed_ : local != frameNamed_.end() && local->second;
            if (at(i - 1) == "." || at(i - 1) == "->")
                firstCall_ = "Send";
        }
        if (kind == Kind::Library && fn_.active) {
            callees_.insert(s);
            if (unwatched()) {
                unwatchedCallees_.insert(s);
                // A function that watches no object frames none of its callers: a member calls it inside
                // a frame of its object; a caller of another kind watches none either.
                if (lib_.unwatched.count(s) && fn_.member && !fn_.isStatic)
                    report(s, i,
                           "calls out under a frame that names no object, outside a frame of the member's "
                           "object");
                else if (lib_.unwatched.count(s))
                    unwatched_ = true;
            }
        }
        if (kind == Kind::Library && lib_.callsOut.count(s) && !steps_.empty())
            steps_.back().calls.push_back(s);
        else if (kind == Kind::Out)
            callOut(what, i, true, "outside qmw::Call");
        else if (kind == Kind::Platform)
            callOut(what, i, true, "outside qmw::Call");
        else if (kind == Kind::Pointer)
            callOut(what, i, true, "a call through a pointer or a variable, outside qmw::Call");
    }

    void openParen(size_t p) {
        // A call through a pointer: "(*f)(", "(o->*f)(" or "(o.*f)("; where declarations stand, it
        // declares one.
        if (at(p - 1) == ")" && !w_.atDefinitions()) {
            const size_t open = w_.lastOpened();
            for (size_t j = open + 1; j + 1 < p; ++j) {
                if (at(j) == "*" && (j == open + 1 || at(j - 1) == "->" || at(j - 1) == ".") &&
                    isName(at(j + 1)))
                    callOut(at(j + 1), p, true, "a call through a pointer or a variable, outside qmw::Call");
            }
        }
        if (!nextStep_)
            return;
        nextStep_ = false;
        if (fn_.active)
            ownOut_ = true;
        if (!steps_.empty())
            steps_.back().calls.push_back("a frame's step");
        steps_.push_back({w_.parens() + 1, w_.line(p), {}, nextNamed_});
        if (!firstCall_.empty()) {
            steps_.back().calls.push_back(firstCall_); // the send: a call out
            if (fn_.active && unwatched())
                unwatched_ = true;
        }
        firstCall_.clear();
    }

    void closeParen() {
        if (steps_.empty() || steps_.back().paren != w_.parens() + 1)
            return;
        const Step step = steps_.back();
        steps_.pop_back();
        if (step.calls.size() > 1) {
            std::string all;
            for (const std::string& c : step.calls)
                all += (all.empty() ? "" : "+") + c;
            strays.push_back({"step(" + all + ")", step.line, "more than one call out in one step"});
        }
    }

    void beginFunction() {
        fn_ = Fn();
        fn_.active = true;
        fn_.name = w_.function();
        fn_.cls = w_.functionClass();
        fn_.member = !fn_.cls.empty() && lib_.functions.count(fn_.cls) > 0;
        fn_.isStatic = lib_.statics.count(fn_.name) > 0;
        fn_.ctor = fn_.name == fn_.cls;
        functionDepth_ = w_.braces().size();
        ownOut_ = unwatched_ = false;
        callees_.clear();
        unwatchedCallees_.clear();
        liveThis_.clear();
        liveNamed_.clear();
        for (const auto& [name, local] : locals_) {
            const auto frame = frameNamed_.find(name);
            if (local == Local::Frame && frame != frameNamed_.end() && frame->second)
                liveNamed_.push_back(functionDepth_);
        }
    }

    void closeBrace() {
        const size_t depth = w_.braces().size();
        for (auto* live : {&liveThis_, &liveNamed_})
            live->erase(std::remove_if(live->begin(), live->end(), [&](size_t d) { return d > depth; }),
                        live->end());
        if (fn_.active && depth < functionDepth_) {
            Body& body = bodies[fn_.name];
            body.out = body.out || ownOut_;
            body.callees.insert(callees_.begin(), callees_.end());
            if (!fn_.member || fn_.isStatic) {
                body.unwatched = body.unwatched || unwatched_;
                body.unwatchedCallees.insert(unwatchedCallees_.begin(), unwatchedCallees_.end());
            }
            fn_ = Fn();
            locals_.clear();
            frameNamed_.clear();
        }
    }

    const Library& lib_;
    Walker w_;
    Fn fn_;
    size_t functionDepth_ = 0;
    bool ownOut_ = false, unwatched_ = false;
    std::set<std::string> callees_, unwatchedCallees_;
    std::map<std::string, bool> frameNamed_; // per frame of the function: whether it names an object
    bool tempNamed_ = false, nextNamed_ = false;
    std::vector<size_t> liveNamed_; // brace depths of open frames that name an object
    std::set<std::string> fileFunctions_;
    std::map<std::string, Local> locals_;
    std::vector<size_t> liveThis_; // brace depths of open frames that name the member's object
    std::vector<Step> steps_;
    bool nextStep_ = false;
    std::string firstCall_;
    bool statementDecl_ = false, statementFrame_ = false;
    size_t statementParens_ = 0;
};

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (ext == ".cpp" || ext == ".h")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path headers() {
    return std::filesystem::path(QMW_SOURCES).parent_path() / "include" / "QmWindow";
}

// The files whose code is read: the public headers, whose inline bodies are the library's code too, and the
// sources with their private header.
std::vector<std::filesystem::path> codeFiles() {
    std::vector<std::filesystem::path> files = filesIn(headers());
    for (const auto& file : filesIn(QMW_SOURCES))
        files.push_back(file);
    return files;
}

// Which functions call out, and which watch no object, from what their bodies do.
void settle(Library& l, const Bodies& bodies) {
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, body] : bodies) {
            const auto in = [&](const std::set<std::string>& names, const std::set<std::string>& set) {
                return std::any_of(names.begin(), names.end(),
                                   [&](const std::string& c) { return set.count(c) > 0; });
            };
            if (!l.callsOut.count(name) && (body.out || in(body.callees, l.callsOut))) {
                l.callsOut.insert(name);
                grew = true;
            }
            if (!l.unwatched.count(name) && (body.unwatched || in(body.unwatchedCallees, l.unwatched))) {
                l.unwatched.insert(name);
                grew = true;
            }
        }
    }
}

// What the library's headers declare.
const Library& declarations() {
    static const Library lib = [] {
        Library l;
        for (const auto& folder : {headers(), std::filesystem::path(QMW_SOURCES)})
            for (const auto& file : filesIn(folder))
                if (file.extension() == ".h")
                    declare(l, read(file));
        return l;
    }();
    return lib;
}

// What the bodies of the library's code do.
const Bodies& libraryBodies() {
    static const Bodies bodies = [] {
        Bodies b;
        for (const auto& file : codeFiles())
            merge(b, Reader(declarations(), read(file)).bodies);
        return b;
    }();
    return bodies;
}

// The library as its headers and sources show it: what they declare, and which functions call out.
const Library& library() {
    static const Library lib = [] {
        Library l = declarations();
        settle(l, libraryBodies());
        return l;
    }();
    return lib;
}

// The strays of one text, as "what:line", read as a part of the library: as one of its headers and sources.
std::vector<std::string> strays(const std::string& source) {
    Library l = declarations();
    declare(l, source);
    Bodies bodies = libraryBodies();
    merge(bodies, Reader(l, source).bodies);
    settle(l, bodies);
    std::vector<std::string> found;
    for (const Stray& s : Reader(l, source).strays)
        found.push_back(s.what + ":" + std::to_string(s.line));
    return found;
}

TEST(SourceRule, EveryCallOutOfTheLibraryTakesTheOneWay) {
    ASSERT_FALSE(filesIn(headers()).empty()) << "no headers in " << headers();
    ASSERT_FALSE(filesIn(QMW_SOURCES).empty()) << "no sources in " << QMW_SOURCES;
    std::string report;
    for (const auto& file : codeFiles())
        for (const Stray& s : Reader(library(), read(file)).strays)
            report += "  " + file.filename().string() + ":" + std::to_string(s.line) + ": " + s.what + ": " +
                      s.why + "\n";
    EXPECT_TRUE(report.empty()) << "calls out of the library made outside its one way:\n" << report;
}

// What the reading itself tells apart, on small pieces of source read with the library's headers.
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
        {"// ::SendMessageW(h, 1, 0, 0);\nvoid f() { std::puts(\"::EndDialog(\"); }", {}},
        {"namespace a {\nDWORD X::dwClose() { return 0; }\n}", {}},
        {"void f() {\n ::DestroyWindow(h); }", {"DestroyWindow:2"}},
        {"BOOL f() { return ::EndDialog(h, 0); }", {"EndDialog:1"}},
        // platform calls without the global scope, and names the reading does not know
        {"void f() { MessageBoxW(h, t, c, 0); CallWindowProcW(p, h, 1, 0, 0);\n IsDialogMessageW(h, &m); "
         "SetParent(h, p);\n SetActiveWindow(h); RedrawWindow(h, 0, 0, 0); }",
         {"MessageBoxW:1", "CallWindowProcW:1", "IsDialogMessageW:2", "SetParent:2", "SetActiveWindow:3",
          "RedrawWindow:3"}},
        {"void f() { if (x) Frobnicate(h); }", {"Frobnicate:1"}},
        {"void f() { lstrcpynW(a, b, 3); int n = static_cast<int>(LOWORD(l)) * sizeof(n); }", {}},
        {"void f() { qmw::Out(this, [&] { MessageBoxW(h, t, c, 0); }); }", {}},
        // the macros of windowsx.h that send
        {"void f() { SetWindowFont(h, f, TRUE);\n SetWindowRedraw(h, FALSE); Edit_SetText(h, t); }",
         {"SetWindowFont:1", "SetWindowRedraw:2", "Edit_SetText:2"}},
        // safe only with the arguments that send nothing
        {"void f() { ::SetWindowLongPtrW(h, GWLP_USERDATA, 0); SetWindowLongPtrW(h, DWLP_MSGRESULT, 1);\n"
         " ::SetWindowLongPtrW(h, GWL_STYLE, s); ::SetWindowLongPtrW(h, index, s); }",
         {"SetWindowLongPtrW(GWL_STYLE):2", "SetWindowLongPtrW(index):2"}},
        {"void f() { qmw::Out(this, [&] { ::SetWindowLongPtrW(h, GWL_STYLE, s); }); }", {}},
        // the thread and mutex classes are read; their own members are no window object's hooks
        {"DWORD PWThread::_dwThreadRoutine() {\n if (lpRoutine(lpParam)) Stop(); }", {"lpRoutine:2"}},
        {"PWMutex::~PWMutex() { dwClose(); }\nvoid PWDialog::f() { dwClose(); }", {"dwClose:2"}},
        // calls through pointers and variables; lambdas of the function are read where they are written
        {"void f() { (*fp)(1);\n (o->*pm)(2); auto g = fp;\n g(3); }", {"fp:1", "pm:2", "g:3"}},
        {"void X::f() { auto go = [&] { return 1; }; go(); }", {}},
        // a step holds one call out
        {"void PWSplitter::f() { qmw::Call call(this);\n call([&] { ::SendMessageW(h, 1, 0, 0); iX = 1;\n"
         " ::SendMessageW(h, 2, 0, 0); }); }",
         {"step(SendMessageW+SendMessageW):2"}},
        {"void PWListView::f() { qmw::Call call(this);\n call([&] { iGetItemCount(); iGetItemCount(); });\n"
         " call.Send(h, 1, iGetSelected(), 0); }",
         {"step(iGetItemCount+iGetItemCount):2", "step(Send+iGetSelected):3"}},
        // a frame in a member names its object
        {"void PWMenu::f() {\n qmw::Call call(lpParent);\n call.Send(h, 1, 0, 0); iX = 1; }",
         {"frame(lpParent):2"}},
        {"void PWMenu::f() { qmw::Call call(this), other(lpParent); qmw::Out(nullptr, [] { g(); }); }", {}},
        {"PWMenu::PWMenu(PWObject* parent) {\n qmw::Call adopting(parent); }\n"
         "LRESULT PWMainWindow::_dwMainWndProc(HWND w) { qmw::Call call(self); }",
         {}},
        {"void PWMenu::f() { { qmw::Call call(this); }\n qmw::Out(lpParent, [&] { g(); }); }",
         {"frame(lpParent):2"}},
        // a body written in a header's class body is a member of that class
        {"class QMW_API PWMenu : public PWObject {\npublic:\n void f() { ::SendMessageW(hWnd, 1, 0, 0); "
         "}\n};",
         {"SendMessageW:3"}},
        {"class PWMenu : public PWObject {\n QMW_NO_COPY(PWMenu)\n void f() { qmw::Call call(lpParent);\n"
         " call.Send(hWnd, 1, 0, 0); }\n};",
         {"frame(lpParent):3"}},
        // a frame that names no object watches none: a helper that calls out under one frames no caller
        {"void helper(HWND h) { qmw::Out(nullptr, [&] { ::DestroyWindow(h); }); }\nvoid PWMenu::f() {\n"
         " helper(hWnd); }",
         {"helper:3"}},
        {"void helper(HWND h) { qmw::Call(nullptr).Send(h, 1, 0, 0); }\nvoid PWMenu::f() {\n helper(hWnd); }",
         {"helper:3"}},
        {"void helper(HWND h) { qmw::Out(nullptr, [&] { ::DestroyWindow(h); }); }\n"
         "void PWMenu::f() { qmw::Call call(this);\n helper(hWnd); call([&] { helper(hWnd); }); }\n"
         "void PWMenu::g() { qmw::Out(this, [&] { helper(hWnd); }); }",
         {}},
        // a caller that is no member watches none either, unless a frame that names an object is open
        {"void helper(HWND h) { qmw::Out(nullptr, [&] { ::DestroyWindow(h); }); }\n"
         "void middle(HWND h) { helper(h); }\nvoid PWMenu::f() {\n middle(hWnd); }",
         {"middle:4"}},
        {"void helper(HWND h) { qmw::Out(nullptr, [&] { ::DestroyWindow(h); }); }\n"
         "void middle(PWObject* o) { qmw::Call call(o); helper(o->hGetWnd()); }\n"
         "void other(qmw::Call& call, HWND h) { helper(h); call([&] { helper(h); }); }\n"
         "void PWMenu::f() { qmw::Call call(this); middle(this); other(call, hWnd); }",
         {}},
        {"void helper(HWND h) { qmw::Out(nullptr, [&] { ::DestroyWindow(h); }); }\n"
         "LRESULT PWMainWindow::_dwMainWndProc(HWND w) { return helper(w); }\nvoid PWMainWindow::f() {\n"
         " _dwMainWndProc(hWnd); }",
         {"_dwMainWndProc:4"}},
        {"void helper(PWObject* o) { qmw::Out(o, [&] { ::DestroyWindow(o->hGetWnd()); }); }\n"
         "void PWMenu::f() { helper(this); }",
         {}},
        // in a header: a static member is no member's frame, and a macro's use ends its declaration
        {"class PWMenu : public PWObject {\n static void g(HWND h) { qmw::Out(nullptr, [&] { "
         "::DestroyWindow(h); }); }\n"
         " QMW_NO_COPY(PWMenu)\n static void k(HWND h) { g(h); }\n void f() {\n k(hWnd); }\n};",
         {"k:6"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strays(c.source), c.strays) << c.source;
    // No sending macro can be taken for safe.
    for (const std::string& name : kSafe)
        EXPECT_FALSE(sendingMacro(name)) << name;
}

} // namespace
