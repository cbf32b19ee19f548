#include "internal.h"

namespace {
bool isDialogKind(DWORD type) {
    return type == PWT_DIALOG_MODAL || type == PWT_DIALOG_MODELESS || type == PWT_DIALOG_MODELESS_PLAIN;
}
} // namespace

PWDialog::PWDialog(HINSTANCE inst, PWObject* parent, int templateID, DWORD type)
    : PWObject(inst, inst, parent) {
    iID = templateID;
    dwType = type;
}

PWDialog::~PWDialog() {
    PWDialog::dwClose();
}

void PWDialog::EnableItem(int id, DWORD enable) {
    ::EnableWindow(::GetDlgItem(hWnd, id), enable != 0);
}

void PWDialog::EnableItem(int id, bool enable) {
    ::EnableWindow(::GetDlgItem(hWnd, id), static_cast<unsigned char>(enable) != 0);
}

DWORD PWDialog::dwCreate() {
    HWND owner = lpParent ? lpParent->hWnd : nullptr;
    LPARAM self = reinterpret_cast<LPARAM>(this);
    if (dwType == PWT_DIALOG_MODAL) {
        ::DialogBoxParamW(hInstResource, MAKEINTRESOURCEW(iID & 0xFFFF), owner, _dwDialogWndProc, self);
        return 0;
    }
    if (dwType == PWT_DIALOG_MODELESS || dwType == PWT_DIALOG_MODELESS_PLAIN) {
        qmw::Alive alive(this);
        HWND window = ::CreateDialogParamW(hInstResource, MAKEINTRESOURCEW(iID & 0xFFFF), owner,
                                           _dwDialogWndProc, self);
        if (!window)
            return alive ? qmw::dwLastError() : 0;
        if (!alive)
            return 0; // its creation hook deleted the object
        hWnd = window;
        ::ShowWindow(window, SW_SHOW);
        return 0;
    }
    return ERROR_NOT_SUPPORTED;
}

DWORD PWDialog::dwClose() {
    if (!hWnd || !isDialogKind(dwType))
        return 0;
    qmw::Alive alive(this);
    DWORD veto = dwOnClose();
    if (veto != 0 || !alive)
        return veto; // vetoed, or the hook deleted the object, whose destructor closed it
    HWND window = hWnd;
    qmw::UnlinkWindow(window, this);
    _DestroyAllChildObjects();
    if (!alive)
        return 0; // a child's close deleted the dialog
    if (lpParent)
        lpParent->_DetachChildObject(this);
    if (dwType == PWT_DIALOG_MODAL)
        ::EndDialog(window, 0);
    else
        ::DestroyWindow(window);
    hWnd = nullptr;
    return 0;
}

DWORD PWDialog::dwOnCommand(HWND, int id, HWND, UINT) {
    if (id == IDOK || id == IDCANCEL)
        return dwClose();
    return 0;
}

BOOL PWDialog::blEndDialog(int result) {
    return ::EndDialog(hWnd, result);
}

INT_PTR CALLBACK PWDialog::_dwDialogWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PWDialog*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    // A hook may delete the dialog: past one that did, the message goes on as for a window without object.
    qmw::Alive alive(self);
    if (self) {
        DWORD result = self->_dwChildMessageHandler(dialog, message, wParam, lParam);
        if (result != 0)
            return qmw::lrResult(result);
        if (alive)
            result = self->dwMessageHandler(dialog, message, wParam, lParam);
        if (result != 0)
            return qmw::lrResult(result);
        if (!alive)
            self = nullptr;
    }
    switch (message) {
    case WM_INITDIALOG: {
        self = reinterpret_cast<PWDialog*>(lParam);
        if (!self)
            return FALSE;
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        self->hWnd = dialog;
        if (self->lpParent)
            self->lpParent->_AttachChildObject(self);
        return qmw::lrResult(self->dwOnCreate());
    }
    case WM_CLOSE:
        return self ? qmw::lrResult(self->dwClose()) : 0;
    case WM_NOTIFY:
        return self ? qmw::lrResult(self->dwOnNotify(reinterpret_cast<NMHDR*>(lParam))) : 0;
    case WM_COMMAND:
        if (self)
            self->dwOnCommand(dialog, LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    default:
        return 0;
    }
}

LONG PWDialog::SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<LONG>(::SendDlgItemMessageW(hWnd, id, message, wParam, lParam));
}

BOOL PWDialog::SetItemText(int id, wchar_t* text) {
    return ::SetDlgItemTextW(hWnd, id, text);
}

void PWDialog::wSetItemText(int id, wchar_t* format, ...) {
    // The platform formatter writes at most 1024 characters, so the buffer always holds its output.
    wchar_t text[2048] = {};
    va_list args;
    va_start(args, format);
    ::wvsprintfW(text, format, args);
    va_end(args);
    ::SetDlgItemTextW(hWnd, id, text);
}

int PWDialog::GetItemText(int id, wchar_t* buffer, int capacity) {
    return static_cast<int>(::GetDlgItemTextW(hWnd, id, buffer, capacity));
}

UINT PWDialog::GetItemInt(int id, BOOL* translated, BOOL isSigned) {
    return ::GetDlgItemInt(hWnd, id, translated, isSigned);
}

BOOL PWDialog::SetItemInt(int id, UINT value, BOOL isSigned) {
    return ::SetDlgItemInt(hWnd, id, value, isSigned);
}
HWND PWDialog::hGetItem(int id) {
    return ::GetDlgItem(hWnd, id);
}
void PWDialog::Check(int id) {
    ::SendDlgItemMessageW(hWnd, id, BM_SETCHECK, 1, 0);
}
void PWDialog::Uncheck(int id) {
    ::SendDlgItemMessageW(hWnd, id, BM_SETCHECK, 0, 0);
}
LONG PWDialog::dwGetCheckStatus(int id) {
    return static_cast<LONG>(::SendDlgItemMessageW(hWnd, id, BM_GETCHECK, 0, 0));
}

void PWDialog::TrackBarSetRange(int id, LONG min, LONG max) {
    ::SendDlgItemMessageW(hWnd, id, TBM_SETRANGE, 1, MAKELPARAM(min, max));
}

void PWDialog::TrackBarSetPos(int id, LONG pos) {
    ::SendDlgItemMessageW(hWnd, id, TBM_SETPOS, 1, pos);
}
LONG PWDialog::lTrackBarGetPos(int id) {
    return static_cast<LONG>(::SendDlgItemMessageW(hWnd, id, TBM_GETPOS, 0, 0));
}

void PWDialog::TrackBarSetParams(int id, LONG min, LONG max, LONG pos) {
    TrackBarSetRange(id, min, max);
    TrackBarSetPos(id, pos);
}

void PWDialog::SetSpinInt(int editID, int spinID, int lower, int upper, int value) {
    ::SendDlgItemMessageW(hWnd, spinID, UDM_SETRANGE, 0, MAKELPARAM(upper, lower));
    ::SendDlgItemMessageW(hWnd, spinID, UDM_SETPOS, 0, MAKELPARAM(value, 0));
    ::SendDlgItemMessageW(hWnd, spinID, UDM_SETBUDDY, reinterpret_cast<WPARAM>(::GetDlgItem(hWnd, editID)),
                          0);
    ::SetDlgItemInt(hWnd, editID, static_cast<UINT>(value), TRUE);
}
