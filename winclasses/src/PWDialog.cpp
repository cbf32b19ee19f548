#include "internal.h"

PWDialog::PWDialog(HINSTANCE inst, PWObject* parent, int templateID, DWORD type)
    : PWObject(inst, inst, parent) {
    iID = templateID;
    dwType = type;
}

PWDialog::~PWDialog() {
    qmw::Out(this, [&] { PWDialog::dwClose(); });
}

void PWDialog::EnableItem(int id, DWORD enable) {
    qmw::Out(this, [&] { ::EnableWindow(::GetDlgItem(hWnd, id), enable != 0); });
}

void PWDialog::EnableItem(int id, bool enable) {
    qmw::Out(this, [&] { ::EnableWindow(::GetDlgItem(hWnd, id), static_cast<unsigned char>(enable) != 0); });
}

DWORD PWDialog::dwCreate() {
    HWND owner = lpParent ? lpParent->hWnd : nullptr;
    LPARAM self = reinterpret_cast<LPARAM>(this);
    const HINSTANCE module = hInstResource;
    const auto name = MAKEINTRESOURCEW(iID & 0xFFFF);
    // The parent is named too: the dialog procedure asks about it when it attaches the dialog.
    qmw::Call call(this), adopting(lpParent);
    if (dwType == PWT_DIALOG_MODAL) {
        call([&] { ::DialogBoxParamW(module, name, owner, _dwDialogWndProc, self); });
        return 0;
    }
    if (dwType == PWT_DIALOG_MODELESS || dwType == PWT_DIALOG_MODELESS_PLAIN) {
        HWND window = call([&] { return ::CreateDialogParamW(module, name, owner, _dwDialogWndProc, self); });
        if (!window)
            return call ? qmw::dwLastError() : 0;
        if (!call) {
            // The object was deleted meanwhile; its close ended the window if it had it already.
            if (::IsWindow(window))
                qmw::Out(nullptr, [&] { ::DestroyWindow(window); });
            return 0;
        }
        hWnd = window;
        call([&] { ::ShowWindow(window, SW_SHOW); });
        return 0;
    }
    return ERROR_NOT_SUPPORTED;
}

DWORD PWDialog::dwClose() {
    if (!hWnd || !qmw::blDialogKind(dwType))
        return 0;
    qmw::Call call(this);
    DWORD veto = call([&] { return dwOnClose(); });
    if (veto != 0 || !call)
        return veto; // vetoed, or the hook deleted the object, whose destructor closed it
    HWND window = hWnd;
    const bool modal = dwType == PWT_DIALOG_MODAL;
    qmw::UnlinkWindow(window, this);
    call([&] { _DestroyAllChildObjects(); });
    if (!call)
        return 0; // a child's close deleted the dialog
    if (lpParent)
        lpParent->_DetachChildObject(this);
    // The window's end hands the activation to the owner, whose handler may delete this object: the object
    // lets the window go first, so that its destructor finds nothing more to close.
    hWnd = nullptr;
    if (modal)
        call([&] { ::EndDialog(window, 0); });
    else
        call([&] { ::DestroyWindow(window); });
    return 0;
}

DWORD PWDialog::dwOnCommand(HWND, int id, HWND, UINT) {
    if (id == IDOK || id == IDCANCEL)
        return qmw::Out(this, [&] { return dwClose(); });
    return 0;
}

BOOL PWDialog::blEndDialog(int result) {
    return qmw::Out(this, [&] { return ::EndDialog(hWnd, result); });
}

INT_PTR CALLBACK PWDialog::_dwDialogWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<PWDialog*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
    // A hook may delete the dialog: past one that did, the message goes on as for a window without object.
    if (self) {
        qmw::Call call(self);
        DWORD result = call([&] { return self->_dwChildMessageHandler(dialog, message, wParam, lParam); });
        if (result != 0)
            return qmw::lrResult(result);
        result = call([&] { return self->dwMessageHandler(dialog, message, wParam, lParam); });
        if (result != 0)
            return qmw::lrResult(result);
        if (!call)
            self = nullptr;
    }
    switch (message) {
    case WM_INITDIALOG: {
        self = reinterpret_cast<PWDialog*>(lParam);
        if (!self)
            return FALSE;
        if (qmw::Call::blEnded(self)) {
            // The object was deleted while its window came up: a modal loop ends at once, and the creation
            // of a modeless window takes it away.
            qmw::Out(nullptr, [&] { ::EndDialog(dialog, 0); });
            return FALSE;
        }
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        self->hWnd = dialog;
        // The owner's handlers ran while the dialog came up (its owner is disabled for a modal one) and may
        // have deleted the parent: the dialog then has none.
        if (self->lpParent && qmw::Call::blEnded(self->lpParent))
            self->lpParent = nullptr;
        if (self->lpParent)
            self->lpParent->_AttachChildObject(self);
        return qmw::lrResult(qmw::Out(self, [&] { return self->dwOnCreate(); }));
    }
    case WM_CLOSE:
        return self ? qmw::lrResult(qmw::Out(self, [&] { return self->dwClose(); })) : 0;
    case WM_NOTIFY:
        return self ? qmw::lrResult(
                          qmw::Out(self, [&] { return self->dwOnNotify(reinterpret_cast<NMHDR*>(lParam)); }))
                    : 0;
    case WM_COMMAND:
        if (self)
            qmw::Out(self, [&] {
                self->dwOnCommand(dialog, LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
            });
        return 0;
    default:
        return 0;
    }
}

LONG PWDialog::SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<LONG>(
        qmw::Out(this, [&] { return ::SendDlgItemMessageW(hWnd, id, message, wParam, lParam); }));
}

BOOL PWDialog::SetItemText(int id, wchar_t* text) {
    return qmw::Out(this, [&] { return ::SetDlgItemTextW(hWnd, id, text); });
}

void PWDialog::wSetItemText(int id, wchar_t* format, ...) {
    // The platform formatter writes at most 1024 characters, so the buffer always holds its output.
    wchar_t text[2048] = {};
    va_list args;
    va_start(args, format);
    ::wvsprintfW(text, format, args);
    va_end(args);
    qmw::Out(this, [&] { ::SetDlgItemTextW(hWnd, id, text); });
}

int PWDialog::GetItemText(int id, wchar_t* buffer, int capacity) {
    return static_cast<int>(qmw::Out(this, [&] { return ::GetDlgItemTextW(hWnd, id, buffer, capacity); }));
}

UINT PWDialog::GetItemInt(int id, BOOL* translated, BOOL isSigned) {
    return qmw::Out(this, [&] { return ::GetDlgItemInt(hWnd, id, translated, isSigned); });
}

BOOL PWDialog::SetItemInt(int id, UINT value, BOOL isSigned) {
    return qmw::Out(this, [&] { return ::SetDlgItemInt(hWnd, id, value, isSigned); });
}
HWND PWDialog::hGetItem(int id) {
    return ::GetDlgItem(hWnd, id);
}
void PWDialog::Check(int id) {
    qmw::Out(this, [&] { ::SendDlgItemMessageW(hWnd, id, BM_SETCHECK, 1, 0); });
}
void PWDialog::Uncheck(int id) {
    qmw::Out(this, [&] { ::SendDlgItemMessageW(hWnd, id, BM_SETCHECK, 0, 0); });
}
LONG PWDialog::dwGetCheckStatus(int id) {
    return static_cast<LONG>(
        qmw::Out(this, [&] { return ::SendDlgItemMessageW(hWnd, id, BM_GETCHECK, 0, 0); }));
}

void PWDialog::TrackBarSetRange(int id, LONG min, LONG max) {
    qmw::Out(this, [&] { ::SendDlgItemMessageW(hWnd, id, TBM_SETRANGE, 1, MAKELPARAM(min, max)); });
}

void PWDialog::TrackBarSetPos(int id, LONG pos) {
    qmw::Out(this, [&] { ::SendDlgItemMessageW(hWnd, id, TBM_SETPOS, 1, pos); });
}
LONG PWDialog::lTrackBarGetPos(int id) {
    return static_cast<LONG>(
        qmw::Out(this, [&] { return ::SendDlgItemMessageW(hWnd, id, TBM_GETPOS, 0, 0); }));
}

void PWDialog::TrackBarSetParams(int id, LONG min, LONG max, LONG pos) {
    qmw::Call call(this);
    call([&] { TrackBarSetRange(id, min, max); });
    call([&] { TrackBarSetPos(id, pos); });
}

void PWDialog::SetSpinInt(int editID, int spinID, int lower, int upper, int value) {
    // Each step may reach the dialog's handlers.
    qmw::Call call(this);
    call([&] { ::SendDlgItemMessageW(hWnd, spinID, UDM_SETRANGE, 0, MAKELPARAM(upper, lower)); });
    call([&] { ::SendDlgItemMessageW(hWnd, spinID, UDM_SETPOS, 0, MAKELPARAM(value, 0)); });
    call([&] {
        ::SendDlgItemMessageW(hWnd, spinID, UDM_SETBUDDY,
                              reinterpret_cast<WPARAM>(::GetDlgItem(hWnd, editID)), 0);
    });
    call([&] { ::SetDlgItemInt(hWnd, editID, static_cast<UINT>(value), TRUE); });
}
