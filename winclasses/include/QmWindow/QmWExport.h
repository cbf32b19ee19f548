// Export switch of the QmWindow library and helpers shared by its class declarations.
#pragma once

#include <windows.h>

#include <commctrl.h>

#if defined(QMWINDOW_BUILD)
#define QMW_API __declspec(dllexport)
#else
#define QMW_API __declspec(dllimport)
#endif

// The window objects hold child tables, image lists and handles that their destructors release; a member-wise
// copy would release them twice, so the classes are not copyable.
#define QMW_NO_COPY(Class)                                                                                   \
    Class(const Class&) = delete;                                                                            \
    Class& operator=(const Class&) = delete;

// Window type codes (dwType).
enum : DWORD {
    PWT_MAINWINDOW = 0xEC01,
    PWT_DIALOG_MODAL = 0xEC02,
    PWT_DIALOG_MODELESS = 0xEC03,
    PWT_DIALOG_MODELESS_PLAIN = 0xEC04,
    PWT_CONTROL = 0xEC05,
    PWT_ACCEL = 0xEC06,
    PWT_TOOLBAR = 0xEC07,
    PWT_STATUSBAR = 0xEC08,
    PWT_RADIOBUTTON = 0xEC09,
    PWT_CHECKBOX = 0xEC0A,
    PWT_RADIOBUTTONGROUP = 0xEC0B,
    PWT_CONTROLGROUP = 0xEC0C,
    PWT_TRACKBAR = 0xEC0D,
    PWT_PROGRESSBAR = 0xEC0E,
};
