// List views, setup list, tree view, splitter and the dialog control wrappers, driven through real windows.
#include "test_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

using namespace qmwtest;

namespace {

// Moves the cursor onto a client point of the window and has the next message read carry that position.
void placeCursor(HWND window, POINT client) {
    ::ClientToScreen(window, &client);
    ::SetCursorPos(client.x, client.y);
    ::PostMessageW(window, WM_NULL, 0, 0);
    // WM_NULL is 0, and a filter from 0 to 0 filters nothing, so this read takes whichever message
    // of the window comes first. Earlier posts must be drained beforehand, or one of them is read
    // instead of the WM_NULL just posted and the last message position is not the new one.
    MSG msg;
    ::PeekMessageW(&msg, window, WM_NULL, WM_NULL, PM_REMOVE);
}

// A left click at a client point of the window, as the mouse delivers it.
void clickAt(HWND window, POINT client) {
    // ClientToScreen overwrites its argument, and both forms are needed: SetCursorPos takes the
    // screen point, while the mouse messages carry the client point.
    POINT screen = client;
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    // The point is packed as two 16-bit halves, x in the low word and y in the high word, as the
    // mouse messages carry it.
    LPARAM at = MAKELPARAM(client.x, client.y);
    ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(window, WM_LBUTTONUP, 0, at);
    // Both messages are queued before the pump starts, so a control that waits for the release
    // inside its button-down handling finds it already there.
    pump();
}

// Types one key into the window through the queue. The lParam of the press is a repeat count of 1;
// 0xC0000001 adds the two top bits, previously down and now going up, which mark a release.
void press(HWND window, UINT key) {
    ::PostMessageW(window, WM_KEYDOWN, key, 1);
    ::PostMessageW(window, WM_KEYUP, key, 0xC0000001);
    pump();
}

// Reads a column's title from the control itself, so it shows what is really on screen. The buffer
// starts zeroed: a column that does not exist gives an empty string, and a title is cut at 63
// characters.
std::wstring columnTitle(HWND list, int column) {
    wchar_t text[64] = {};
    LVCOLUMNW c = {};
    c.mask = LVCF_TEXT;
    c.pszText = text;
    c.cchTextMax = 64;
    ::SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&c));
    return text;
}

// The child's window rectangle in the parent's client coordinates. A null source window means
// screen coordinates, and the RECT is mapped as two points, its top left and bottom right corners.
RECT rectIn(HWND parent, HWND child) {
    RECT r = {};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Gives each test a fresh modeless dialog at a fixed place and size. The dialog owns the child
// objects that tests put on it with new and deletes them when it goes, so most tests here have no
// delete of their own.
struct ListsTest : ::testing::Test {
    static void SetUpTestSuite() {
        // The dialog template holds a date picker, whose window class must be registered before
        // the dialog can be created.
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_DATE_CLASSES};
        ::InitCommonControlsEx(&icc);
    }
    void SetUp() override {
        // The reload tests swap in this second module. A failed assertion here skips the test body
        // but still runs TearDown, where deleting the null dialog does nothing.
        ASSERT_NE(other(), nullptr);
        dialog = new TestDialog(nullptr, PWT_DIALOG_MODELESS, IDD_LISTS);
        ASSERT_EQ(dialog->dwCreate(), 0u);
        window = dialog->hGetWnd();
        ::MoveWindow(window, 20, 20, 600, 420, TRUE);
        pump();
    }
    void TearDown() override {
        delete dialog;
        // Drains what the destruction left in the queue, so the next test does not read messages
        // of this one.
        pump();
    }
    HWND item(int id) const { return ::GetDlgItem(window, id); }
    TestDialog* dialog = nullptr;
    HWND window = nullptr;
};

class List : public PWListView {
public:
    using PWListView::PWListView;
    DWORD reload(HINSTANCE module) { return dwReload(module); }
};

// Appends a row: the index is the current count, so the returned index equals the count before the
// call. The image flag is set with iImage left at 0, which gives the row the first picture of the
// list's image list.
int addRow(PWListView& list, const wchar_t* text, LPARAM param = 0) {
    LVITEMW row = {};
    row.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    row.iItem = list.iGetItemCount();
    row.pszText = const_cast<wchar_t*>(text);
    row.lParam = param;
    return list.iInsertItem(&row);
}

// A list built on an existing dialog item takes over that window. The last four constructor
// arguments are distances from the parent's client edges, and they take effect at the next size
// change of the parent, not at construction.
TEST_F(ListsTest, AdoptedListKeepsItsPlaceUntilTheParentIsSized) {
    HWND original = item(IDC_LIST);
    RECT before = rectIn(window, original);
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0x21, 5, 6, 7, 8);
    EXPECT_EQ(list->hGetWnd(), original);
    EXPECT_EQ(dialog->dwChildIsActual(list), 1u);
    EXPECT_EQ(::SendMessageW(original, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x21);
    // Taking over the control has set its extended style but has not moved it.
    RECT same = rectIn(window, original);
    EXPECT_TRUE(::EqualRect(&before, &same));
    ::MoveWindow(window, 20, 20, 500, 400, TRUE);
    RECT client = {};
    ::GetClientRect(window, &client);
    // With the distances 5, 6, 7 and 8 the left and top edges land on 5 and 6, and the right and
    // bottom edges lie 7 and 8 inside the client area.
    RECT now = rectIn(window, original);
    EXPECT_EQ(now.left, 5);
    EXPECT_EQ(now.top, 6);
    EXPECT_EQ(now.right, client.right - 7);
    EXPECT_EQ(now.bottom, client.bottom - 8);
    // Cuts the list off from the parent's sizing. The rectangle of the previous resize must
    // survive the next one unchanged.
    list->SetAutoResize(0);
    ::MoveWindow(window, 20, 20, 560, 380, TRUE);
    RECT kept = rectIn(window, original);
    EXPECT_TRUE(::EqualRect(&now, &kept));
}

TEST_F(ListsTest, ListWithoutAnItemIsCreated) {
    // The dialog has no item 4711, so there is nothing to take over and the constructor makes a
    // window with that control id.
    auto* list = new List(self(), dialog, 4711, 0, 0, 10, 10, 10, 10);
    ASSERT_NE(list->hGetWnd(), nullptr);
    wchar_t name[32] = {};
    ::GetClassNameW(list->hGetWnd(), name, 32);
    EXPECT_STREQ(name, L"SysListView32");
    EXPECT_EQ(::GetDlgCtrlID(list->hGetWnd()), 4711);
    // The view kind is a number in the masked bits of the style, not a set of flags, so it is
    // compared after masking.
    EXPECT_EQ(::GetWindowLongW(list->hGetWnd(), GWL_STYLE) & LVS_TYPEMASK, LVS_REPORT);
}

TEST_F(ListsTest, ColumnsFromStringsAndTheirReload) {
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    // The ids form a variadic list that 0 ends; without the 0 the callee would read past the
    // arguments.
    EXPECT_EQ(list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0), 0u);
    EXPECT_EQ(list->dwGetHeaderAmount(), 2u);
    EXPECT_EQ(columnTitle(list->hGetWnd(), 0), L"Name");
    EXPECT_EQ(columnTitle(list->hGetWnd(), 1), L"Value");
    // Only the low 16 bits of the width count: 0x10000 + 50 is 65586, and 50 comes back.
    list->SetHeaderWidth(0, 0x10000 + 50);
    EXPECT_EQ(list->GetHeaderWidth(0), 50);
    EXPECT_EQ(dialog->reload(other()), 0u);
    EXPECT_EQ(columnTitle(list->hGetWnd(), 0), L"Other name");
    EXPECT_EQ(columnTitle(list->hGetWnd(), 1), L"Other value");
    // The reload replaces the titles in place; the width set before it stays.
    EXPECT_EQ(list->GetHeaderWidth(0), 50);
    // A list whose first id is already the ending 0 names no column and is refused with 87,
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(list->dwInitColumns(0, -1, 0), 87u);

    // A title missing from the module: the list's reload fails and the parent destroys it.
    auto* three = new List(self(), dialog, IDC_INFO, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(three->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, IDS_COL_THIRD, 0), 0u);
    // The dialog's reload still reports success when one of its children fails; the child is
    // dropped instead.
    EXPECT_EQ(dialog->reload(other()), 0u);
    EXPECT_EQ(dialog->dwChildIsActual(three), 0u);
    EXPECT_EQ(dialog->dwChildIsActual(list), 1u);
    // The control window went together with the object, while the list whose titles were found is
    // still a child.
    EXPECT_EQ(item(IDC_INFO), nullptr);
}

// Asks the header control how many columns exist. The list object keeps its own count, and the two
// can differ after a failed initialisation, so tests check both.
int headerCount(HWND list) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    return static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
}

// Any number of ids, each the same one, handed to a variadic operation and ended by 0.
template <std::size_t... I> DWORD initColumns(PWListView& list, DWORD id, std::index_sequence<I...>) {
    return list.dwInitColumns(0, -1, (static_cast<void>(I), id)..., 0);
}
template <std::size_t... I>
void listIcons(PWListView& list, HINSTANCE source, int id, std::index_sequence<I...>) {
    list.SetImageListIcons(source, (static_cast<void>(I), id)..., 0);
}

// Two numbers are kept apart here: the object's count, which is the number of ids passed in, and
// the columns really inserted, which stop at the first id without a string.
TEST_F(ListsTest, ColumnCountStandsForEveryIdAlsoWhenATitleFails) {
    struct Case {
        std::vector<DWORD> ids;
        bool fails;
        // The object's count after the call, next to the columns the control then has. With 9999
        // in the middle one column was made before it, with 9999 first none, with 9999 last two;
        // the count is 3 in each case.
        DWORD amount;
        int inserted;
    } cases[] = {
        {{IDS_COL_NAME, 9999, IDS_COL_VALUE}, true, 3, 1},
        {{9999, IDS_COL_NAME, IDS_COL_VALUE}, true, 3, 0},
        {{IDS_COL_NAME, IDS_COL_VALUE, 9999}, true, 3, 2},
        {{IDS_COL_NAME, IDS_COL_VALUE, IDS_COL_THIRD}, false, 3, 3},
    };
    for (const Case& c : cases) {
        auto* list = new List(self(), dialog, 4720, 0, 0, 0, 0, 0, 0);
        const DWORD result = list->dwInitColumns(0, -1, c.ids[0], c.ids[1], c.ids[2], 0);
        EXPECT_EQ(result != 0, c.fails) << c.ids[1];
        EXPECT_EQ(list->dwGetHeaderAmount(), c.amount) << c.ids[1];
        EXPECT_EQ(headerCount(list->hGetWnd()), c.inserted) << c.ids[1];
        // Deleting the columns takes those that were made, whatever the count says.
        list->DeleteColumns();
        EXPECT_EQ(headerCount(list->hGetWnd()), 0);
        EXPECT_EQ(list->dwGetHeaderAmount(), 0u);
        // Frees the control id, so the next round again finds no item 4720 and makes a new window
        // instead of taking over this one.
        delete list;
    }
}

// While it lives, the library's global-memory allocations fail as they do when memory runs out: its import
// of the allocation call is pointed at a stand-in that refuses.
class GlobalAllocRefused : public ImportRedirect {
public:
    // The redirection lasts as long as the object, so the refusal is limited to the block that
    // holds it.
    GlobalAllocRefused()
        : ImportRedirect("kernel32.dll", "GlobalAlloc", reinterpret_cast<ULONG_PTR>(&refuse)) {}

private:
    // Called through the import slot of GlobalAlloc, so it must have the same parameters and
    // calling convention. It sets the last error because the caller is expected to hand that code
    // on as its own result.
    static HGLOBAL WINAPI refuse(UINT, SIZE_T) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
};

TEST_F(ListsTest, ColumnsWithoutMemoryForTheirIdTableCountNone) {
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    {
        // The inner block ends the refusal before the later steps, which need real allocations
        // again.
        GlobalAllocRefused refused;
        // Confirms that the import was really redirected; otherwise the allocation would succeed
        // and the next check would fail for a misleading reason.
        ASSERT_TRUE(refused.active());
        EXPECT_EQ(list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0),
                  static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    // Here the count must be 0, unlike after a title that was not found: there is no id table, and
    // code that walks it by the count would have nothing to walk.
    EXPECT_EQ(list->dwGetHeaderAmount(), 0u);
    EXPECT_EQ(headerCount(list->hGetWnd()), 0);
    // What goes by the count: the parent's size and colour changes, a header drag, a reload, deleting.
    ::MoveWindow(window, 20, 20, 560, 400, TRUE);
    ::SendMessageW(window, WM_SYSCOLORCHANGE, 0, 0);
    // A header drag's end as the parent would receive it, with the header as the sender, though no
    // drag took place.
    NMHDR dragged = {reinterpret_cast<HWND>(::SendMessageW(list->hGetWnd(), LVM_GETHEADER, 0, 0)), 0,
                     static_cast<UINT>(HDN_ENDTRACKW)};
    ::SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&dragged));
    EXPECT_EQ(dialog->reload(other()), 0u);
    EXPECT_EQ(dialog->dwChildIsActual(list), 1u);
    list->DeleteColumns();
    EXPECT_EQ(list->dwGetHeaderAmount(), 0u);
    // With memory the same list gets its columns.
    EXPECT_EQ(list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0), 0u);
    EXPECT_EQ(list->dwGetHeaderAmount(), 2u);
    EXPECT_EQ(headerCount(list->hGetWnd()), 2);
}

TEST_F(ListsTest, IdListsOfAnyLength) {
    // Hidden, so that the control does not repaint its header for every one of the many columns.
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    list->Hide();
    // 257 ids are one more than a table of 256 entries or a one-byte count could hold. Column 256,
    // the last, is checked after the reload.
    EXPECT_EQ(initColumns(*list, IDS_COL_NAME, std::make_index_sequence<257>()), 0u);
    EXPECT_EQ(list->dwGetHeaderAmount(), 257u);
    EXPECT_EQ(headerCount(list->hGetWnd()), 257);
    EXPECT_EQ(dialog->reload(other()), 0u);
    EXPECT_EQ(columnTitle(list->hGetWnd(), 256), L"Other name");

    listIcons(*list, self(), IDI_SMALL, std::make_index_sequence<257>());
    auto* images =
        reinterpret_cast<HIMAGELIST>(::SendMessageW(list->hGetWnd(), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    // One image per id is expected even though each id names the same icon: repeated ids are
    // loaded and added again.
    EXPECT_EQ(::ImageList_GetImageCount(images), 257);
}

TEST_F(ListsTest, ItemsTextsImagesAndSelection) {
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0);
    list->SetImageListBitmaps(self(), IDB_SMALL_A, IDB_SMALL_B, 0);
    // A value that no row of an empty list could have, so the 0 below shows that the call wrote
    // it.
    int empty = 9;
    list->EnsureSelectedItem(&empty);
    EXPECT_EQ(empty, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(addRow(*list, L"row", 100 + i), i);
    EXPECT_EQ(list->iGetItemCount(), 5);
    // The item type is the row's lParam: row 3 was added with 100 + 3.
    EXPECT_EQ(list->dwGetItemType(3), 103u);
    // The result tells whether the cell changed: 1 for new text, 0 for the same text. The
    // comparison minds case, so going from x to X counts as a change.
    EXPECT_EQ(list->dwSetSubItemText(1, 1, const_cast<wchar_t*>(L"x")), 1u);
    EXPECT_EQ(list->dwSetSubItemText(1, 1, const_cast<wchar_t*>(L"x")), 0u);
    EXPECT_EQ(list->dwSetSubItemText(1, 1, const_cast<wchar_t*>(L"X")), 1u);
    wchar_t text[8];
    list->GetSubItemText(1, 1, text, 8);
    EXPECT_STREQ(text, L"X");
    list->SetItemImage(2, 1);
    EXPECT_EQ(list->iGetItemImage(2), 1);

    list->SelectItem(1);
    EXPECT_EQ(list->iGetSelected(), 1);
    EXPECT_EQ(list->dwIsSelected(1), 1u);
    list->SelectItem(4);
    // Selecting a row through SelectItem takes the selection away from the one selected before.
    EXPECT_EQ(list->dwIsSelected(1), 0u);
    EXPECT_EQ(list->dwIsSelected(4), 1u);
    list->DeleteItem(4);
    int row = -1;
    list->EnsureSelectedItem(&row); // the mark lies beyond the rows now
    // The mark stood on row 4, which is gone, so it falls back to the last of the rows 0 to 3 and
    // that row is selected.
    EXPECT_EQ(row, 3);
    EXPECT_EQ(list->dwIsSelected(3), 1u);

    // Row 3 is still selected, so with rows 0 and 2 added only row 1 is left out. After the
    // deletion it moves up to index 0, recognisable by its parameter 101.
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    list->DeleteSelectedItems();
    ASSERT_EQ(list->iGetItemCount(), 1);
    EXPECT_EQ(list->dwGetItemType(0), 101u);
    // SelectAllItems sets selected and focused on every row; Wine refuses the focus bit for all rows at
    // once and then selects none, so only the rows' selection through the same message is checked here.
    list->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list->dwIsSelected(0), 1u);
    list->DeleteAllItems();
    EXPECT_EQ(list->iGetItemCount(), 0);
}

// The hit test has no point argument; it works from the position of the last message read, which
// placeCursor sets up. That position is in screen coordinates, so the list must not move between
// placing the cursor and testing.
TEST_F(ListsTest, HitTestTakesTheLastMessagePosition) {
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    list->SetAutoResize(0);
    list->dwInitColumns(0, -1, IDS_COL_NAME, IDS_COL_VALUE, 0);
    list->SetImageListBitmaps(self(), IDB_SMALL_A, IDB_SMALL_B, 0);
    addRow(*list, L"first");
    addRow(*list, L"second");
    RECT icon = {}, label = {};
    ASSERT_TRUE(list->blGetItemRect(1, &icon, LVIR_ICON));
    ASSERT_TRUE(list->blGetItemRect(1, &label, LVIR_LABEL));
    HWND w = list->hGetWnd();
    placeCursor(w, {(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2});
    int row = -1, sub = -1;
    // A mask of 0 accepts a hit on any part of the row; LVHT_ONITEMICON narrows it to the picture.
    // The same call with the cursor on the label therefore gives 1 with the first mask and 0 with
    // the second.
    EXPECT_EQ(list->dwSubItemHitTest(&row, &sub, 0), 1u);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(list->dwSubItemHitTest(&row, &sub, LVHT_ONITEMICON), 1u);
    placeCursor(w, {label.left + 3, (label.top + label.bottom) / 2});
    EXPECT_EQ(list->dwSubItemHitTest(&row, &sub, 0), 1u);
    EXPECT_EQ(list->dwSubItemHitTest(&row, &sub, LVHT_ONITEMICON), 0u);
}

void CALLBACK endMenu(HWND, UINT, UINT_PTR, DWORD) {
    ::EndMenu();
}

TEST_F(ListsTest, ContextMenuOnlyOverTheSelectedRow) {
    auto* list = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    list->SetAutoResize(0);
    list->dwInitColumns(0, -1, IDS_COL_NAME, 0);
    addRow(*list, L"first");
    addRow(*list, L"second");
    list->SelectItem(1);
    // The menu table ends at the row of zeros.
    tagPopUpMenuTable rows[] = {{MF_STRING, 801, IDS_POPUP_ONE}, {0, 0, 0}};
    auto* menu = new PWPopupMenu(self(), dialog, rows);
    RECT bounds = {};
    list->blGetItemRect(1, &bounds, LVIR_BOUNDS);
    // Opens the menu through a right-click notice made by hand. Its item index is 1 in each call,
    // so what differs between the calls is the point and the menu, not the row the notice names.
    auto open = [&](POINT at, PWPopupMenu* popup) {
        NMITEMACTIVATE click = {};
        click.hdr.hwndFrom = list->hGetWnd();
        click.hdr.code = NM_RCLICK;
        click.iItem = 1;
        click.ptAction = at;
        ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 1);
        ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 1);
        // Tracking a menu does not return until the menu closes. The keys queued above pick its
        // first entry; should they not reach it, the timer ends the menu after five seconds and
        // the test cannot hang.
        UINT_PTR safety = ::SetTimer(nullptr, 0, 5000, endMenu);
        list->TrackPopUpMenu(&click, popup);
        ::KillTimer(nullptr, safety);
        // Delivers the command of the chosen entry, and takes out the two keys when no menu opened
        // to use them.
        pump();
    };
    // Thirty pixels below the selected row: the notice names row 1, but the point is not on it, so
    // no menu may open.
    open({bounds.left + 2, bounds.bottom + 30}, menu);
    open({bounds.left + 2, bounds.top + 2}, nullptr);
    EXPECT_TRUE(dialog->commands.empty());
    open({bounds.left + 2, bounds.top + 2}, menu);
    EXPECT_EQ(dialog->commands, std::vector<int>{801});
}

TEST_F(ListsTest, InfoListRows) {
    auto* info = new PWInfoListView(self(), dialog, IDC_INFO, IDS_COL_NAME, IDS_COL_VALUE);
    EXPECT_EQ(info->dwGetHeaderAmount(), 2u);
    // This call stores both texts as they are; AppendItem treats its second string as a format for
    // the arguments that follow.
    info->AppendItem2s(const_cast<wchar_t*>(L"cap"), const_cast<wchar_t*>(L"val"));
    info->AppendItem(IDS_COL_THIRD, const_cast<wchar_t*>(L"%d-%s"), 5, L"x");
    info->AppendItem(const_cast<wchar_t*>(L"plain"), const_cast<wchar_t*>(L"%u"), 7u);
    // Both columns come from string ids here. There is no string 999, which leaves the value cell
    // empty but still adds the row.
    info->AppendItem(IDS_COL_NAME, 999u);
    info->SetItemInfo(0, const_cast<wchar_t*>(L"<%d>"), 9);
    ASSERT_EQ(info->iGetItemCount(), 4);
    wchar_t text[64];
    // Returns a copy, because the shared buffer is overwritten by the next call.
    auto cell = [&](int row, int column) {
        info->GetSubItemText(row, column, text, 64);
        return std::wstring(text);
    };
    EXPECT_EQ(cell(0, 0), L"cap");
    EXPECT_EQ(cell(0, 1), L"<9>");
    EXPECT_EQ(cell(1, 0), L"Third");
    EXPECT_EQ(cell(1, 1), L"5-x");
    EXPECT_EQ(cell(2, 1), L"7");
    EXPECT_EQ(cell(3, 0), L"Name");
    EXPECT_EQ(cell(3, 1), L"");
    info->SetItemInfo(3, IDS_COL_VALUE);
    EXPECT_EQ(cell(3, 1), L"Value");
    // The test selects nothing itself: the list gives the selection and focus to its first row,
    // and the rows after it do not take them over.
    EXPECT_EQ(info->dwGetItemState(0, LVIS_SELECTED | LVIS_FOCUSED),
              static_cast<DWORD>(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(info->dwGetItemState(1, LVIS_SELECTED), 0u);
}

class SettingsList : public PWSetupListView, public ReusesLastBlock<SettingsList> {
public:
    using PWSetupListView::PWSetupListView;
    DWORD zeroHeaderLen() const { return dwZeroHeaderLen; }
    bool hasBoldFont() const { return hDelimiterFont != nullptr; }
};

// Puts a setup list with known rows on the dialog. The rows hold pointers to the members below, so
// these must outlive the list; they do, since TearDown deletes the dialog and its list before the
// fixture goes.
struct SetupTest : ListsTest {
    void SetUp() override {
        ListsTest::SetUp();
        build();
        // Forgets what arrived while the sheet was being built, so a test sees just the reports it
        // causes itself.
        dialog->commands.clear();
        dialog->codes.clear();
    }
    // A new sheet on the dialog, its rows bound to the fixture's variables.
    void build() {
        setup = new SettingsList(self(), dialog, IDC_SETUP, IDS_SETUP_TITLE);
        setup->SetAutoResize(0);
        setup->AppendGroupCaption(IDS_ROW_CAPTION);                                    // row 0
        setup->AppendCheckBox(IDS_ROW_CHECK, 901, &check);                             // row 1
        setup->AppendCheckBox(const_cast<wchar_t*>(L"silent"), 0, &silent);            // row 2
        setup->AppendRadioButton(const_cast<wchar_t*>(L"ten"), 911, 1, 10, &radio);    // row 3
        setup->AppendRadioButton(const_cast<wchar_t*>(L"twenty"), 912, 1, 20, &radio); // row 4
        setup->AppendRadioButton(const_cast<wchar_t*>(L"thirty"), 913, 1, 30, &radio); // row 5
        // A radio row needs a variable and is refused without one, so the next row gets index 6. A
        // check box without a variable, as in the next line, is accepted and shown as off.
        setup->AppendRadioButton(const_cast<wchar_t*>(L"lost"), 914, 1, 40, nullptr);  // not added
        setup->AppendCheckBox(const_cast<wchar_t*>(L"twin"), 901, nullptr);            // row 6, shares 901
        setup->AppendRadioButton(const_cast<wchar_t*>(L"other"), 921, 2, 1, &radio2);  // row 7
        list = setup->hGetWnd();
    }
    int image(int row) { return setup->iGetItemImage(row); }
    // The key acts on the selected row, so the row is selected first.
    void space(int row) {
        setup->SelectItem(row);
        press(list, VK_SPACE);
    }
    POINT pictureOf(int row) {
        RECT icon = {};
        setup->blGetItemRect(row, &icon, LVIR_ICON);
        return {(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
    }
    POINT labelOf(int row) {
        RECT label = {};
        setup->blGetItemRect(row, &label, LVIR_LABEL);
        return {label.left + 4, (label.top + label.bottom) / 2};
    }
    // The value 5 shows that any nonzero value counts as on, and that the variable is still
    // untouched: a toggle writes 0 or 1, never 5. With radio at 20 the row of value 20 starts as
    // the one that is on.
    DWORD check = 5, silent = 0, radio = 20, radio2 = 0;
    SettingsList* setup = nullptr;
    HWND list = nullptr;
};

TEST_F(SetupTest, RowsAndPictures) {
    EXPECT_EQ(list, item(IDC_SETUP));
    EXPECT_EQ(setup->iGetItemCount(), 8);
    // The picture numbers are the row's state: 0 for a caption, 1 and 2 for a check box off and
    // on, 3 and 4 for a radio row off and on. The tests below rely on them throughout.
    EXPECT_EQ(image(0), 0);
    EXPECT_EQ(image(1), 2);
    EXPECT_EQ(image(2), 1);
    EXPECT_EQ(image(3), 3);
    EXPECT_EQ(image(4), 4);
    EXPECT_EQ(image(5), 3);
    EXPECT_EQ(image(6), 1);
    wchar_t text[32];
    setup->GetSubItemText(0, 0, text, 32);
    EXPECT_STREQ(text, L"Group");
    EXPECT_EQ(columnTitle(list, 0), L"Settings");
    // The first row is selected although no test code selected it.
    EXPECT_EQ(setup->dwGetItemState(0, LVIS_SELECTED), static_cast<DWORD>(LVIS_SELECTED));
    // The library's pictures are 16 by 16.
    auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    EXPECT_EQ(::ImageList_GetImageCount(images), 5);
    int cx = 0, cy = 0;
    ::ImageList_GetIconSize(images, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
}

TEST_F(SetupTest, SpaceTogglesCheckBoxesAndSelectsRadioRows) {
    space(1);
    // From 5 the toggle goes to 0, and the second one to 1 rather than back to 5. The parent's
    // handler gets the new value as the notification code, hence 0 and then 1.
    EXPECT_EQ(check, 0u);
    EXPECT_EQ(image(1), 1);
    space(1);
    EXPECT_EQ(check, 1u);
    EXPECT_EQ(dialog->commands, (std::vector<int>{901, 901}));
    EXPECT_EQ(dialog->codes, (std::vector<UINT>{0, 1}));
    space(2); // no command id: the variable only
    EXPECT_EQ(silent, 1u);
    EXPECT_EQ(dialog->commands.size(), 2u);

    dialog->commands.clear();
    dialog->codes.clear();
    space(5);
    // A radio row writes its own value, 30, into the group's variable. The row that was on, row 4,
    // loses its mark, while group 2 on row 7 is left alone.
    EXPECT_EQ(radio, 30u);
    EXPECT_EQ(image(5), 4);
    EXPECT_EQ(image(4), 3);
    EXPECT_EQ(image(7), 3); // another group stays
    EXPECT_EQ(dialog->commands, std::vector<int>{913});
    EXPECT_EQ(dialog->codes, std::vector<UINT>{1});
    // The row is already on, so neither the variable nor the pictures change and no second report
    // is sent.
    space(5);
    EXPECT_EQ(dialog->commands.size(), 1u);
    space(0); // a caption does nothing
    EXPECT_EQ(image(0), 0);
}

// The parent's handler changes the list while the list is still in the middle of selecting a radio
// row. Each case lists the pictures expected afterwards, row by row.
TEST_F(SetupTest, ParentDeletingRowsWhileARadioRowIsReported) {
    // The group is settled with what the row held before the report, wherever the parent's handler left
    // the rows.
    DWORD fresh = 0;
    struct Case {
        const char* name;
        // Runs inside the handling of command 913, before the list has finished with the group.
        std::function<void(SettingsList&)> onReport;
        std::vector<int> images;
    } cases[] = {
        {"a row before it deleted", [](SettingsList& s) { s.DeleteItem(0); }, {2, 1, 3, 3, 4, 1, 3}},
        // New rows of another group take the freed descriptions' memory; they keep their own pictures.
        {"every row replaced",
         [&fresh](SettingsList& s) {
             // The new rows take values 0 to 7 in group 2 with their variable at 0, so the first
             // one is on: 4 followed by seven times 3. The pending update concerns group 1 and
             // must not touch them.
             s.DeleteAllItems();
             for (DWORD value = 0; value < 8; ++value)
                 s.AppendRadioButton(const_cast<wchar_t*>(L"new"), 931 + value, 2, value, &fresh);
         },
         {4, 3, 3, 3, 3, 3, 3, 3}},
        // The list itself goes, and a new one may take its memory: the group update of the old list stops.
        {"the whole sheet rebuilt",
         [this, &fresh](SettingsList&) {
             // The variable already holds 30 when the report arrives, so the rebuilt sheet shows
             // row 5 as on.
             delete setup;
             build();
             // The extra row uses the same group number, 1, but another variable, and starts on.
             // If the old list's update carried on in the new list, it would switch this row off;
             // the 4 at the end of the expected pictures shows that it did not.
             fresh = 50;
             setup->AppendRadioButton(const_cast<wchar_t*>(L"own"), 941, 1, 50, &fresh);
         },
         {0, 2, 1, 3, 3, 4, 1, 3, 4}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once before the test and TearDown once after it. Each round
        // tears down the previous dialog and sets up another, so the calls stay paired and the
        // last dialog is left to the framework.
        TearDown(); // each case on a fresh dialog and list
        // The variables are reset before SetUp because building the rows reads them to choose the
        // first pictures.
        check = 5;
        silent = 0;
        radio = 20;
        radio2 = 0;
        fresh = 0;
        SetUp();
        // Installed after SetUp, which has just made a new dialog; a handler set earlier would
        // have gone with the old one.
        dialog->onCommand = [&](int id) {
            if (id == 913)
                c.onReport(*setup);
        };
        space(5);
        EXPECT_EQ(radio, 30u);
        EXPECT_EQ(dialog->commands, std::vector<int>{913});
        std::vector<int> images;
        for (int row = 0; row < setup->iGetItemCount(); ++row)
            images.push_back(image(row));
        EXPECT_EQ(images, c.images);
    }
}

TEST_F(SetupTest, ClickOnThePictureTogglesAndOnTheTextDoesNot) {
    // A click on the text selects the row but changes neither the variable nor the picture; the
    // picture itself is the switch.
    clickAt(list, labelOf(1));
    EXPECT_EQ(setup->iGetSelected(), 1);
    EXPECT_EQ(check, 5u);
    EXPECT_EQ(image(1), 2);
    clickAt(list, pictureOf(1));
    EXPECT_EQ(check, 0u);
    EXPECT_EQ(image(1), 1);
    EXPECT_EQ(dialog->commands, std::vector<int>{901});
    clickAt(list, pictureOf(3));
    EXPECT_EQ(radio, 10u);
    EXPECT_EQ(image(4), 3);
}

// Check boxes and radio rows differ when the program sets them: a check box changes its picture
// alone, while a radio row also writes its variable and reports to the parent.
TEST_F(SetupTest, ProgramSettingsChangePicturesAndRadioSelections) {
    setup->SetCheckBox(901, 0);
    EXPECT_EQ(image(1), 1);
    EXPECT_EQ(image(6), 1); // the second row with that id is not reached
    EXPECT_EQ(check, 5u);   // the variable is not written
    setup->Check(901);
    EXPECT_EQ(image(1), 2);
    EXPECT_TRUE(dialog->commands.empty());
    // Row 3 is not the one that is on, so there is nothing to switch off and the group's variable
    // keeps its 20.
    setup->Uncheck(911);
    EXPECT_EQ(radio, 20u);
    setup->Check(911);
    EXPECT_EQ(radio, 10u);
    EXPECT_EQ(image(3), 4);
    EXPECT_EQ(image(4), 3);
    EXPECT_EQ(dialog->commands, std::vector<int>{911});
}

// A parent of the program's own: a plain object on a window the program made, which no procedure of the
// library serves.
class OwnParent : public PWObject {
public:
    explicit OwnParent(HWND window) : PWObject(self(), self(), nullptr) { hWnd = window; }
};

// Selects radio rows where no library window procedure stands behind the parent window. The group
// must still follow, so switching the other row off cannot depend on the parent passing anything
// back.
TEST(SetupList, RadioGroupFollowsOnAParentOfTheProgramsOwn) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                    nullptr, nullptr, self(), nullptr);
    ASSERT_NE(window, nullptr);
    {
        OwnParent parent(window);
        DWORD radio = 1;
        // The parent has no items, so the list makes its own window.
        auto* setup = new PWSetupListView(self(), &parent, 0, IDS_SETUP_TITLE);
        setup->AppendRadioButton(const_cast<wchar_t*>(L"one"), 911, 1, 1, &radio); // row 0, on
        setup->AppendRadioButton(const_cast<wchar_t*>(L"two"), 912, 1, 2, &radio); // row 1
        auto images = [setup] { return std::vector<int>{setup->iGetItemImage(0), setup->iGetItemImage(1)}; };
        ASSERT_EQ(images(), (std::vector<int>{4, 3}));
        setup->Check(912);
        EXPECT_EQ(radio, 2u);
        EXPECT_EQ(images(), (std::vector<int>{3, 4}));
        setup->Check(911);
        EXPECT_EQ(radio, 1u);
        EXPECT_EQ(images(), (std::vector<int>{4, 3}));
        // Nothing else deletes the list here, and it has to go before the parent object, which
        // ends with this block, and before the window is destroyed.
        delete setup;
    }
    ::DestroyWindow(window);
    pump();
}

TEST_F(SetupTest, NotificationsOfOtherControlsAreIgnored) {
    auto* other = new List(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
    other->SetAutoResize(0);
    other->dwInitColumns(0, -1, IDS_COL_NAME, 0);
    addRow(*other, L"a");
    addRow(*other, L"b");
    // Row 1 is selected in both lists. If the setup list took the other list's space key for its
    // own, it would toggle its check box on row 1 and the variable would leave 5.
    setup->SelectItem(1);
    other->SelectItem(1);
    press(other->hGetWnd(), VK_SPACE);
    EXPECT_EQ(check, 5u);
    EXPECT_TRUE(dialog->commands.empty());
}

TEST_F(SetupTest, CaptionRowsArePaintedWithTheBoldFont) {
    // The font must exist before the forced repaint, which is expected to have measured a caption
    // by the time it returns.
    ASSERT_TRUE(setup->hasBoldFont());
    ::InvalidateRect(list, nullptr, TRUE);
    ::UpdateWindow(list);
    EXPECT_GT(setup->zeroHeaderLen(), 0u);
    // Rows and their descriptions go with the list, also once the dialog no longer routes its notices.
    setup->DeleteItem(2);
    EXPECT_EQ(setup->iGetItemCount(), 7);
}

// Records the hooks in the order they are called: true with the item that was selected, false with
// the one that lost the selection.
class Tree : public PWTreeView {
public:
    using PWTreeView::PWTreeView;
    void OnSelected(HTREEITEM item) override { log.push_back({true, item}); }
    void OnUnSelected(HTREEITEM item) override { log.push_back({false, item}); }
    std::vector<std::pair<bool, HTREEITEM>> log;
};

template <std::size_t... I> void treeBitmaps(PWTreeView& tree, int id, std::index_sequence<I...>) {
    tree.SetImageListBitmaps(nullptr, (static_cast<void>(I), id)..., 0);
}

TEST_F(ListsTest, TreeSelectionReachesTheHooks) {
    auto* tree = new Tree(self(), dialog, IDC_TREE, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(tree->iGetID(), IDC_TREE);
    EXPECT_EQ(tree->hGetWnd(), item(IDC_TREE));
    tree->SetAutoResize(0);
    HTREEITEM a = tree->AddItem(nullptr, const_cast<wchar_t*>(L"a"), 0, 11);
    HTREEITEM b = tree->AddItem(nullptr, const_cast<wchar_t*>(L"b"), 0, 12);
    ::SendMessageW(tree->hGetWnd(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
    // Adding a child to a collapsed item opens that item. The other root, which got no child,
    // stays closed.
    HTREEITEM child = tree->AddItem(a, const_cast<wchar_t*>(L"a1"), 0, 13);
    EXPECT_TRUE(
        ::SendMessageW(tree->hGetWnd(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED) &
        TVIS_EXPANDED);
    EXPECT_FALSE(
        ::SendMessageW(tree->hGetWnd(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b), TVIS_EXPANDED) &
        TVIS_EXPANDED);
    EXPECT_EQ(tree->dwGetItemParam(child), 13);

    // Items may have been selected while the tree was filled, so the log starts afresh before the
    // checks.
    tree->log.clear();
    // A tree view can select an item by itself, for instance on getting the focus, so this part
    // runs just when nothing is selected.
    if (!tree->hGetSelection()) {
        // Without a selection a selection notice reaches no hook.
        NMTREEVIEWW notice = {};
        notice.hdr.hwndFrom = tree->hGetWnd();
        notice.hdr.idFrom = IDC_TREE;
        notice.hdr.code = TVN_SELCHANGEDW;
        ::SendMessageW(window, WM_NOTIFY, IDC_TREE, reinterpret_cast<LPARAM>(&notice));
        EXPECT_TRUE(tree->log.empty());
    }
    tree->blSelectItem(a);
    ASSERT_FALSE(tree->log.empty());
    EXPECT_EQ(tree->log.back(), std::make_pair(true, a));
    tree->log.clear();
    ::SetFocus(tree->hGetWnd());
    press(tree->hGetWnd(), VK_DOWN);
    // The first root is open, so the down key goes to its child and not to the second root.
    EXPECT_EQ(tree->hGetSelection(), child);
    ASSERT_EQ(tree->log.size(), 2u);
    // A change of selection is told in two calls, the item left first and then the item reached.
    EXPECT_EQ(tree->log[0], std::make_pair(false, a));
    EXPECT_EQ(tree->log[1], std::make_pair(true, child));

    // Marks the item as having children although none were added, which the control keeps as a
    // count of 1; clearing the mark brings it back to 0.
    tree->SetItemChildMask(b);
    TVITEMW info = {};
    info.mask = TVIF_CHILDREN;
    info.hItem = b;
    tree->blGetItem(&info);
    EXPECT_EQ(info.cChildren, 1);
    tree->ClearItemChildMask(b);
    tree->blGetItem(&info);
    EXPECT_EQ(info.cChildren, 0);

    ::SendMessageW(window, WM_SYSCOLORCHANGE, 0, 0);
    // The background follows the images: the window colour as long as the tree has no pictures,
    // the button face colour once it has. It is set again at each colour change of the system.
    EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(tree->hGetWnd(), TVM_GETBKCOLOR, 0, 0)),
              ::GetSysColor(COLOR_WINDOW));
    tree->SetImageListBitmaps(nullptr, IDB_SMALL_A, IDB_SMALL_B, 0);
    ::SendMessageW(window, WM_SYSCOLORCHANGE, 0, 0);
    EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(tree->hGetWnd(), TVM_GETBKCOLOR, 0, 0)),
              ::GetSysColor(COLOR_BTNFACE));
    tree->DeleteAllItems();
    EXPECT_EQ(::SendMessageW(tree->hGetWnd(), TVM_GETCOUNT, 0, 0), 0);

    // Any number of bitmaps.
    treeBitmaps(*tree, IDB_SMALL_B, std::make_index_sequence<300>());
    EXPECT_EQ(::ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(
                  ::SendMessageW(tree->hGetWnd(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0))),
              300);

    // A tree that makes its own window reports 0 as its object id, although the window carries the
    // control id 4712; a tree on an existing item reports that item's id.
    auto* made = new Tree(self(), dialog, 4712, 0, 0, 10, 10, 10, 10);
    EXPECT_EQ(made->iGetID(), 0);
    EXPECT_EQ(::GetDlgCtrlID(made->hGetWnd()), 4712);
}

// Splitter

constexpr UINT WM_SPLIT = WM_APP + 5;

// Records the positions a splitter reports and passes each message on to a test's hook. The hook
// runs last, so a report is stored before the hook can delete the splitter.
class SplitMain : public TestMain {
public:
    DWORD dwMessageHandler(HWND, UINT message, WPARAM, LPARAM lParam) override {
        // The lParam points at the sender's POINT, so the position is copied out during the
        // message and the pointer is not kept.
        if (message == WM_SPLIT)
            moves.push_back(*reinterpret_cast<POINT*>(lParam));
        if (onMessage)
            onMessage(message);
        return 0;
    }
    std::vector<POINT> moves;
    std::function<void(UINT message)> onMessage;
};

class Splitter : public PWSplitter {
public:
    using PWSplitter::PWSplitter;
    bool dragging() const { return dwDragging != 0; }
    int track() const { return iTrackX; }
};

struct SplitterTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
        ::MoveWindow(main.hGetWnd(), 0, 0, 560, 360, TRUE);
        ::GetClientRect(main.hGetWnd(), &client);
    }
    void TearDown() override {
        // The hook may refer to variables of a test that has already returned, and destroying the
        // window still sends messages, so it is cleared first.
        main.onMessage = nullptr;
        ::DestroyWindow(main.hGetWnd());
        pump();
    }
    void mouse(UINT message, int x, int y) {
        ::PostMessageW(main.hGetWnd(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
        pump();
    }
    SplitMain main;
    RECT client = {};
};

TEST_F(SplitterTest, DragReportsTheClampedPosition) {
    // The bar starts at x 100 and is 4 wide, with a minimum distance of 10 to the edges; a height
    // of 0 means as high as the client area.
    auto* bar = new Splitter(self(), &main, 0, 0, 100, 0, 4, 0, WM_SPLIT, 10, 0);
    EXPECT_EQ(bar->hGetWnd(), main.hGetWnd());
    EXPECT_EQ(bar->iGetHeigh(), client.bottom);
    mouse(WM_LBUTTONDOWN, 300, 50); // outside the bar
    EXPECT_FALSE(bar->dragging());
    EXPECT_EQ(::GetCapture(), nullptr);
    mouse(WM_LBUTTONDOWN, 102, 50);
    EXPECT_TRUE(bar->dragging());
    EXPECT_EQ(::GetCapture(), main.hGetWnd());
    // The moves during the drag report nothing; one report comes when it ends.
    mouse(WM_MOUSEMOVE, 200, 50);
    mouse(WM_MOUSEMOVE, 3000, 60);
    mouse(WM_LBUTTONUP, 3000, 60);
    EXPECT_FALSE(bar->dragging());
    EXPECT_EQ(::GetCapture(), nullptr);
    ASSERT_EQ(main.moves.size(), 1u);
    // The mouse position is limited first and the grip taken off afterwards. The press at 102
    // gripped the bar 2 pixels from its left edge, so 3000 becomes the right edge minus 10, and
    // then minus 2.
    EXPECT_EQ(main.moves[0].x, client.right - 10 - 2);
    EXPECT_EQ(main.moves[0].y, 0);
    EXPECT_EQ(bar->iGetX(), 100); // the owner moves the bar
    // Press and release at one point report nothing.
    mouse(WM_LBUTTONDOWN, 101, 80);
    mouse(WM_LBUTTONUP, 101, 80);
    EXPECT_EQ(main.moves.size(), 1u);
    // A drag to the far left stops at the minimum distance.
    mouse(WM_LBUTTONDOWN, 100, 80);
    // The position travels as a signed 16-bit value. Read as unsigned, -50 would be 65486 and the
    // bar would stop at the right bound instead of the left. The press at 100 has a grip of 0, so
    // the limit of 10 is reported as it is.
    mouse(WM_MOUSEMOVE, -50, 80);
    mouse(WM_LBUTTONUP, -50, 80);
    ASSERT_EQ(main.moves.size(), 2u);
    EXPECT_EQ(main.moves[1].x, 10);
    // A cancelled drag ends it, reporting where it got.
    mouse(WM_LBUTTONDOWN, 101, 80);
    mouse(WM_MOUSEMOVE, 150, 80);
    ::SendMessageW(main.hGetWnd(), WM_CANCELMODE, 0, 0);
    EXPECT_FALSE(bar->dragging());
    ASSERT_EQ(main.moves.size(), 3u);
    // Pressed at 101 the grip is 1, so the last mouse position of 150 gives 149.
    EXPECT_EQ(main.moves[2].x, 149);
}

TEST_F(SplitterTest, SizesFollowTheClientArea) {
    // The final argument 1 makes the bar horizontal: it spans the whole client width whatever its
    // x, and 6 is its thickness.
    auto* horizontal = new Splitter(self(), &main, 0, 0, 50, 40, 6, 0, WM_SPLIT, 10, 1);
    EXPECT_EQ(horizontal->iGetWidth(), client.right);
    EXPECT_EQ(horizontal->iGetHeigh(), 6);
    auto* vertical = new Splitter(self(), &main, 0, 0, 200, 30, 4, 20, WM_SPLIT, 10, 0);
    // The height leaves out the 30 above the bar and the 20 kept free at the bottom.
    EXPECT_EQ(vertical->iGetHeigh(), client.bottom - 20 - 30);
    // A horizontal drag moves y.
    mouse(WM_LBUTTONDOWN, 60, 42);
    mouse(WM_MOUSEMOVE, 60, 100);
    mouse(WM_LBUTTONUP, 60, 100);
    ASSERT_EQ(main.moves.size(), 1u);
    // Only y follows a horizontal bar. Pressed at 42 on a bar at 40 the grip is 2, so 100 gives
    // 98, and x stays at 50.
    EXPECT_EQ(main.moves[0].x, 50);
    EXPECT_EQ(main.moves[0].y, 98);
    // In a window narrower than twice the distance the left bound wins.
    ::MoveWindow(main.hGetWnd(), 0, 0, 560, 360, TRUE);
    // Deleting a splitter must also take it off its parent's list of children, which the count
    // shows.
    DWORD before = main.count();
    delete horizontal;
    EXPECT_EQ(main.count(), before - 1);
    // This is the wanted client size; the window is made larger by its border and caption.
    RECT narrow = {0, 0, 15, 200};
    ::AdjustWindowRectEx(&narrow, static_cast<DWORD>(::GetWindowLongW(main.hGetWnd(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(main.hGetWnd(), GWL_EXSTYLE)));
    ::MoveWindow(main.hGetWnd(), 0, 0, narrow.right - narrow.left, narrow.bottom - narrow.top, TRUE);
    RECT small = {};
    ::GetClientRect(main.hGetWnd(), &small);
    // The system may refuse to make a framed window this narrow, so the check runs only if the
    // client width really came out below twice the distance of 10.
    if (small.right < 20) {
        auto* tight = new Splitter(self(), &main, 0, 0, 5, 0, 4, 0, WM_SPLIT, 10, 0);
        mouse(WM_LBUTTONDOWN, 6, 10);
        mouse(WM_MOUSEMOVE, 0, 10);
        mouse(WM_LBUTTONUP, 0, 10);
        ASSERT_EQ(main.moves.size(), 2u);
        // With a width of 15 the bounds are 10 on the left and 5 on the right. The left one wins,
        // and the grip of 1 from pressing at 6 on a bar at 5 leaves 9.
        EXPECT_EQ(main.moves[1].x, 10 - 1);
        delete tight;
    }
    delete vertical;
}

// The pixels of a client rectangle of the window, row by row.
std::vector<COLORREF> pixels(HWND window, RECT area) {
    std::vector<COLORREF> out;
    HDC dc = ::GetDC(window);
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            out.push_back(::GetPixel(dc, x, y));
    ::ReleaseDC(window, dc);
    return out;
}

// A left click where the cursor is, as the user makes it.
void realClick() {
    // Input injected into the system goes through its routing, so a window that holds the capture
    // gets the click. A posted message would reach its window regardless and could not show this.
    // With no movement flag the click stays at the cursor.
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(2, input, sizeof(INPUT));
}

// A button that tells the test when it loses the mouse capture.
std::function<void()> g_buttonLostCapture;
// The button's own procedure, which the replacement calls for each message so the button keeps
// working.
WNDPROC g_buttonProcedure = nullptr;

// WM_CAPTURECHANGED goes to the window that loses the capture, so the hook runs in the middle of
// the drag's own call that takes it.
LRESULT CALLBACK tellingButton(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CAPTURECHANGED && g_buttonLostCapture)
        g_buttonLostCapture();
    return ::CallWindowProcW(g_buttonProcedure, window, message, wParam, lParam);
}

// The splitter is deleted at three different moments of its own drag. After each the main window
// must not hold the mouse, no trace of the tracking bar may stay on screen, and a real click on
// the button must arrive there.
TEST_F(SplitterTest, DeletedInItsDragItLetsTheMouseGoAndErasesItsBar) {
    constexpr int kButton = 4801;
    HWND button = ::CreateWindowExW(0, L"BUTTON", L"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 300, 100, 120,
                                    40, main.hGetWnd(),
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButton)), self(), nullptr);
    ASSERT_NE(button, nullptr);
    g_buttonProcedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tellingButton)));
    ::SetForegroundWindow(main.hGetWnd());
    const RECT tracks = {0, 40, 210, 60}; // where a bar of the drag can stand when the splitter goes
    RECT place = {};
    ::GetWindowRect(button, &place);
    const POINT centre = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    struct Case {
        const char* moment;
        UINT message; // the main window's message whose handler deletes the splitter; 0: the button's loss
                      // of the capture to the drag
    };
    const Case cases[] = {{"the capture taken from another window as the drag starts", 0},
                          {"a mouse move of the drag", WM_MOUSEMOVE},
                          {"the release of the capture as the button goes up", WM_CAPTURECHANGED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        main.commands.clear();
        ::RedrawWindow(main.hGetWnd(), nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        pump();
        // Taken before the splitter exists; after its deletion the strip must match pixel by
        // pixel, so a tracking bar left behind would show.
        const std::vector<COLORREF> before = pixels(main.hGetWnd(), tracks);
        auto* bar = new Splitter(self(), &main, 0, 0, 100, 0, 4, 0, WM_SPLIT, 10, 0);
        bool ended = false, upAtMain = false;
        // The pointer is cleared before the deletion starts, so messages sent by the destructor
        // find no splitter and cannot delete it a second time.
        auto end = [&] {
            delete std::exchange(bar, nullptr);
            ended = true;
        };
        main.onMessage = [&](UINT message) {
            if (message == c.message && bar && bar->track() > 150) // once the bar stands at 200
                end();
            else if (message == WM_LBUTTONUP && ended)
                upAtMain = true;
        };
        // The drag is already marked as running when it takes the capture, so this condition tells
        // the start of the drag from other losses of the capture.
        g_buttonLostCapture = [&] {
            if (c.message == 0 && bar && bar->dragging())
                end();
        };
        // The button must hold the capture beforehand, or it has nothing to lose when the drag
        // starts.
        if (c.message == 0)
            ::SetCapture(button);
        mouse(WM_LBUTTONDOWN, 102, 50);
        mouse(WM_MOUSEMOVE, 200, 50);
        mouse(WM_LBUTTONUP, 200, 50);
        ASSERT_TRUE(ended);
        // The drag's own button release may have reached the main window after the deletion; it
        // must not be taken for the click that follows.
        upAtMain = false;
        EXPECT_NE(::GetCapture(), main.hGetWnd());
        EXPECT_EQ(pixels(main.hGetWnd(), tracks), before);
        // A click on the button reaches it; while the main window keeps the mouse, the click comes to the
        // main window instead.
        ::SetCursorPos(centre.x, centre.y);
        // Another window covering the button would take the click and make the result meaningless.
        ASSERT_EQ(::WindowFromPoint(centre), button);
        realClick();
        auto clicked = [&] {
            return std::find(main.commands.begin(), main.commands.end(), static_cast<UINT>(kButton)) !=
                   main.commands.end();
        };
        // Injected input arrives later, so this waits in steps of at most 100 ms until the click
        // shows up on either window or ten seconds have passed. The unsigned subtraction stays
        // right when the tick count wraps.
        for (const DWORD start = ::GetTickCount();
             !clicked() && !upAtMain && ::GetTickCount() - start < 10000;) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            pump();
        }
        EXPECT_TRUE(clicked());
        EXPECT_FALSE(upAtMain);
        // The hooks refer to this round's variables and must be gone before the round ends. The
        // remaining steps give back whatever a failed round left behind, so it does not spoil the
        // next.
        main.onMessage = nullptr;
        g_buttonLostCapture = nullptr;
        delete bar;
        ::ReleaseCapture();
        ::SetCursorPos(0, 0);
        pump();
    }
}

// Control wrappers on the item dialog

struct ControlsTest : ::testing::Test {
    void SetUp() override {
        dialog = new TestDialog(nullptr, PWT_DIALOG_MODELESS, IDD_TEST);
        ASSERT_EQ(dialog->dwCreate(), 0u);
        window = dialog->hGetWnd();
    }
    void TearDown() override {
        delete dialog;
        pump();
    }
    HWND item(int id) const { return ::GetDlgItem(window, id); }
    TestDialog* dialog = nullptr;
    HWND window = nullptr;
};

// The constructor chosen decides the type the object reports: the plain one gives the check box
// type, the one bound to a variable gives the radio button type, although both wrap the same
// control.
TEST_F(ControlsTest, CheckBoxTypeAndBinding) {
    DWORD value = 5;
    auto* plain = new PWCheckBox(dialog, IDC_CHECK);
    EXPECT_EQ(plain->dwGetType(), static_cast<DWORD>(PWT_CHECKBOX));
    // The first wrapper goes before a second one is put on the same control.
    delete plain;
    auto* bound = new PWCheckBox(dialog, IDC_CHECK, &value);
    EXPECT_EQ(bound->dwGetType(), static_cast<DWORD>(PWT_RADIOBUTTON));
    EXPECT_EQ(bound->dwIsCheck(), 1u);
    // The starting value 5 counts as checked. The click clears it to 0, and the next one writes 1,
    // not the old 5.
    click(item(IDC_CHECK));
    EXPECT_EQ(value, 0u);
    click(item(IDC_CHECK));
    EXPECT_EQ(value, 1u);
}

class Track : public PWTrackBar {
public:
    using PWTrackBar::PWTrackBar;
    long last() const { return lLastPos; }
};

TEST_F(ControlsTest, TrackBarBindingLabelAndTouch) {
    long value = 40;
    auto* track = new Track(dialog, IDC_TRACK, 0, 100, &value, IDC_LABEL);
    EXPECT_EQ(track->dwGetType(), static_cast<DWORD>(PWT_TRACKBAR));
    EXPECT_EQ(track->lGetPos(), 40);
    EXPECT_EQ(track->last(), 40);
    // Setting the position it already has posts no scroll message, which the peek confirms without
    // taking anything from the queue.
    track->SetPos(40);
    MSG msg;
    EXPECT_FALSE(::PeekMessageW(&msg, window, WM_HSCROLL, WM_HSCROLL, PM_NOREMOVE));
    track->SetPos(70);
    EXPECT_EQ(track->lGetPos(), 70);
    // The slider moves at once, but the variable is written when the posted scroll message is
    // handled, so it still holds 40 until the pump.
    EXPECT_EQ(value, 40);
    pump();
    EXPECT_EQ(value, 70);
    EXPECT_EQ(track->last(), 70);
    // The user's keys move the slider; its scroll messages carry the variable along.
    ::SetFocus(item(IDC_TRACK));
    press(item(IDC_TRACK), VK_END);
    EXPECT_EQ(value, 100);
    // The text goes to the label given at construction; the format turns 100 into 100%.
    track->wSetText(const_cast<wchar_t*>(L"%ld%%"), value);
    EXPECT_EQ(windowText(item(IDC_LABEL)), L"100%");
    track->Disable();
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_TRACK)));
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_LABEL)));
    track->Enable();
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_TRACK)));
    // A message concerns the slider when it is a scroll message and its lParam is the slider's
    // window. The next two checks break one of these conditions each.
    EXPECT_EQ(track->dwIsTouch(WM_VSCROLL, reinterpret_cast<LPARAM>(item(IDC_TRACK))), 1u);
    EXPECT_EQ(track->dwIsTouch(WM_VSCROLL, reinterpret_cast<LPARAM>(item(IDC_LABEL))), 0u);
    EXPECT_EQ(track->dwIsTouch(WM_COMMAND, reinterpret_cast<LPARAM>(item(IDC_TRACK))), 0u);
}

TEST_F(ControlsTest, ControlGroupHoldsAtMost32) {
    // Two radio buttons and the 29 ids from 9001 to 9029 make 31, so IDC_RADIO3 is the 32nd and
    // last one taken, and IDC_CHECK falls out. Ids without a control do no harm but use up a
    // place.
    PWControlGroup group(dialog, IDC_RADIO1, IDC_RADIO2, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009,
                         9010, 9011, 9012, 9013, 9014, 9015, 9016, 9017, 9018, 9019, 9020, 9021, 9022, 9023,
                         9024, 9025, 9026, 9027, 9028, 9029, IDC_RADIO3, IDC_CHECK, IDC_EDIT, 9033, 9034,
                         9035, 9036, 9037, 9038, 0);
    EXPECT_EQ(group.dwGetType(), static_cast<DWORD>(PWT_CONTROLGROUP));
    // The group is not entered among the dialog's children, so it can live on the stack without
    // the dialog deleting it.
    EXPECT_EQ(dialog->dwChildIsActual(&group), 0u);
    group.Hide();
    EXPECT_FALSE(::IsWindowVisible(item(IDC_RADIO1)));
    EXPECT_FALSE(::IsWindowVisible(item(IDC_RADIO3)));
    EXPECT_TRUE(::IsWindowVisible(item(IDC_CHECK))); // the 33rd id
    group.Show();
    EXPECT_TRUE(::IsWindowVisible(item(IDC_RADIO1)));
    group.Disable();
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_RADIO2)));
    group.Enable();
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_RADIO2)));
}

class Spin : public PWSpinInt {
public:
    using PWSpinInt::PWSpinInt;
};

TEST_F(ControlsTest, SpinAndEditBox) {
    Spin spin(dialog, IDC_SPIN);
    spin.Init(IDC_EDIT, 0, 100);
    // The control returns the upper limit in the low word and the lower limit in the high word.
    EXPECT_EQ(static_cast<DWORD>(::SendMessageW(item(IDC_SPIN), UDM_GETRANGE, 0, 0)), MAKELONG(100, 0));
    EXPECT_EQ(reinterpret_cast<HWND>(::SendMessageW(item(IDC_SPIN), UDM_GETBUDDY, 0, 0)), item(IDC_EDIT));
    // The position is posted as a 16-bit value: -1 arrives as 0xFFFF with the high word 0. It is
    // looked at in the queue before the pump delivers it.
    spin.iSet(-1);
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, item(IDC_SPIN), UDM_SETPOS, UDM_SETPOS, PM_NOREMOVE));
    EXPECT_EQ(msg.lParam, 0xFFFF);
    pump();
    spin.iSet(42);
    pump();
    EXPECT_EQ(spin.iGet(), 42);
    EXPECT_EQ(spin.dwGet(), 42u);

    PWEditBox edit(dialog, IDC_EDIT);
    EXPECT_TRUE(edit.SetText(const_cast<char*>("hello")));
    char narrow[4];
    // The size includes the ending zero, so a buffer of 4 receives three characters, in the narrow
    // form and in the wide one.
    EXPECT_EQ(edit.GetText(narrow, 4), 3);
    EXPECT_STREQ(narrow, "hel");
    wchar_t wide[4];
    EXPECT_EQ(edit.GetText(wide, 4), 3);
    EXPECT_STREQ(wide, L"hel");
    EXPECT_TRUE(edit.SetFormatText(const_cast<char*>("%s-%d"), "n", 7));
    EXPECT_EQ(windowText(item(IDC_EDIT)), L"n-7");
    EXPECT_TRUE(edit.SetFormatText(const_cast<wchar_t*>(L"%s=%d"), L"w", 8));
    EXPECT_EQ(windowText(item(IDC_EDIT)), L"w=8");
    std::string longText(3000, 'x');
    EXPECT_TRUE(edit.SetFormatText(const_cast<char*>("%s"), longText.c_str()));
    // Formatted text is cut at 2047 characters, which leaves room for the ending zero in 2048.
    EXPECT_EQ(::GetWindowTextLengthW(item(IDC_EDIT)), 2047);
    edit.SetLimitText(2);
    EXPECT_EQ(::SendMessageW(item(IDC_EDIT), EM_GETLIMITTEXT, 0, 0), 2);
}

TEST_F(ListsTest, ComboBoxAndDatePicker) {
    PWComboBox combo(dialog, IDC_COMBO);
    // The strings are appended without sorting, so the returned indexes run 0, 1, 2 in order of
    // insertion.
    EXPECT_EQ(combo.dwInsertSringToEnd(const_cast<wchar_t*>(L"beta")), 0u);
    EXPECT_EQ(combo.dwInsertSringToEnd(const_cast<wchar_t*>(L"Alpha%d"), 1), 1u);
    EXPECT_EQ(combo.dwInsertSringToEnd(const_cast<wchar_t*>(L"alps")), 2u);
    // The search matches the beginning of a string and ignores case. Both Alpha1 and alps start
    // with AL, and the first of them, index 1, is selected.
    EXPECT_EQ(combo.dwSelectString(const_cast<wchar_t*>(L"%s"), L"AL"), 1u);
    EXPECT_EQ(combo.dwGetSelected(), 1u);
    wchar_t text[16] = {};
    EXPECT_EQ(combo.dwGetItemString(0, text), 4u);
    EXPECT_STREQ(text, L"beta");
    wchar_t small[4] = {};
    // The result is the number of characters copied, cut to the buffer: a size of 4 keeps three of
    // the six in Alpha1.
    EXPECT_EQ(combo.dwGetItemString(1, small, 4), 3u);
    EXPECT_STREQ(small, L"Alp");
    EXPECT_EQ(combo.dwSelect(2), 2u);
    EXPECT_EQ(combo.dwSelect(7), static_cast<DWORD>(CB_ERR));
    EXPECT_EQ(combo.dwGetItemString(9, text), static_cast<DWORD>(CB_ERR));
    combo.dwReset();
    EXPECT_EQ(::SendMessageW(item(IDC_COMBO), CB_GETCOUNT, 0, 0), 0);

    PWDateTimePicker picker(dialog, IDC_DATE);
    SYSTEMTIME when = {};
    when.wYear = 2021;
    when.wMonth = 3;
    when.wDay = 14;
    EXPECT_NE(picker.dwSet(&when), 0u);
    SYSTEMTIME got = {};
    EXPECT_EQ(picker.dwGet(&got), static_cast<DWORD>(GDT_VALID));
    EXPECT_EQ(got.wYear, 2021);
    EXPECT_EQ(got.wMonth, 3);
    EXPECT_EQ(got.wDay, 14);
    // After dwClear a show-none picker reports GDT_NONE on Windows; Wine's picker keeps reporting a valid
    // date, so only the clearing call itself is made here.
    picker.dwClear();
}

// Objects deleted by their own handlers

// A dialog or main window whose message hook runs a test's action; an action that returns true ends the
// message there, with the object perhaps gone.
template <typename Base> class Hooked : public Fenced<Base> {
public:
    using Fenced<Base>::Fenced;
    // When the action returns true, this returns at once without touching a member or calling the
    // base, because the object may no longer exist.
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        // A copy: the action may delete this object and the hook with it.
        if (auto hook = onMessage; hook && hook(message, wParam))
            return 0;
        return Base::dwMessageHandler(window, message, wParam, lParam);
    }
    std::function<bool(UINT message, WPARAM wParam)> onMessage;
};

// A main window whose command and close hooks can run the action, as the program's own hooks would.
class HookedMain : public Hooked<TestMain> {
public:
    DWORD dwOnCommand(UINT wParam, LPARAM lParam) override {
        if (auto hook = onCommand; hook && hook(wParam))
            return 0;
        return TestMain::dwOnCommand(wParam, lParam);
    }
    DWORD dwOnClose() override {
        if (auto hook = onClose; hook && hook())
            return 0;
        return TestMain::dwOnClose();
    }
    std::function<bool(UINT wParam)> onCommand;
    std::function<bool()> onClose;
};

class HookedTree : public Fenced<PWTreeView> {
public:
    using Fenced<PWTreeView>::Fenced;
    void OnSelected(HTREEITEM) override {
        if (auto hook = onSelected)
            hook();
    }
    // Called through a copy, so it may delete the tree, or clear this member, while it is running.
    std::function<void()> onSelected;
};

enum class Kind { Dialog, Main };
// Which object the handler deletes: the child that is at work, or the window object it reports to.
enum class Victim { Itself, Parent };

// A parent window object with one child, the handler's victim chosen by the case.
struct Scene {
    Scene(Kind k, Victim v) : kind(k), victim(v) {
        if (kind == Kind::Dialog) {
            auto* d = new Hooked<TestDialog>(nullptr, PWT_DIALOG_MODELESS, IDD_LISTS);
            EXPECT_EQ(d->dwCreate(), 0u);
            parent = d;
            // Points into the parent object, so it is valid only while the parent lives and must
            // not be used after a strike on the parent.
            hook = &d->onMessage;
        } else {
            auto* m = new HookedMain();
            EXPECT_EQ(m->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
            parent = main = m;
            hook = &m->onMessage;
        }
        window = parent->hGetWnd();
        ::MoveWindow(window, 20, 20, 600, 420, TRUE);
        pump();
    }
    // Deletes the victim, and forgets what went with it: a dialog deletes its children, a main window
    // leaves them be.
    void strike() {
        if (victim == Victim::Itself) {
            // The member is cleared before the deletion begins, so the destructor of the scene
            // does not delete the object again.
            delete std::exchange(child, nullptr);
            return;
        }
        delete std::exchange(parent, nullptr);
        if (kind == Kind::Dialog)
            child = nullptr;
    }
    // Arms the parent's message hook to strike at the message, or at the command `id`.
    void strikeAt(UINT message, WORD id = 0) {
        *hook = [this, message, id](UINT m, WPARAM w) {
            if (m != message || (message == WM_COMMAND && LOWORD(w) != id))
                return false;
            *hook = nullptr;
            // The hook is disarmed before the strike, since the strike may free the object that
            // holds it. The captured values stay usable because the caller runs a copy of the
            // hook.
            struck = true;
            strike();
            return true;
        };
    }
    ~Scene() {
        if (parent && child) {
            // Whoever survived must still be connected: with both alive, the parent has to know
            // its child.
            EXPECT_TRUE(parent->dwChildIsActual(child));
        }
        // The child goes first. A dialog deletes the children it still has, so the other order
        // would delete this one twice.
        delete child;
        delete parent;
        // The window can outlive its object, as when a main window object was deleted by its
        // handler.
        if (::IsWindow(window))
            ::DestroyWindow(window);
        pump();
    }
    Kind kind;
    Victim victim;
    PWObject* parent = nullptr;
    HookedMain* main = nullptr;
    PWObject* child = nullptr;
    HWND window = nullptr;
    std::function<bool(UINT, WPARAM)>* hook = nullptr;
    bool struck = false;
};

// The list's key notice, as the list sends it to its parent window.
void spaceOn(HWND parent, HWND list) {
    // The notice is sent straight to the parent, so the list needs neither the focus nor a key in
    // the queue, and the whole toggle has run when the call returns.
    NMLVKEYDOWN key = {};
    key.hdr.hwndFrom = list;
    key.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(list));
    key.hdr.code = LVN_KEYDOWN;
    key.wVKey = VK_SPACE;
    ::SendMessageW(parent, WM_NOTIFY, key.hdr.idFrom, reinterpret_cast<LPARAM>(&key));
}

// The variables a setup list's rows write.
struct SetupValues {
    // The check row starts off and the first radio row, whose value is 1, starts on.
    DWORD check = 0, radio = 1;
};

// A setup list of the scene's parent, with a check row and a group of two radio rows, `row` selected.
PWSetupListView* setupRows(Scene& s, SetupValues& values, int row) {
    auto* setup = new Fenced<PWSetupListView>(self(), s.parent, IDC_SETUP, IDS_SETUP_TITLE);
    s.child = setup;
    setup->AppendCheckBox(const_cast<wchar_t*>(L"check"), 901, &values.check);        // row 0
    setup->AppendRadioButton(const_cast<wchar_t*>(L"one"), 911, 1, 1, &values.radio); // row 1
    setup->AppendRadioButton(const_cast<wchar_t*>(L"two"), 912, 1, 2, &values.radio); // row 2
    setup->SelectItem(row);
    return setup;
}

// A setup list's report of row `row` (command `id`) reaches the parent, whose handler strikes.
void setupReport(Scene& s, int row, WORD id) {
    SetupValues values;
    auto* setup = setupRows(s, values, row);
    // The handle is fetched now, because the list object may be gone once the handler has struck.
    HWND list = setup->hGetWnd();
    s.strikeAt(WM_COMMAND, id);
    spaceOn(s.window, list);
    EXPECT_TRUE(s.struck);
    if (s.child) { // the list lives on: its row changed, and its group with it
        // The check box went from 0 to on, picture 2; radio row 2 came on, picture 4, and row 1 of
        // its group went off, picture 3.
        EXPECT_EQ(setup->iGetItemImage(row), row == 0 ? 2 : 4);
        if (row == 2) {
            EXPECT_EQ(setup->iGetItemImage(1), 3);
        }
    }
}

// A setup list's row is toggled by the space key; the parent's handler strikes at the `nth` notice it gets
// from then on (the row's and the group's picture changes, the report). False when fewer came.
bool setupNotice(Scene& s, int row, int nth) {
    SetupValues values;
    auto* setup = setupRows(s, values, row);
    HWND list = setup->hGetWnd();
    // Counting starts after the rows are built and selected, so the notices of the setup work do
    // not count.
    int seen = 0;
    *s.hook = [&s, &seen, nth](UINT m, WPARAM) {
        if ((m != WM_NOTIFY && m != WM_COMMAND) || ++seen != nth)
            return false;
        *s.hook = nullptr;
        s.struck = true;
        s.strike();
        return true;
    };
    spaceOn(s.window, list);
    // The toggle had fewer notices than asked for. The hook refers to the local counter, so it
    // must not stay installed after this returns.
    if (!s.struck)
        *s.hook = nullptr;
    return s.struck;
}

// Each notice of a setup row's toggle in turn, until the toggle has no more.
void setupNotices(Kind kind, Victim victim, int row) {
    int nth = 1;
    // Each round uses a fresh scene and strikes one notice later; the first round that finds no
    // notice to strike at ends the loop. With three notices, rounds one to three strike and the
    // fourth does not.
    for (bool struck = true; struck; ++nth) {
        SCOPED_TRACE("struck at notice " + std::to_string(nth));
        {
            Scene scene(kind, victim);
            struck = setupNotice(scene, row, nth);
        }
        pump();
        // Runs when the scene is gone and the queue is drained, so no fenced object of the round
        // is in use any more.
        releaseFenced();
    }
    EXPECT_GT(nth, 2) << "the toggle reached the parent's handler less than twice";
}

// A modeless dialog of the main window closes; the activation that goes back to the main window strikes.
void dialogClose(Victim victim) {
    Scene s(Kind::Main, victim);
    auto* dialog = new Fenced<TestDialog>(s.parent, PWT_DIALOG_MODELESS, IDD_LISTS);
    s.child = dialog;
    ASSERT_EQ(dialog->dwCreate(), 0u);
    ::SetActiveWindow(dialog->hGetWnd());
    pump();
    // Armed after the dialog has been activated, so the next activation of the main window is the
    // one caused by the closing.
    s.strikeAt(WM_ACTIVATE);
    dialog->dwClose();
    EXPECT_TRUE(s.struck);
}

// The window object's own hook strikes at `message`, sent by one of its operations.
void ownStep(Kind kind, Victim victim, UINT message, void (*prepare)(PWObject*), void (*step)(PWObject*)) {
    // The window object works on itself here, so striking the parent deletes the object whose
    // operation is still running, and striking the child removes an entry from the children it is
    // walking.
    Scene s(kind, victim);
    s.child = new PWProgressBar(s.parent, 0, 0, 100, 0); // a child that the parent's fan-out walks
    prepare(s.parent);
    s.strikeAt(message);
    step(s.parent);
    EXPECT_TRUE(s.struck);
}

void treeSelection(Scene& s) {
    // The dialog has a tree item to take over; the main window has none, so a new control with id
    // 4712 is made there.
    auto* tree = new HookedTree(self(), s.parent, s.kind == Kind::Dialog ? IDC_TREE : 4712, 0, 0, 0, 0, 0, 0);
    s.child = tree;
    HTREEITEM a = tree->AddItem(nullptr, const_cast<wchar_t*>(L"a"), 0, 11);
    // An item must be selected beforehand, since a selection notice without a selection reaches no
    // hook. The hook is set after this, so the selection made here does not set it off.
    tree->blSelectItem(a);
    tree->onSelected = [&s, tree] {
        tree->onSelected = nullptr;
        s.struck = true;
        s.strike();
    };
    // The notice is sent by hand, which runs the hook once at a known moment without moving the
    // selection.
    NMTREEVIEWW notice = {};
    notice.hdr.hwndFrom = tree->hGetWnd();
    notice.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(tree->hGetWnd()));
    notice.hdr.code = TVN_SELCHANGEDW;
    ::SendMessageW(s.window, WM_NOTIFY, notice.hdr.idFrom, reinterpret_cast<LPARAM>(&notice));
    EXPECT_TRUE(s.struck);
}

void splitterMove(Scene& s) {
    s.child = new Fenced<PWSplitter>(self(), s.parent, 0, 0, 100, 0, 4, 0, WM_SPLIT, 10, 0);
    // The splitter reports with this message at the end of its drag, so the strike comes while it
    // is still handling the button release.
    s.strikeAt(WM_SPLIT);
    ::SendMessageW(s.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(102, 50));
    ::SendMessageW(s.window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 50));
    ::SendMessageW(s.window, WM_LBUTTONUP, 0, MAKELPARAM(200, 50));
    EXPECT_TRUE(s.struck);
}

// The dialog's own hook strikes at `message`; the dialog is the object, a main window its parent.
void dialogStep(Victim victim, UINT message) {
    auto* main = new Fenced<TestMain>();
    ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    HWND mainWindow = main->hGetWnd();
    auto* dialog = new Hooked<TestDialog>(main, PWT_DIALOG_MODELESS, IDD_LISTS);
    ASSERT_EQ(dialog->dwCreate(), 0u);
    HWND window = dialog->hGetWnd();
    // A child registered with the dialog is owned by it, so its address is not kept here.
    new PWListView(self(), dialog, IDC_LIST, 0, 0, 0, 0, 0, 0); // a child for the fan-out to walk
    bool struck = false;
    dialog->onMessage = [&](UINT m, WPARAM) {
        if (m != message)
            return false;
        dialog->onMessage = nullptr;
        struck = true;
        // Here the object itself is the dialog whose procedure is running, and the parent is the
        // main window behind it.
        if (victim == Victim::Itself)
            delete std::exchange(dialog, nullptr);
        else
            delete std::exchange(main, nullptr);
        return true;
    };
    // The sender is not a control of the dialog, so no child wrapper claims the notice and what is
    // tested is the dialog's own handling.
    NMHDR other = {mainWindow, 1, 0}; // from no control of the dialog
    ::SendMessageW(window, message, message == WM_COMMAND ? 4242 : 0,
                   message == WM_NOTIFY ? reinterpret_cast<LPARAM>(&other) : 0);
    EXPECT_TRUE(struck);
    // With the parent gone the dialog must still close and report success; with the dialog object
    // gone its window must be gone too.
    if (dialog) // it lives on without its parent, and closes as ever
        EXPECT_EQ(dialog->dwClose(), 0u);
    else
        EXPECT_FALSE(::IsWindow(window));
    delete dialog;
    delete main;
    ::DestroyWindow(mainWindow);
}

// The main window's own hooks delete it; it has no parent.
void mainStep(UINT message) {
    auto* main = new HookedMain();
    ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    HWND window = main->hGetWnd();
    // Kept in a variable because the main window's deletion does not take it along; it is deleted
    // below, after its parent.
    auto* accel = new PWAccel(self(), main, IDA_MAIN); // the main window leaves its children be
    new PWStatusBar(self(), main, IDC_STATUS, 0);
    bool struck = false;
    // Returning true makes the hook end the message there, so the deleted object is not used for
    // the rest of it.
    auto strike = [&] {
        struck = true;
        delete std::exchange(main, nullptr);
        return true;
    };
    if (message == WM_CLOSE) {
        main->onClose = strike;
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_FALSE(::IsWindow(window)); // the close was not refused
    } else if (message == WM_KEYDOWN) {
        // An accelerator's command in the window's own loop; the loop goes on to the quit without the
        // object.
        main->onCommand = [&](UINT w) { return LOWORD(w) == IDC_ACCEL_F5 && strike(); };
        ::PostMessageW(window, WM_KEYDOWN, VK_F5, 1);
        ::PostMessageW(window, WM_KEYDOWN, VK_F5, 1);
        ::PostQuitMessage(7);
        // The quit is handed out after the posted messages, so both key presses pass through the
        // loop first. The first deletes the object, the second comes when it is gone, and the loop
        // must still return the quit code 7.
        EXPECT_EQ(main->dwDispatchLoop(), 7u);
    } else {
        main->onCommand = [&](UINT w) { return LOWORD(w) == 4242 && strike(); };
        ::SendMessageW(window, WM_COMMAND, 4242, 0);
    }
    EXPECT_TRUE(struck);
    delete accel;
    pump();
    if (::IsWindow(window))
        ::DestroyWindow(window);
}

TEST(DeletedByAHandler, NothingFreedIsReadAfterwards) {
    ASSERT_NE(other(), nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    struct Case {
        const char* name;
        std::function<void(Victim)> run;
    };
    // Turns a step on a scene into a function of the victim alone, so steps on the dialog and on
    // the main window fit the same table. The scene ends inside that function, before the caller
    // releases the fenced objects.
    auto inScene = [](Kind kind, void (*step)(Scene&)) {
        return [kind, step](Victim victim) {
            Scene scene(kind, victim);
            step(scene);
        };
    };
    const Case cases[] = {
        {"dialog: setup list radio report", inScene(Kind::Dialog, [](Scene& s) { setupReport(s, 2, 912); })},
        {"main window: setup list radio report",
         inScene(Kind::Main, [](Scene& s) { setupReport(s, 2, 912); })},
        {"dialog: setup list check-box report",
         inScene(Kind::Dialog, [](Scene& s) { setupReport(s, 0, 901); })},
        {"main window: setup list check-box report",
         inScene(Kind::Main, [](Scene& s) { setupReport(s, 0, 901); })},
        {"dialog: tree selection", inScene(Kind::Dialog, treeSelection)},
        {"main window: tree selection", inScene(Kind::Main, treeSelection)},
        {"dialog: splitter move", inScene(Kind::Dialog, splitterMove)},
        {"main window: splitter move", inScene(Kind::Main, splitterMove)},
        {"dialog: setup check-box notices", [](Victim v) { setupNotices(Kind::Dialog, v, 0); }},
        {"main window: setup check-box notices", [](Victim v) { setupNotices(Kind::Main, v, 0); }},
        {"dialog: setup radio notices", [](Victim v) { setupNotices(Kind::Dialog, v, 2); }},
        {"main window: setup radio notices", [](Victim v) { setupNotices(Kind::Main, v, 2); }},
        {"main window: reload at its icon",
         [](Victim v) {
             // The icon is set in the preparation, before the hook is armed. The reload then sends
             // WM_SETICON itself, and that is where the strike comes.
             ownStep(
                 Kind::Main, v, WM_SETICON,
                 [](PWObject* o) { EXPECT_EQ(o->dwSetIcon(ICON_SMALL, IDI_SMALL), 0u); },
                 [](PWObject* o) { static_cast<TestMain*>(o)->reload(other()); });
         }},
        {"dialog: move at its size",
         [](Victim v) {
             // The new size differs from the 600 by 420 the scene starts with, so the move sends
             // WM_SIZE before it returns and the strike falls inside the call.
             ownStep(
                 Kind::Dialog, v, WM_SIZE, [](PWObject*) {},
                 [](PWObject* o) { o->MoveWindow(30, 30, 500, 300, TRUE); });
         }},
        {"main window: move at its size",
         [](Victim v) {
             ownStep(
                 Kind::Main, v, WM_SIZE, [](PWObject*) {},
                 [](PWObject* o) { o->MoveWindow(30, 30, 500, 300, TRUE); });
         }},
        {"main window: modeless dialog closed", dialogClose},
        {"dialog procedure at WM_CLOSE", [](Victim v) { dialogStep(v, WM_CLOSE); }},
        {"dialog procedure at WM_NOTIFY", [](Victim v) { dialogStep(v, WM_NOTIFY); }},
        {"dialog procedure at WM_COMMAND", [](Victim v) { dialogStep(v, WM_COMMAND); }},
    };
    for (const Case& c : cases) {
        // Each case runs twice, since losing the object itself and losing its parent leave
        // different pointers behind.
        for (Victim victim : {Victim::Itself, Victim::Parent}) {
            SCOPED_TRACE(std::string(c.name) +
                         (victim == Victim::Itself ? ", object deleted" : ", parent deleted"));
            c.run(victim);
            // Leftover messages are handled before the fenced objects are released, so a late
            // message still meets them in their fenced state.
            pump();
            releaseFenced();
        }
    }
    // The main window's hooks: it has no parent object.
    for (UINT message : {WM_COMMAND, WM_CLOSE, WM_KEYDOWN}) {
        SCOPED_TRACE("main window deleted by its hook of message " + std::to_string(message));
        mainStep(message);
        pump();
        releaseFenced();
    }
}

} // namespace
