/*
 * Wraps controls that already exist in a parent window, mostly dialog items found by ID, and turns
 * method calls into control messages. The track bar is the one class here that attaches itself to
 * its parent, so that scroll messages come back to it and update the bound variable. The other
 * wrappers act only when called, either on their own handle or through the parent's handle and the
 * item ID. Sending a message can run handlers that delete the wrapper, so multi-step methods test
 * the call object before they touch members again.
 */
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

PWCheckBox::PWCheckBox(PWObject* parent, int id) : PWRadioButton(parent, id) {
    dwType = PWT_CHECKBOX;
}
PWCheckBox::PWCheckBox(PWObject* parent, int id, DWORD* value) : PWRadioButton(parent, id, value) {}
PWCheckBox::~PWCheckBox() = default;

// Label ID 0 stands for a slider without a label.
PWTrackBar::PWTrackBar(PWObject* parent, int id, long min, long max, long* value)
    : PWTrackBar(parent, id, min, max, value, 0) {}

PWTrackBar::PWTrackBar(PWObject* parent, int id, long min, long max, long* value, int labelID)
    : PWObject(parent, id), iLabelID(labelID), lplValue(value), lLastPos(0) {
    dwType = PWT_TRACKBAR;
    // Attached before the first message is sent, so the parent can already forward what the slider
    // reports.
    if (parent)
        parent->_AttachChildObject(this);
    qmw::Building call(this);
    call([&] { SetRange(min, max); });
    if (!call)
        return;
    // lLastPos follows what the slider shows: with a range of 0 to 10 and a variable holding 7 it
    // ends as 7, and SetPos(7) then does nothing. Without a variable it is the lower end.
    lLastPos = min;
    if (value) {
        call.Send(hWnd, TBM_SETPOS, TRUE, *value);
        if (call)
            lLastPos = *value;
    }
}

PWTrackBar::~PWTrackBar() {
    // Only the link is removed; the slider window belongs to the parent window and ends with it.
    if (lpParent)
        lpParent->_DetachChildObject(this);
}

// The label item keeps its state: only the slider is switched.
void PWTrackBar::Enable() {
    qmw::Out(this, [&] { PWObject::Enable(); });
}
void PWTrackBar::Disable() {
    qmw::Out(this, [&] { PWObject::Disable(); });
}

void PWTrackBar::SetRange(long min, long max) {
    // Both ends travel in one LPARAM with 16 bits each, so the range has to fit in 16-bit values.
    qmw::Call(this).Send(hWnd, TBM_SETRANGE, TRUE, MAKELPARAM(min, max));
}

void PWTrackBar::SetPos(long pos) {
    if (pos == lLastPos)
        return;
    // Copied first because the send may run a handler that deletes this object, and the post below
    // must not read its members. A slider does not report a position set by message; the posted
    // WM_HSCROLL makes up for that, and dwMessageHandler then brings the position into the bound
    // variable, if there is one.
    const HWND parent = hParentWnd, slider = hWnd;
    const auto id = static_cast<WPARAM>(iID);
    qmw::Call(this).Send(slider, TBM_SETPOS, TRUE, pos);
    ::PostMessageW(parent, WM_HSCROLL, id, reinterpret_cast<LPARAM>(slider));
}

long PWTrackBar::lGetPos() {
    return static_cast<long>(qmw::Call(this).Send(hWnd, TBM_GETPOS, 0, 0));
}
BOOL PWTrackBar::SetText(wchar_t* text) {
    return qmw::Out(this, [&] { return ::SetDlgItemTextW(hParentWnd, iLabelID, text); });
}

void PWTrackBar::wSetText(wchar_t* format, ...) {
    // wvsprintfW writes at most 1024 characters, so the buffer holds its output. It has no
    // floating-point formats.
    wchar_t text[2050] = {};
    va_list args;
    va_start(args, format);
    ::wvsprintfW(text, format, args);
    va_end(args);
    SetText(text);
}

DWORD PWTrackBar::dwIsTouch(DWORD message, LPARAM lParam) {
    // A slider puts its window handle in lParam, which tells it from other sliders and from the
    // window's own scroll bars, where lParam is null.
    return (message == WM_HSCROLL || message == WM_VSCROLL) && reinterpret_cast<HWND>(lParam) == hWnd ? 1 : 0;
}

DWORD PWTrackBar::dwMessageHandler(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (!lplValue || !dwIsTouch(message, lParam))
        return 0;
    // Reading the position sends a message, so the object is checked before its members are
    // written. The result is 0 even after an update, which leaves the message open to other
    // handlers.
    qmw::Call call(this);
    long pos = call([&] { return lGetPos(); });
    if (!call)
        return 0;
    if (pos != *lplValue) {
        lLastPos = pos;
        *lplValue = pos;
    }
    return 0;
}

PWControlGroup::PWControlGroup(PWObject* parent, ...) : PWObject(parent), dwCount(0), dwIDs{}, hItems{} {
    dwType = PWT_CONTROLGROUP;
    va_list args;
    va_start(args, parent);
    // The list ends at the first 0 or after 32 IDs, and a full list needs no 0. For 101, 102, 0
    // the count is 2 and the 0 is stored behind the IDs without being counted.
    for (int read = 0; read < 32; ++read) {
        int id = va_arg(args, int);
        dwIDs[dwCount] = static_cast<DWORD>(id);
        if (id == 0)
            break;
        // The handles are looked up once, so the parent window and its items must exist before the
        // group is built.
        hItems[dwCount] = ::GetDlgItem(hParentWnd, id);
        ++dwCount;
    }
    va_end(args);
}

PWControlGroup::~PWControlGroup() = default;

void PWControlGroup::Enable() {
    qmw::Call call(this);
    // The call object is tested before dwCount is read: enabling an item may run a handler that
    // deletes the group, and the loop must then stop without touching it. The three methods below
    // work the same way.
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::EnableWindow(hItems[i], TRUE); });
}

void PWControlGroup::Disable() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::EnableWindow(hItems[i], FALSE); });
}

void PWControlGroup::Show() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::ShowWindow(hItems[i], SW_SHOW); });
}

void PWControlGroup::Hide() {
    qmw::Call call(this);
    for (DWORD i = 0; call && i < dwCount; ++i)
        call([&] { ::ShowWindow(hItems[i], SW_HIDE); });
}

PWComboBox::PWComboBox(PWObject* parent, int id) : PWObject(parent, id) {}

PWComboBox::PWComboBox(HINSTANCE inst, PWObject* parent, int id) : PWObject(inst, inst, parent) {
    iID = id;
    // The combo box must already exist in the parent; otherwise the handle is null.
    hWnd = ::GetDlgItem(hParentWnd, id);
}

PWComboBox::~PWComboBox() = default;

namespace {
// The platform formatter writes at most 1024 characters: format there, then keep what fits 255.
void format256(wchar_t (&text)[256], const wchar_t* pattern, va_list args) {
    wchar_t wide[1025] = {};
    ::wvsprintfW(wide, pattern, args);
    lstrcpynW(text, wide, 256);
}
} // namespace

DWORD PWComboBox::dwReset() {
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, CB_RESETCONTENT, 0, 0));
}

DWORD PWComboBox::dwInsertSringToEnd(wchar_t* pattern, ...) {
    wchar_t text[256];
    va_list args;
    va_start(args, pattern);
    format256(text, pattern, args);
    va_end(args);
    // Index -1 appends the string and, unlike CB_ADDSTRING, does not sort it in.
    return static_cast<DWORD>(
        qmw::Call(this).Send(hWnd, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
}

DWORD PWComboBox::dwSelectString(wchar_t* pattern, ...) {
    wchar_t text[256];
    va_list args;
    va_start(args, pattern);
    format256(text, pattern, args);
    va_end(args);
    // The search starts at the top of the list and takes the first item that begins with the text,
    // ignoring case: "ab" selects "Abc".
    return static_cast<DWORD>(
        qmw::Call(this).Send(hWnd, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
}

// The text is used as it stands, so a percent sign in it is not read as a format.
DWORD PWComboBox::dwSelectString(wchar_t* text) {
    return static_cast<DWORD>(
        qmw::Call(this).Send(hWnd, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
}

DWORD PWComboBox::dwSelect(DWORD index) {
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, CB_SETCURSEL, index, 0));
}
DWORD PWComboBox::dwGetSelected() {
    // With nothing selected, CB_ERR (-1) comes back as 0xFFFFFFFF, so compare with
    // static_cast<DWORD>(CB_ERR).
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, CB_GETCURSEL, 0, 0));
}

DWORD PWComboBox::dwGetItemString(DWORD index, wchar_t* buffer, DWORD capacity) {
    if (!buffer)
        return static_cast<DWORD>(CB_ERR);
    // Capacity 0 means no limit: the control copies the whole string, and the caller's buffer must
    // hold it and its terminator.
    if (capacity == 0)
        return static_cast<DWORD>(
            qmw::Call(this).Send(hWnd, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer)));
    // Bounded form: the length is taken first and the text copied through a buffer that holds it.
    qmw::Call call(this);
    LRESULT length = call.Send(hWnd, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR || !call)
        return static_cast<DWORD>(CB_ERR);
    // One more for the terminator; the zero fill leaves an empty string if the copy fails. For
    // "Hello" and capacity 4 the caller gets "Hel" and the result 3. Only locals and the caller's
    // buffer are used from here on, so the object needs no further check.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    call.Send(hWnd, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    lstrcpynW(buffer, text.data(), static_cast<int>(capacity));
    DWORD copied = static_cast<DWORD>(lstrlenW(buffer));
    return copied;
}

PWEditBox::PWEditBox(PWObject* parent, int id) : PWObject(parent, id) {}
PWEditBox::~PWEditBox() = default;

void PWEditBox::SetLimitText(int limit) {
    qmw::Call(this).Send(hWnd, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
}
BOOL PWEditBox::SetText(char* text) {
    // The item is addressed through the parent window and its ID, not through hWnd.
    return qmw::Out(this, [&] { return ::SetDlgItemTextA(hParentWnd, iID, text); });
}
BOOL PWEditBox::SetText(wchar_t* text) {
    return qmw::Out(this, [&] { return ::SetDlgItemTextW(hParentWnd, iID, text); });
}

BOOL PWEditBox::SetFormatText(char* format, ...) {
    // Bounded: longer output is cut to 2047 bytes instead of failing.
    char text[2048] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return SetText(text);
}

BOOL PWEditBox::SetFormatText(wchar_t* format, ...) {
    wchar_t text[2050] = {};
    va_list args;
    va_start(args, format);
    ::wvsprintfW(text, format, args);
    va_end(args);
    return SetText(text);
}

int PWEditBox::GetText(char* buffer, int capacity) {
    // The capacity counts the terminator and the result does not, so a text that was cut returns
    // capacity - 1.
    return static_cast<int>(
        qmw::Out(this, [&] { return ::GetDlgItemTextA(hParentWnd, iID, buffer, capacity); }));
}

int PWEditBox::GetText(wchar_t* buffer, int capacity) {
    return static_cast<int>(
        qmw::Out(this, [&] { return ::GetDlgItemTextW(hParentWnd, iID, buffer, capacity); }));
}

PWSpinInt::PWSpinInt(PWObject* parent, int id) : PWObject(parent, id), iBuddyID(0) {}
PWSpinInt::~PWSpinInt() = default;

void PWSpinInt::Init(int buddyID, int lower, int upper) {
    // Stored because iGet and dwGet read the number from the buddy's text and not from the spin
    // control, so Init has to come before them.
    iBuddyID = buddyID;
    qmw::Call call(this);
    // The upper end goes into the low word and the lower end into the high word, both as 16-bit
    // values.
    call.Send(hWnd, UDM_SETRANGE, 0, MAKELPARAM(upper, lower));
    if (call)
        call.Send(hWnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(::GetDlgItem(hParentWnd, buddyID)), 0);
}

int PWSpinInt::iGet() {
    // Text that is not a number gives 0, and the null argument means this cannot be told from a
    // real 0. The buddy text "-5" gives -5 here, while dwGet accepts no sign.
    return static_cast<int>(
        qmw::Out(this, [&] { return ::GetDlgItemInt(hParentWnd, iBuddyID, nullptr, TRUE); }));
}
DWORD PWSpinInt::dwGet() {
    return qmw::Out(this, [&] { return ::GetDlgItemInt(hParentWnd, iBuddyID, nullptr, FALSE); });
}
// Posted, not sent: the value changes once the message loop delivers it, so an iGet right after
// this still reads the old one. Only the low 16 bits travel: -1 goes as 0xFFFF, which the control
// reads as -1 again.
void PWSpinInt::iSet(int value) {
    ::PostMessageW(hWnd, UDM_SETPOS, 0, MAKELPARAM(value & 0xFFFF, 0));
}
void PWSpinInt::dwSet(DWORD value) {
    ::PostMessageW(hWnd, UDM_SETPOS, 0, MAKELPARAM(value & 0xFFFF, 0));
}

PWDateTimePicker::PWDateTimePicker(PWObject* parent, int id) : PWObject(parent, id) {}
PWDateTimePicker::~PWDateTimePicker() = default;

// Success is GDT_VALID, which is 0, and an unset date gives GDT_NONE; dwSet and dwClear instead
// return non-zero on success.
DWORD PWDateTimePicker::dwGet(SYSTEMTIME* time) {
    return static_cast<DWORD>(
        qmw::Call(this).Send(hWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
}

DWORD PWDateTimePicker::dwSet(SYSTEMTIME* time) {
    return static_cast<DWORD>(
        qmw::Call(this).Send(hWnd, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(time)));
}

DWORD PWDateTimePicker::dwClear() {
    // The control accepts an empty date only if it was created with DTS_SHOWNONE.
    return static_cast<DWORD>(qmw::Call(this).Send(hWnd, DTM_SETSYSTEMTIME, GDT_NONE, 0));
}
