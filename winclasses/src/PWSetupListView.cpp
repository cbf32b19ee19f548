/*
 * Shows settings as list rows: bold captions, check boxes and radio buttons. A row's parameter
 * points to a heap copy of its description, and its picture is the on/off state that the toggles
 * read. The Append methods fill a description and _AppendItem turns it into a row; space or a
 * click on the picture then leads from dwOnNotify through _EditItem to a toggle, which changes the
 * picture, writes the bound DWORD and sends WM_COMMAND to the parent. Since these steps can run
 * parent code that deletes the object, members are used again only after the local call guard has
 * been tested.
 */
#include "internal.h"

#include <cwchar>

namespace {
// With single selection, the space key and the click handler have at most one row to act on.
constexpr DWORD kCreatedListStyle =
    WS_TABSTOP | WS_BORDER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;

// Image indexes in the list. They must keep the order in which the constructor hands over its
// bitmaps.
enum : int { IMG_CAPTION = 0, IMG_CHECK_OFF = 1, IMG_CHECK_ON = 2, IMG_RADIO_OFF = 3, IMG_RADIO_ON = 4 };
enum : DWORD { ROW_CAPTION = 0, ROW_CHECK = 1, ROW_RADIO = 2 };

// Tells the parent window of a row's new state, as a command from the list.
void report(qmw::Call& call, HWND parent, HWND list, DWORD id, DWORD state) {
    // Rows with id 0 change silently. Otherwise the state travels where a control's notification
    // code would: id 1001 switched on gives a low word of 1001 and a high word of 1. Only the low
    // 16 bits of the id reach the parent.
    if (id != 0)
        call.Send(parent, WM_COMMAND, MAKEWPARAM(id & 0xFFFF, state), reinterpret_cast<LPARAM>(list));
}
} // namespace

// The parent arrives as void* and is cast back unchecked, so the caller must pass a pointer that
// was a PWObject* before the conversion.
PWSetupListView::PWSetupListView(HINSTANCE inst, void* parent, DWORD id, DWORD titleID)
    : PWListView(inst, static_cast<PWObject*>(parent), static_cast<int>(id), kCreatedListStyle,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT, 0, 0, 0, 0),
      hDelimiterFont(nullptr), dwZeroHeaderLen(0) {
    qmw::Building call(this);
    call([&] { SetImageListBitmaps(nullptr, 39101, 39102, 39103, 39104, 39105, 0); });
    if (!call)
        return;
    dwZeroHeaderLen = 0;
    // The bold font is derived from the font the control uses now, so this has to follow the
    // creation of the window.
    call([&] { _CreateDelimiterFont(); });
    call([&] { dwInitColumns(0, -1, titleID, 0); });
}

PWSetupListView::~PWSetupListView() {
    // Every description is freed here, whether or not the parent still routes the deletion notices to us
    // (a closing dialog no longer does); the notices then find the parameters cleared.
    int count = iGetItemCount();
    for (int row = 0; row < count; ++row) {
        // Whatever its name suggests, dwGetItemType is used here as the getter of the row's
        // parameter, that is, the pointer _AppendItem stored.
        auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
        if (!item)
            continue;
        LVITEMW clear = {};
        clear.mask = LVIF_PARAM;
        clear.iItem = row;
        clear.lParam = 0;
        // The row must lose its pointer before the block is freed: LVN_DELETEITEM frees a
        // parameter that is not null, and would otherwise free this one a second time.
        blSetItem(&clear);
        ::GlobalFree(item);
    }
    DeleteAllItems();
    _DeleteDelimiterFont();
}

void PWSetupListView::AppendGroupCaption(DWORD stringID) {
    // The initializers run in the order type, string id, text, id, valid flag, bound value, group,
    // group value. A caption has id 0 and no bound value, so it never reports or toggles.
    _tagTSetupListViewItem item = {ROW_CAPTION, stringID, nullptr, 0, 0, nullptr, 0, 0};
    _AppendItem(&item);
}

void PWSetupListView::AppendGroupCaption(wchar_t* text) {
    _tagTSetupListViewItem item = {ROW_CAPTION, 0, text, 0, 0, nullptr, 0, 0};
    _AppendItem(&item);
}

// The value pointer is kept in the row's description and written on later toggles, so the DWORD
// must outlive the row. It may be null: the row then starts unchecked and its state lives in the
// picture alone.
void PWSetupListView::AppendCheckBox(DWORD stringID, DWORD id, DWORD* value) {
    _tagTSetupListViewItem item = {ROW_CHECK, stringID, nullptr, id, 1, value, 0, 0};
    _AppendItem(&item);
}

void PWSetupListView::AppendCheckBox(wchar_t* text, DWORD id, DWORD* value) {
    _tagTSetupListViewItem item = {ROW_CHECK, 0, text, id, 1, value, 0, 0};
    _AppendItem(&item);
}

// Buttons with the same group number exclude one another, and groupValue is what the bound DWORD
// receives when this one is chosen. With *value at 2 and three buttons of group values 1, 2 and 3,
// the second starts switched on. A null value adds no row.
void PWSetupListView::AppendRadioButton(DWORD stringID, DWORD id, DWORD group, DWORD groupValue,
                                        DWORD* value) {
    _tagTSetupListViewItem item = {ROW_RADIO, stringID, nullptr, id, 1, value, group, groupValue};
    _AppendItem(&item);
}

void PWSetupListView::AppendRadioButton(wchar_t* text, DWORD id, DWORD group, DWORD groupValue,
                                        DWORD* value) {
    _tagTSetupListViewItem item = {ROW_RADIO, 0, text, id, 1, value, group, groupValue};
    _AppendItem(&item);
}

// On a check box this changes the picture only: the bound DWORD is not written and no command is
// sent. On a radio button a value other than 0 selects it as a click would, and 0 does nothing.
void PWSetupListView::SetCheckBox(DWORD id, DWORD value) {
    _SetItem(id, 1, &value);
}
void PWSetupListView::Check(DWORD id) {
    SetCheckBox(id, 1);
}
void PWSetupListView::Uncheck(DWORD id) {
    SetCheckBox(id, 0);
}

// Works out the starting picture from the bound value, resolves the text, and inserts the row with
// a heap copy of the description, as the caller's is a local variable. Rows that fail a check are
// dropped without notice.
void PWSetupListView::_AppendItem(_tagTSetupListViewItem* item) {
    int image = IMG_CAPTION;
    if (item->dwType == ROW_CHECK) {
        if (item->dwValid != 1)
            return;
        // Any value other than 0 counts as checked, not just 1.
        image = item->lpdwValue && *item->lpdwValue ? IMG_CHECK_ON : IMG_CHECK_OFF;
    } else if (item->dwType == ROW_RADIO) {
        if (item->dwValid != 1 || !item->lpdwValue)
            return;
        image = *item->lpdwValue == item->dwGroupValue ? IMG_RADIO_ON : IMG_RADIO_OFF;
    }
    wchar_t text[256] = {};
    // A string id wins over a text pointer; with neither, the row is added with empty text.
    if (item->dwStringID)
        iLoadString(item->dwStringID, text, 256);
    else if (item->lpszText)
        lstrcpynW(text, item->lpszText, 256); // longer texts are cut to the row's 255 characters
    // With GMEM_FIXED the returned handle is the memory's address, which is why the same pointer
    // can be stored in the row and later given to GlobalFree.
    auto* copy =
        static_cast<_tagTSetupListViewItem*>(::GlobalAlloc(GMEM_FIXED, sizeof(_tagTSetupListViewItem)));
    if (!copy)
        return;
    *copy = *item;
    copy->lpszText = nullptr; // the caller's text is only read while the row is added
    // The insertion is told to the parent, whose handler may delete this object; once inserted, the row's
    // description is the list's to free.
    qmw::Call call(this);
    // The current count is the index just past the last row, so the new row goes to the end.
    int row = call([&] { return iGetItemCount(); });
    if (!call) {
        ::GlobalFree(copy);
        return;
    }
    LVITEMW lv = {};
    lv.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    lv.iItem = row;
    lv.pszText = text;
    lv.iImage = image;
    lv.lParam = reinterpret_cast<LPARAM>(copy);
    // The first row starts selected and focused, so the space key has a row to work on before any
    // click.
    if (row == 0) {
        lv.mask |= LVIF_STATE;
        lv.state = lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    }
    // A failed insertion leaves no row to own the copy, and no deletion notice would come to free
    // it.
    if (call([&] { return iInsertItem(&lv); }) < 0)
        ::GlobalFree(copy);
}

// Each change of a row's picture is told to the parent, and so is the report: the parent's handler may
// delete rows, this one included, the list, or its parent with it. What a step needs after such a change is
// taken before it; past the list's end nothing more is done.
void PWSetupListView::_ToogleCheckBox(int row) {
    qmw::Call call(this);
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(call([&] { return dwGetItemType(row); }));
    const int image = call([&] { return iGetItemImage(row); });
    if (!item || !call)
        return;
    // The new state comes from the picture, not from the bound DWORD, so a row without one toggles
    // as well.
    const DWORD value = image == IMG_CHECK_OFF ? 1 : 0;
    DWORD* const bound = item->lpdwValue;
    const DWORD id = item->dwID;
    const HWND parent = lpParent ? lpParent->hWnd : nullptr, list = hWnd;
    call([&] { SetItemImage(row, value ? IMG_CHECK_ON : IMG_CHECK_OFF); });
    if (!call)
        return;
    // The DWORD is written before the report, so a parent that reads it while handling the command
    // finds the new value.
    if (bound)
        *bound = value;
    report(call, parent, list, id, value);
}

// Switches a button on and the others of its group off. A button that is already on stays on, and
// only the chosen one is reported.
void PWSetupListView::_ToogleRadioButtonGroup(int row) {
    qmw::Call call(this);
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(call([&] { return dwGetItemType(row); }));
    const int image = call([&] { return iGetItemImage(row); });
    if (!item || !call || image != IMG_RADIO_OFF)
        return;
    DWORD* const bound = item->lpdwValue;
    const DWORD id = item->dwID, group = item->dwGroup, groupValue = item->dwGroupValue;
    const HWND parent = lpParent ? lpParent->hWnd : nullptr, list = hWnd;
    // The row is known again by its description rather than by its place.
    const DWORD_PTR selected = reinterpret_cast<DWORD_PTR>(item);
    call([&] { SetItemImage(row, IMG_RADIO_ON); });
    if (!call)
        return;
    if (bound)
        *bound = groupValue;
    // The report goes out while the group's former choice may still show as on; the bound value is
    // already the new one. The count is read afterwards because the handler may have added or
    // removed rows.
    report(call, parent, list, id, 1);
    const int count = call([&] { return iGetItemCount(); });
    for (int i = 0; call && i < count; ++i) {
        const DWORD_PTR param = call([&] { return dwGetItemType(i); });
        auto* other = reinterpret_cast<_tagTSetupListViewItem*>(param);
        // The chosen row's address is compared as a plain number and not read, since its
        // description may have been freed by the handler.
        if (call && param != selected && other && other->dwType == ROW_RADIO && other->dwGroup == group)
            call([&] { SetItemImage(i, IMG_RADIO_OFF); });
    }
}

// Sends a row to the toggle for its kind; captions and rows without a description are left alone.
void PWSetupListView::_EditItem(int row) {
    qmw::Call call(this);
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(call([&] { return dwGetItemType(row); }));
    if (!item || !call)
        return;
    if (item->dwType == ROW_CHECK)
        call([&] { _ToogleCheckBox(row); });
    else if (item->dwType == ROW_RADIO)
        call([&] { _ToogleRadioButtonGroup(row); });
}

// Finds the first row with the id and applies the value to it. Later rows with the same id are not
// reached, so ids should be unique among the rows to be set.
void PWSetupListView::_SetItem(DWORD id, DWORD validMatch, void* value) {
    auto* wanted = static_cast<DWORD*>(value);
    qmw::Call call(this);
    const int count = call([&] { return iGetItemCount(); });
    for (int row = 0; call && row < count; ++row) {
        auto* item = reinterpret_cast<_tagTSetupListViewItem*>(call([&] { return dwGetItemType(row); }));
        if (!call)
            return;
        if (!item || item->dwID != id)
            continue;
        // A radio button goes through the group toggle, so its neighbours, the bound value and the
        // report follow. A check box gets just its new picture.
        if (item->dwType == ROW_CHECK && item->dwValid == validMatch && wanted)
            call([&] { SetItemImage(row, *wanted ? IMG_CHECK_ON : IMG_CHECK_OFF); });
        else if (item->dwType == ROW_RADIO && item->dwValid == validMatch && wanted && *wanted &&
                 call([&] { return iGetItemImage(row); }) == IMG_RADIO_OFF)
            call([&] { _ToogleRadioButtonGroup(row); });
        return;
    }
}

void PWSetupListView::_CreateDelimiterFont() {
    qmw::Call call(this);
    // WM_GETFONT answers null when the control uses the system font. No bold font is made then,
    // and captions keep the normal one.
    auto font = reinterpret_cast<HFONT>(call.Send(hWnd, WM_GETFONT, 0, 0));
    if (!call)
        return;
    LOGFONTW description = {};
    if (font && ::GetObjectW(font, sizeof(description), &description) == sizeof(description)) {
        description.lfWeight = FW_BOLD;
        hDelimiterFont = ::CreateFontIndirectW(&description);
    }
}

void PWSetupListView::_DeleteDelimiterFont() {
    if (hDelimiterFont)
        ::DeleteObject(hDelimiterFont);
    hDelimiterFont = nullptr;
}

// Estimates a character's width in pixels. The low pitch bit is set for fonts of variable pitch.
// With an average width of 6 such a font gives 7 * 3 / 2 = 10, then 0.72 * 10 cut to 7, plus 1 =
// 8; a fixed one gives 7 and then 6.
DWORD PWSetupListView::_dwGetFontWidth(HDC dc) {
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    unsigned factor = (metrics.tmPitchAndFamily & 1) ? 3 : 2;
    unsigned w = static_cast<unsigned>(metrics.tmAveCharWidth + 1) * factor / 2;
    if (w == 0)
        return 0;
    return static_cast<DWORD>(0.72f * static_cast<float>(w)) + 1;
}

// Widens the columns when a caption needs more room than seen so far. The caller selects the bold
// font into dc first, so the estimate is made with that font's metrics.
void PWSetupListView::_CalculateZeroHeaderLen(int row, HDC dc) {
    qmw::Call call(this);
    const auto header = static_cast<DWORD>(call([&] { return GetHeaderWidth(0); }));
    if (!call)
        return;
    if (header > dwZeroHeaderLen)
        dwZeroHeaderLen = header;
    wchar_t text[256] = {};
    call([&] { GetSubItemText(row, 0, text, 256); });
    if (!call)
        return;
    DWORD estimate = _dwGetFontWidth(dc) * static_cast<DWORD>(std::wcslen(text));
    // A caption of 20 characters at 8 pixels needs 160; with 100 recorded, 160 is stored and the
    // columns are fitted. The next paint finds 160 not above 160 and leaves them alone. Storing
    // before fitting keeps a repaint caused by the fitting from starting it again.
    if (estimate > dwZeroHeaderLen) {
        dwZeroHeaderLen = estimate;
        call([&] { ResizeHeadersToText(); });
    }
}

DWORD PWSetupListView::dwOnNotify(NMHDR* header) {
    // The list's header control has a window of its own, so its notices are turned away here too.
    if (!header || header->hwndFrom != hWnd)
        return 0;
    // Custom-draw answers go to a dialog parent's result slot; other parents take the returned value.
    auto answer = [this](DWORD result) {
        if (lpParent && qmw::blDialogKind(lpParent->dwType))
            ::SetWindowLongPtrW(lpParent->hWnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
        return result;
    };
    switch (header->code) {
    case LVN_KEYDOWN:
        if (reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_SPACE) {
            qmw::Call call(this);
            const int selected = call([&] { return iGetSelected(); });
            call([&] { _EditItem(selected); });
        }
        return 0;
    case LVN_DELETEITEM: {
        auto* item = reinterpret_cast<NMLISTVIEW*>(header);
        // Deleting a row is what ends its description's life. The parameter is null if the
        // destructor has already freed it.
        if (item->lParam)
            ::GlobalFree(reinterpret_cast<HGLOBAL>(item->lParam));
        return 0;
    }
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
        // Without this answer the control would not send the per-row stage handled below.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return answer(CDRF_NOTIFYITEMDRAW);
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            int row = static_cast<int>(draw->nmcd.dwItemSpec);
            qmw::Call call(this);
            auto* item = reinterpret_cast<_tagTSetupListViewItem*>(call([&] { return dwGetItemType(row); }));
            if (!call)
                return 0;
            if (item && item->dwType == ROW_CAPTION) {
                draw->clrTextBk = ::GetSysColor(COLOR_BTNFACE);
                draw->clrText = ::GetSysColor(COLOR_WINDOWTEXT);
                if (hDelimiterFont) {
                    ::SelectObject(draw->nmcd.hdc, hDelimiterFont);
                    // Fitting the columns passes the header's notices on to the parent.
                    call([&] { _CalculateZeroHeaderLen(row, draw->nmcd.hdc); });
                    // The answer helper reads lpParent, so it is bypassed once this object is
                    // gone.
                    if (!call)
                        return CDRF_NEWFONT;
                }
                return answer(CDRF_NEWFONT);
            }
        }
        return 0;
    }
    case NM_CLICK: {
        auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
        qmw::Call call(this);
        // A click that finds no row description ends here and never toggles anything.
        if (!call([&] { return dwGetItemType(click->iItem); }))
            return call ? 1 : 0;
        int row = -1, subItem = -1;
        // Only a hit on the picture of the selected row toggles it; a click on the text merely
        // selects.
        if (call([&] { return dwSubItemHitTest(&row, &subItem, LVHT_ONITEMICON); }) &&
            call([&] { return iGetSelected(); }) == row)
            call([&] { _EditItem(row); });
        return 0;
    }
    default:
        return 0;
    }
}
