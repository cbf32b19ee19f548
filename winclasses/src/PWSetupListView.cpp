#include "internal.h"

#include <cwchar>

namespace {
constexpr DWORD kCreatedListStyle =
    WS_TABSTOP | WS_BORDER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;

enum : int { IMG_CAPTION = 0, IMG_CHECK_OFF = 1, IMG_CHECK_ON = 2, IMG_RADIO_OFF = 3, IMG_RADIO_ON = 4 };
enum : DWORD { ROW_CAPTION = 0, ROW_CHECK = 1, ROW_RADIO = 2 };

// Tells the parent window of a row's new state, as a command from the list.
void report(PWObject* parent, HWND list, const _tagTSetupListViewItem* item, DWORD state) {
    if (item->dwID != 0)
        ::SendMessageW(parent ? parent->hGetWnd() : nullptr, WM_COMMAND,
                       MAKEWPARAM(item->dwID & 0xFFFF, state), reinterpret_cast<LPARAM>(list));
}
} // namespace

PWSetupListView::PWSetupListView(HINSTANCE inst, void* parent, DWORD id, DWORD titleID)
    : PWListView(inst, static_cast<PWObject*>(parent), static_cast<int>(id), kCreatedListStyle,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT, 0, 0, 0, 0),
      hDelimiterFont(nullptr), dwZeroHeaderLen(0) {
    SetImageListBitmaps(nullptr, 39101, 39102, 39103, 39104, 39105, 0);
    dwZeroHeaderLen = 0;
    _CreateDelimiterFont();
    dwInitColumns(0, -1, titleID, 0);
}

PWSetupListView::~PWSetupListView() {
    // Every description is freed here, whether or not the parent still routes the deletion notices to us
    // (a closing dialog no longer does); the notices then find the parameters cleared.
    int count = iGetItemCount();
    for (int row = 0; row < count; ++row) {
        auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
        if (!item)
            continue;
        LVITEMW clear = {};
        clear.mask = LVIF_PARAM;
        clear.iItem = row;
        clear.lParam = 0;
        blSetItem(&clear);
        ::GlobalFree(item);
    }
    DeleteAllItems();
    _DeleteDelimiterFont();
}

void PWSetupListView::AppendGroupCaption(DWORD stringID) {
    _tagTSetupListViewItem item = {ROW_CAPTION, stringID, nullptr, 0, 0, nullptr, 0, 0};
    _AppendItem(&item);
}

void PWSetupListView::AppendGroupCaption(wchar_t* text) {
    _tagTSetupListViewItem item = {ROW_CAPTION, 0, text, 0, 0, nullptr, 0, 0};
    _AppendItem(&item);
}

void PWSetupListView::AppendCheckBox(DWORD stringID, DWORD id, DWORD* value) {
    _tagTSetupListViewItem item = {ROW_CHECK, stringID, nullptr, id, 1, value, 0, 0};
    _AppendItem(&item);
}

void PWSetupListView::AppendCheckBox(wchar_t* text, DWORD id, DWORD* value) {
    _tagTSetupListViewItem item = {ROW_CHECK, 0, text, id, 1, value, 0, 0};
    _AppendItem(&item);
}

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

void PWSetupListView::SetCheckBox(DWORD id, DWORD value) {
    _SetItem(id, 1, &value);
}
void PWSetupListView::Check(DWORD id) {
    SetCheckBox(id, 1);
}
void PWSetupListView::Uncheck(DWORD id) {
    SetCheckBox(id, 0);
}

void PWSetupListView::_AppendItem(_tagTSetupListViewItem* item) {
    int image = IMG_CAPTION;
    if (item->dwType == ROW_CHECK) {
        if (item->dwValid != 1)
            return;
        image = item->lpdwValue && *item->lpdwValue ? IMG_CHECK_ON : IMG_CHECK_OFF;
    } else if (item->dwType == ROW_RADIO) {
        if (item->dwValid != 1 || !item->lpdwValue)
            return;
        image = *item->lpdwValue == item->dwGroupValue ? IMG_RADIO_ON : IMG_RADIO_OFF;
    }
    wchar_t text[256] = {};
    if (item->dwStringID)
        iLoadString(item->dwStringID, text, 256);
    else if (item->lpszText)
        lstrcpynW(text, item->lpszText, 256); // longer texts are cut to the row's 255 characters
    auto* copy =
        static_cast<_tagTSetupListViewItem*>(::GlobalAlloc(GMEM_FIXED, sizeof(_tagTSetupListViewItem)));
    if (!copy)
        return;
    *copy = *item;
    copy->lpszText = nullptr; // the caller's text is only read while the row is added
    int row = iGetItemCount();
    LVITEMW lv = {};
    lv.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    lv.iItem = row;
    lv.pszText = text;
    lv.iImage = image;
    lv.lParam = reinterpret_cast<LPARAM>(copy);
    if (row == 0) {
        lv.mask |= LVIF_STATE;
        lv.state = lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    }
    if (iInsertItem(&lv) < 0)
        ::GlobalFree(copy);
}

void PWSetupListView::_ToogleCheckBox(int row) {
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
    if (!item)
        return;
    DWORD value = iGetItemImage(row) == IMG_CHECK_OFF ? 1 : 0;
    SetItemImage(row, value ? IMG_CHECK_ON : IMG_CHECK_OFF);
    if (item->lpdwValue)
        *item->lpdwValue = value;
    report(lpParent, hWnd, item, value);
}

void PWSetupListView::_ToogleRadioButtonGroup(int row) {
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
    if (!item || iGetItemImage(row) != IMG_RADIO_OFF)
        return;
    SetItemImage(row, IMG_RADIO_ON);
    if (item->lpdwValue)
        *item->lpdwValue = item->dwGroupValue;
    // The parent's handler of the report may delete rows, this one included: what the group's update needs
    // is taken before it, and the row is known again by its description rather than by its place.
    const DWORD group = item->dwGroup;
    const DWORD_PTR selected = reinterpret_cast<DWORD_PTR>(item);
    // It may also delete the list, or its parent with it: the update then stops.
    qmw::Alive alive(this);
    report(lpParent, hWnd, item, 1);
    if (!alive)
        return;
    int count = iGetItemCount();
    for (int i = 0; i < count; ++i) {
        const DWORD_PTR param = dwGetItemType(i);
        auto* other = reinterpret_cast<_tagTSetupListViewItem*>(param);
        if (param != selected && other && other->dwType == ROW_RADIO && other->dwGroup == group)
            SetItemImage(i, IMG_RADIO_OFF);
    }
}

void PWSetupListView::_EditItem(int row) {
    auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
    if (!item)
        return;
    if (item->dwType == ROW_CHECK)
        _ToogleCheckBox(row);
    else if (item->dwType == ROW_RADIO)
        _ToogleRadioButtonGroup(row);
}

void PWSetupListView::_SetItem(DWORD id, DWORD validMatch, void* value) {
    auto* wanted = static_cast<DWORD*>(value);
    int count = iGetItemCount();
    for (int row = 0; row < count; ++row) {
        auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
        if (!item || item->dwID != id)
            continue;
        if (item->dwType == ROW_CHECK && item->dwValid == validMatch && wanted)
            SetItemImage(row, *wanted ? IMG_CHECK_ON : IMG_CHECK_OFF);
        else if (item->dwType == ROW_RADIO && item->dwValid == validMatch && wanted && *wanted &&
                 iGetItemImage(row) == IMG_RADIO_OFF)
            _ToogleRadioButtonGroup(row);
        return;
    }
}

void PWSetupListView::_CreateDelimiterFont() {
    auto font = reinterpret_cast<HFONT>(::SendMessageW(hWnd, WM_GETFONT, 0, 0));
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

DWORD PWSetupListView::_dwGetFontWidth(HDC dc) {
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    unsigned factor = (metrics.tmPitchAndFamily & 1) ? 3 : 2;
    unsigned w = static_cast<unsigned>(metrics.tmAveCharWidth + 1) * factor / 2;
    if (w == 0)
        return 0;
    return static_cast<DWORD>(0.72f * static_cast<float>(w)) + 1;
}

void PWSetupListView::_CalculateZeroHeaderLen(int row, HDC dc) {
    DWORD header = static_cast<DWORD>(GetHeaderWidth(0));
    if (header > dwZeroHeaderLen)
        dwZeroHeaderLen = header;
    wchar_t text[256] = {};
    GetSubItemText(row, 0, text, 256);
    DWORD estimate = _dwGetFontWidth(dc) * static_cast<DWORD>(std::wcslen(text));
    if (estimate > dwZeroHeaderLen) {
        dwZeroHeaderLen = estimate;
        ResizeHeadersToText();
    }
}

DWORD PWSetupListView::dwOnNotify(NMHDR* header) {
    if (!header || header->hwndFrom != hWnd)
        return 0;
    // Custom-draw answers go to a dialog parent's result slot; other parents take the returned value.
    auto answer = [this](DWORD result) {
        DWORD type = lpParent ? lpParent->dwType : 0;
        if (type == PWT_DIALOG_MODAL || type == PWT_DIALOG_MODELESS || type == PWT_DIALOG_MODELESS_PLAIN)
            ::SetWindowLongPtrW(lpParent->hWnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
        return result;
    };
    switch (header->code) {
    case LVN_KEYDOWN:
        if (reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_SPACE)
            _EditItem(iGetSelected());
        return 0;
    case LVN_DELETEITEM: {
        auto* item = reinterpret_cast<NMLISTVIEW*>(header);
        if (item->lParam)
            ::GlobalFree(reinterpret_cast<HGLOBAL>(item->lParam));
        return 0;
    }
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return answer(CDRF_NOTIFYITEMDRAW);
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            int row = static_cast<int>(draw->nmcd.dwItemSpec);
            auto* item = reinterpret_cast<_tagTSetupListViewItem*>(dwGetItemType(row));
            if (item && item->dwType == ROW_CAPTION) {
                draw->clrTextBk = ::GetSysColor(COLOR_BTNFACE);
                draw->clrText = ::GetSysColor(COLOR_WINDOWTEXT);
                if (hDelimiterFont) {
                    ::SelectObject(draw->nmcd.hdc, hDelimiterFont);
                    // Fitting the columns passes the header's notices on to the parent.
                    qmw::Alive alive(this);
                    _CalculateZeroHeaderLen(row, draw->nmcd.hdc);
                    if (!alive)
                        return CDRF_NEWFONT;
                }
                return answer(CDRF_NEWFONT);
            }
        }
        return 0;
    }
    case NM_CLICK: {
        auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
        if (!dwGetItemType(click->iItem))
            return 1;
        int row = -1, subItem = -1;
        if (dwSubItemHitTest(&row, &subItem, LVHT_ONITEMICON) && row == iGetSelected())
            _EditItem(row);
        return 0;
    }
    default:
        return 0;
    }
}
