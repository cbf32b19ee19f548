// Object core, main window, dialogs, menus, bars, radio buttons, thread, mutex and text trimming, driven
// through real windows.
#include "test_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <utility>

using namespace qmwtest;

namespace {

// The private messages in this file are numbered from WM_APP: + 1 here, + 2 and + 3 inside two
// dialog tests, + 5 for the splitters and + 6 for WM_DELETE_DIALOG. A new one needs a number of
// its own, since handlers tell messages apart by number alone.
constexpr UINT WM_PROBE = WM_APP + 1;

// A child that records what reaches it. Built on the progress bar, which attaches itself and keeps every
// hook of the base class.
class Probe : public PWProgressBar {
public:
    // The log is held by reference, not copied, so it must still exist when the probe is deleted:
    // the destructor writes to it too.
    Probe(PWObject* parent, std::string name, std::vector<std::string>& log)
        : PWProgressBar(parent, 0, 0, 100, 0), name_(std::move(name)), log_(log) {}
    // "live" or "gone" tells whether the parent's window still existed at the delete, which is how
    // the close test sees that children go before the window. With parentWindow left null,
    // IsWindow is false and the word is "gone" even while the main window is up.
    ~Probe() override { log_.push_back("delete " + name_ + (::IsWindow(parentWindow) ? " live" : " gone")); }
    DWORD dwClose() override {
        log_.push_back("close " + name_);
        return 0;
    }
    // A probe message logs the bare name, as "A"; a command logs the id too, as "A cmd 43".
    // Commands are answered with 0, so the fan-out goes on to the next sibling; only the probe
    // message returns the settable result.
    DWORD dwMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_PROBE || message == WM_COMMAND)
            log_.push_back(name_ + (message == WM_COMMAND ? " cmd " + std::to_string(LOWORD(wParam)) : ""));
        return message == WM_PROBE ? result : 0;
    }
    // A nonzero answer tells the reloading parent that this child failed, and the parent then
    // closes and deletes it.
    DWORD dwReload(HINSTANCE) override {
        log_.push_back("reload " + name_);
        return reloadResult;
    }

    // Set by the test after construction, and read only by the destructor for its "live" or
    // "gone".
    HWND parentWindow = nullptr;
    // The answer to WM_PROBE; a nonzero value stops the fan-out at this probe.
    DWORD result = 0;
    DWORD reloadResult = 0;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Gives each test a main window that is already created and a log its probes share. Tests may
// close the window themselves; TearDown copes with both states.
struct MainWindowTest : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(other(), nullptr);
        main = new TestMain();
        ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    }
    // The window is destroyed only if the test has not closed it already. Pumping comes before the
    // delete, so messages still queued are handled while the object exists.
    void TearDown() override {
        if (main->hGetWnd())
            ::DestroyWindow(main->hGetWnd());
        pump();
        delete main;
    }
    // The new probe attaches itself to the main window, so the tests use the returned pointer only
    // to adjust or delete it. parentWindow is filled in here because the constructor receives the
    // parent object, not its window.
    Probe* probe(const char* name) {
        auto* p = new Probe(main, name, log);
        p->parentWindow = main->hGetWnd();
        return p;
    }
    TestMain* main = nullptr;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// The first send finds no children and must give 0. With three probes answering 0 the message
// reaches A, B and C; once B answers 5 the walk stops there, C logs nothing, and the 5 becomes the
// result of SendMessage.
TEST_F(MainWindowTest, FanOutVisitsChildrenInAttachOrderUntilTheFirstNonzeroResult) {
    EXPECT_EQ(::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0), 0);
    probe("A");
    Probe* b = probe("B");
    probe("C");
    EXPECT_EQ(::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0), 0);
    EXPECT_EQ(log, (Log{"A", "B", "C"}));
    log.clear();
    b->result = 5;
    EXPECT_EQ(::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0), 5);
    EXPECT_EQ(log, (Log{"A", "B"}));
}

// A probe whose handler of the probe message runs one step of the test's own; a new one takes the memory of
// the one deleted last, as heaps often do.
class Acting : public Probe, public ReusesLastBlock<Acting> {
public:
    using Probe::Probe;
    // The step may delete this very object, so the base answer is taken first and held in a local.
    // std::exchange moves the function out into a temporary before it runs: the code being run
    // then does not live in the object it may delete, and a second probe message does not run it
    // again. After the step no member is touched.
    DWORD dwMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        DWORD answer = Probe::dwMessageHandler(window, message, wParam, lParam);
        if (message == WM_PROBE && act)
            std::exchange(act, nullptr)();
        return answer;
    }
    // What to do at the next probe message; it is used up by one run, and an empty function means
    // do nothing.
    std::function<void()> act;
};

// The first child changes the child table while the parent is walking it. The walk must neither
// skip a sibling when entries shift nor visit a newcomer that sits at a deleted child's address.
TEST_F(MainWindowTest, FanOutReachesEveryListedSiblingWhatAChildDoesToTheTable) {
    struct Case {
        const char* name;
        // What the first child's handler does, given the three children.
        std::function<void(std::vector<Acting*>&)> act;
        // The exact log expected. In the first case "N" is absent: the new child has A's old
        // address but joined after the walk began, so it is not visited.
        Log seen;
    };
    // Same as the fixture's probe(), but for the Acting kind. Setting parentWindow makes the
    // deletes log "live".
    auto make = [this](const char* name) {
        auto* child = new Acting(main, name, log);
        child->parentWindow = main->hGetWnd();
        return child;
    };
    const Case cases[] = {
        {"deletes itself; a new child takes its memory",
         [&](std::vector<Acting*>& c) {
             // The address is noted before the delete so the next check can prove the new child
             // really took the same memory; otherwise the case would pass without testing
             // anything.
             Acting* old = c[0];
             delete c[0];
             c[0] = make("N");
             EXPECT_EQ(c[0], old) << "the heap gave the new child other memory: the case shows nothing";
         },
         {"A", "delete A live", "B", "C"}},
        {"deletes the next sibling",
         [&](std::vector<Acting*>& c) {
             delete c[1];
             // Nulled so the clean-up loop below does not delete B a second time; deleting a null
             // pointer does nothing.
             c[1] = nullptr;
         },
         {"A", "delete B live", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::vector<Acting*> children = {make("A"), make("B"), make("C")};
        // The vector is captured by reference, so when the step replaces or nulls an entry, the
        // clean-up loop sees the change.
        children[0]->act = [&] { c.act(children); };
        ::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0);
        // Compared before the clean-up, because the deletes below write to the same log; the next
        // case starts by clearing it.
        EXPECT_EQ(log, c.seen);
        for (Acting* child : children)
            delete child;
    }
}

// With commandResult 1 the main window claims command 42 and no child hears of it. With 0 it
// passes, and command 43 reaches both children in attach order. The main window records both ids,
// as it is asked first each time.
TEST_F(MainWindowTest, CommandsReachTheMainWindowFirstAndTheChildrenOnlyWhenItPasses) {
    probe("A");
    probe("B");
    main->commandResult = 1;
    ::SendMessageW(main->hGetWnd(), WM_COMMAND, 42, 0);
    EXPECT_TRUE(log.empty());
    main->commandResult = 0;
    ::SendMessageW(main->hGetWnd(), WM_COMMAND, 43, 0);
    EXPECT_EQ(log, (Log{"A cmd 43", "B cmd 43"}));
    EXPECT_EQ(main->commands, (std::vector<UINT>{42, 43}));
}

// Dialogs are listed among the parent's children yet get none of the messages it hands on. All
// three kinds are tried; the modal one has to be probed from inside its own loop, because dwCreate
// does not return before it ends.
TEST_F(MainWindowTest, DialogsAreSkippedByTheFanOut) {
    probe("A");
    auto* modeless = new TestDialog(main, PWT_DIALOG_MODELESS, IDD_TEST);
    auto* plain = new TestDialog(main, PWT_DIALOG_MODELESS_PLAIN, IDD_TEST);
    ASSERT_EQ(modeless->dwCreate(), 0u);
    ASSERT_EQ(plain->dwCreate(), 0u);
    // One probe and two modeless dialogs: the dialogs do take places in the child table, so the
    // skipping happens in the walk.
    EXPECT_EQ(main->count(), 3u);
    // Starts at -1 so that a 0 afterwards proves onCreate ran and measured; 0 as a start value
    // would hide a hook that was never called.
    int modalSeen = -1;
    auto* modal = new TestDialog(main, PWT_DIALOG_MODAL, IDD_TEST);
    // Runs inside dwCreate, once the dialog has its window. The OK click is posted, not sent, so
    // it waits until the dialog's loop is running and then ends it; without it dwCreate would
    // never return.
    modal->onCreate = [&](TestDialog& d) {
        EXPECT_EQ(main->dwChildIsActual(&d), 1u);
        ::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0);
        modalSeen = d.appMessages;
        ::PostMessageW(::GetDlgItem(d.hGetWnd(), IDOK), BM_CLICK, 0, 0);
    };
    EXPECT_EQ(modal->dwCreate(), 0u);
    EXPECT_EQ(modalSeen, 0);
    EXPECT_EQ(main->dwChildIsActual(modal), 0u);
    delete modal;
    ::SendMessageW(main->hGetWnd(), WM_PROBE, 0, 0);
    EXPECT_EQ(modeless->appMessages, 0);
    EXPECT_EQ(plain->appMessages, 0);
    // One "A" comes from the probe message sent inside the modal dialog and one from the send
    // after it was deleted. Only the real child answered either time.
    EXPECT_EQ(log, (Log{"A", "A"}));
    // Messages of the dialog's own window do reach it.
    ::SendMessageW(modeless->hGetWnd(), WM_PROBE, 0, 0);
    EXPECT_EQ(modeless->appMessages, 1);
}

// Each child is closed and then deleted before the one attached earlier, and "live" in each delete
// line shows the main window was still there at that time.
TEST_F(MainWindowTest, AcceptedCloseDestroysChildrenLastFirstBeforeTheWindowAndEndsTheLoop) {
    probe("A");
    probe("B");
    probe("C");
    HWND window = main->hGetWnd();
    EXPECT_EQ(main->dwClose(), 0u);
    EXPECT_EQ(log, (Log{"close C", "delete C live", "close B", "delete B live", "close A", "delete A live"}));
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(main->hasTable());
    EXPECT_EQ(main->count(), 0u);
    // The loop starts only after the close, so it returns at once only because the close left a
    // quit message in the queue. Had it not, the test would hang here.
    EXPECT_EQ(main->dwDispatchLoop(), 0u);
}

// A nonzero answer from the close hook is handed back by dwClose and must leave everything as it
// was: the window, the child and the running loop.
TEST_F(MainWindowTest, VetoedCloseKeepsWindowChildrenAndLoop) {
    probe("A");
    main->closeResult = 7;
    EXPECT_EQ(main->dwClose(), 7u);
    EXPECT_TRUE(::IsWindow(main->hGetWnd()));
    EXPECT_EQ(main->count(), 1u);
    MSG msg;
    // A vetoed close must not have asked the loop to end. PM_NOREMOVE makes this a look only, so
    // the check itself takes nothing from the queue.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    // The user's close (the system menu's Close) asks the same hook.
    ::SendMessageW(main->hGetWnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(::IsWindow(main->hGetWnd()));
    // With the veto lifted the same window closes normally, which shows the refused attempts left
    // it in a usable state.
    main->closeResult = 0;
    EXPECT_EQ(main->dwClose(), 0u);
    EXPECT_EQ(main->dwDispatchLoop(), 0u);
}

// Removing A moves B down to index 0 and keeps the table; removing B, the last child, frees it.
// The probe made after that shows that attaching builds a new table from nothing.
TEST_F(MainWindowTest, DetachingTheLastChildFreesTheTable) {
    Probe* a = probe("A");
    Probe* b = probe("B");
    delete a;
    EXPECT_EQ(main->count(), 1u);
    EXPECT_EQ(main->child(0), b);
    delete b;
    EXPECT_FALSE(main->hasTable());
    probe("C");
    EXPECT_EQ(main->count(), 1u);
}

// -1 is the platform's way for WM_CREATE to refuse a window. dwCreate must then report an error
// and leave no window handle in the object.
TEST(MainWindow, CreationFailsWhenOnCreateRefuses) {
    TestMain main;
    main.createResult = static_cast<DWORD>(-1);
    EXPECT_NE(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    EXPECT_EQ(main.hGetWnd(), nullptr);
}

// Each object registers a class of its own, named after its address, so two main windows in one
// process do not share a class and each window's messages find their own object.
TEST(MainWindow, TwoWindowsHaveTheirOwnClassesAndObjects) {
    TestMain a, b;
    EXPECT_STRNE(a.className(), b.className());
    // The name leads with the object's address, all its digits.
    EXPECT_EQ(std::wcstoull(a.className(), nullptr, 16), reinterpret_cast<UINT_PTR>(&a));
    // Two hexadecimal digits for each byte of a pointer come before the first dot, 16 in a 64-bit
    // build, so leading zeros are kept. The wcstoull above stops at that dot.
    EXPECT_EQ(std::wcscspn(a.className(), L"."), sizeof(void*) * 2);
    ASSERT_EQ(a.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    ASSERT_EQ(b.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    EXPECT_EQ(windowText(a.hGetWnd()), L"Main caption");
    ::SendMessageW(a.hGetWnd(), WM_COMMAND, 1, 0);
    ::SendMessageW(b.hGetWnd(), WM_COMMAND, 2, 0);
    // Both windows were sent a command, but each object holds only its own id: 1 here and 2 for
    // the other window.
    EXPECT_EQ(a.commands, std::vector<UINT>{1});
    EXPECT_EQ(b.commands, std::vector<UINT>{2});
    ::DestroyWindow(a.hGetWnd());
    ::DestroyWindow(b.hGetWnd());
    // With a previous instance no class is registered, so no window can be made.
    TestMain c(self());
    EXPECT_NE(c.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
}

// A main window of a chosen class style; as heaps often do, a new one takes the memory of the one deleted
// last.
class Styled : public PWMainWindow, public ReusesLastBlock<Styled> {
public:
    explicit Styled(DWORD style) : PWMainWindow(self(), nullptr, self(), SW_SHOWNORMAL, style) {}
    // WM_NCDESTROY is the last message a window receives, so the object may delete itself here.
    // After the delete only a constant is returned and no member is read.
    DWORD dwMessageHandler(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_NCDESTROY && deleteAtEnd)
            delete this;
        return 0;
    }
    const wchar_t* className() const { return szClassName; }
    bool deleteAtEnd = false;
};

// Asks the platform whether a class of this name is still registered for the test's own module.
// cbSize must be set before the call.
bool classRegistered(const std::wstring& name) {
    WNDCLASSEXW info = {};
    info.cbSize = sizeof(info);
    return ::GetClassInfoExW(self(), name.c_str(), &info) != FALSE;
}

// Ends a window and its object in four different orders and then builds a second pair at the same
// address. A class left behind by the first pair would show in the second window's style, or as a
// name still registered at the end.
TEST(MainWindow, NoClassOutlivesItsWindowAndObject) {
    struct Case {
        const char* name;
        bool deleteAtEnd;
        // Takes the pointer by reference so that each case can null it once the object is gone.
        // The cases capture nothing, which lets them be plain function pointers.
        void (*end)(Styled*& first); // ends the first window and object, in the case's order
    } cases[] = {
        {"deleted at WM_NCDESTROY after an accepted close", true,
         [](Styled*& first) {
             // With deleteAtEnd set, the accepted close destroys the window and the object deletes
             // itself during that, so the pointer is only nulled here. Deleting it would free the
             // object twice.
             EXPECT_EQ(first->dwClose(), 0u);
             first = nullptr;
         }},
        {"deleted at WM_NCDESTROY of a window the program destroys", true,
         [](Styled*& first) {
             ::DestroyWindow(first->hGetWnd());
             first = nullptr;
         }},
        {"deleted after its window", false,
         [](Styled*& first) {
             ::DestroyWindow(first->hGetWnd());
             delete std::exchange(first, nullptr);
         }},
        {"deleted while its window lives on", false,
         [](Styled*& first) { delete std::exchange(first, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two styles differ on purpose: if the second window picked up the first one's class,
        // its style would read CS_DBLCLKS | CS_NOCLOSE instead of CS_HREDRAW.
        auto* first = new Styled(CS_DBLCLKS | CS_NOCLOSE);
        first->deleteAtEnd = c.deleteAtEnd;
        ASSERT_EQ(first->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
        const void* address = first;
        // Name, address and window are taken while the object lives, as three of the four endings
        // delete it before control returns and the fourth does so too, by hand. The name is copied
        // into a string of its own for the same reason.
        const std::wstring firstClass = first->className();
        HWND firstWindow = first->hGetWnd();
        ASSERT_TRUE(classRegistered(firstClass));
        c.end(first);
        pump();
        // A later window at the same address has a class, and a style, of its own.
        auto* second = new Styled(CS_HREDRAW);
        // Checks that the second object really has the first one's address. Class names start with
        // the address, so this is the case where two names could collide.
        EXPECT_EQ(static_cast<const void*>(second), address);
        ASSERT_EQ(second->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
        EXPECT_EQ(::GetClassLongPtrW(second->hGetWnd(), GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW));
        const std::wstring secondClass = second->className();
        // True only for the case that deletes the object first and leaves its window up. That
        // class cannot go before the window that uses it, so the window is destroyed here and the
        // name is checked again at the end.
        if (::IsWindow(firstWindow)) {
            EXPECT_TRUE(classRegistered(firstClass)); // its window still uses it
            ::DestroyWindow(firstWindow);
        }
        ::DestroyWindow(second->hGetWnd());
        delete second;
        EXPECT_FALSE(classRegistered(firstClass));
        EXPECT_FALSE(classRegistered(secondClass));
    }
}

// Runs the main window's loop over an accelerator key and a close; returns the commands seen.
std::vector<UINT> pressF5AndClose(TestMain& main) {
    ::PostMessageW(main.hGetWnd(), WM_KEYDOWN, VK_F5, 1);
    ::PostMessageW(main.hGetWnd(), WM_CLOSE, 0, 0);
    // Both messages are already queued, the key before the close, so the loop handles F5 first and
    // then ends. The close must be accepted, or the loop would not return.
    EXPECT_EQ(main.dwDispatchLoop(), 0u);
    // Returned as a copy; the main window object itself still exists after its window has closed.
    return main.commands;
}

// The same key press is tried twice: with a table attached it turns into a command, and after the
// table object was made and deleted at once it does not.
TEST(Accelerators, KeysBecomeCommandsWhileATableIsAttached) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    auto* accel = new PWAccel(self(), &main, IDA_MAIN);
    EXPECT_EQ(accel->dwGetType(), static_cast<DWORD>(PWT_ACCEL));
    // An accelerator object has no window, so hGetWnd carries its table handle in disguise; the
    // main window must use that same handle.
    EXPECT_EQ(main.accel(), reinterpret_cast<HACCEL>(accel->hGetWnd()));
    // The loop's translation sends the command id in the low word and 1 in the high word, the
    // platform's mark for a command that came from an accelerator.
    EXPECT_EQ(pressF5AndClose(main), std::vector<UINT>{MAKEWPARAM(IDC_ACCEL_F5, 1)});

    TestMain plain;
    ASSERT_EQ(plain.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    delete new PWAccel(self(), &plain, IDA_MAIN);
    EXPECT_EQ(plain.accel(), nullptr);
    EXPECT_TRUE(pressF5AndClose(plain).empty());
}

// The main window uses one table at a time. A later table replaces the earlier one, and deleting
// either object clears the slot: there is no falling back to the one still attached.
TEST(Accelerators, TheLastAttachedTableCountsAndDetachingEitherClearsIt) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    auto* first = new PWAccel(self(), &main, IDA_MAIN);
    auto* second = new PWAccel(self(), &main, IDA_MAIN);
    EXPECT_EQ(main.accel(), reinterpret_cast<HACCEL>(second->hGetWnd()));
    delete first;
    // The second table was in use and its object still exists, yet deleting the first has cleared
    // the slot, so F5 brings no command below.
    EXPECT_EQ(main.accel(), nullptr);
    EXPECT_TRUE(pressF5AndClose(main).empty());
}

// During the reload the accelerator object leaves its place and is attached again at the end, so
// the order changes from accelerator, P to P, accelerator. P must still be reloaded exactly once
// although the table shifted during the walk.
TEST(Accelerators, ReloadWithTheTableMovesTheObjectLastAndKeepsKeys) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    std::vector<std::string> log;
    auto* accel = new PWAccel(self(), &main, IDA_MAIN);
    auto* probe = new Probe(&main, "P", log);
    EXPECT_EQ(main.reload(self()), 0u);
    ASSERT_EQ(main.count(), 2u);
    EXPECT_EQ(main.child(0), probe);
    EXPECT_EQ(main.child(1), accel);
    EXPECT_EQ(log, Log{"reload P"});
    EXPECT_NE(main.accel(), nullptr);
    EXPECT_EQ(pressF5AndClose(main), std::vector<UINT>{MAKEWPARAM(IDC_ACCEL_F5, 1)});
}

// Two children fail to reload and are destroyed in the middle of the walk: A, by its set result,
// and the accelerator object. The two that remain are each reloaded once, and the reload as a
// whole still reports success.
TEST(Reload, FailingChildrenAreDestroyedAndTheOthersReloadedOnce) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    std::vector<std::string> log;
    auto* a = new Probe(&main, "A", log);
    new Probe(&main, "B", log);
    new Probe(&main, "C", log);
    new PWAccel(self(), &main, IDA_MAIN); // the other module has no accelerator table
    a->reloadResult = 1;
    EXPECT_EQ(main.reload(other()), 0u);
    // "gone" appears only because parentWindow was never set on these probes; the main window is
    // up throughout.
    EXPECT_EQ(log, (Log{"reload A", "close A", "delete A gone", "reload B", "reload C"}));
    // B and C remain of the four children. The failed accelerator object is gone as well, so the
    // next check finds no table in use.
    EXPECT_EQ(main.count(), 2u);
    EXPECT_EQ(main.accel(), nullptr);
    EXPECT_EQ(main.hGetInstResource(), other());
    ::DestroyWindow(main.hGetWnd());
}

// Asks the window which icon it was given for this kind, ICON_BIG or ICON_SMALL; null when none
// was set.
HICON iconOf(HWND window, WPARAM kind) {
    return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, kind, 0));
}

// The main window and the modeless dialog load their icons and captions again from the new module.
// The plain modeless dialog keeps what it had.
TEST(Reload, IconsAndCaptionsAreReappliedByKind) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(0, 0, 0), 0u);
    auto* modeless = new TestDialog(&main, PWT_DIALOG_MODELESS, IDD_TEST);
    auto* plain = new TestDialog(&main, PWT_DIALOG_MODELESS_PLAIN, IDD_TEST);
    ASSERT_EQ(modeless->dwCreate(), 0u);
    ASSERT_EQ(plain->dwCreate(), 0u);
    // All three objects are treated alike, so a difference after the reload comes from their kind
    // and not from how they were set up.
    for (PWObject* o : std::initializer_list<PWObject*>{&main, modeless, plain}) {
        EXPECT_EQ(o->dwSetIcon(ICON_BIG, IDI_BIG), 0u);
        EXPECT_EQ(o->dwSetIcon(ICON_SMALL, IDI_SMALL), 0u);
        EXPECT_EQ(o->dwSetCaption(IDS_DIALOG_CAPTION), 0u);
    }
    // Replaces the dialog caption that the loop gave the main window, so its text after the reload
    // can be told from the dialog's.
    EXPECT_EQ(main.dwSetCaption(IDS_MAIN_CAPTION), 0u);
    // LoadIcon returns shared icons: loading the same resource of the same module again gives the
    // same handle. That lets the checks compare handles to tell which module an icon came from.
    HICON ownBig = ::LoadIconW(self(), MAKEINTRESOURCEW(IDI_BIG));
    HICON otherBig = ::LoadIconW(other(), MAKEINTRESOURCEW(IDI_BIG));
    HICON otherSmall = ::LoadIconW(other(), MAKEINTRESOURCEW(IDI_SMALL));
    // If both modules gave one handle, the comparisons after the reload would prove nothing.
    ASSERT_NE(ownBig, otherBig);
    EXPECT_EQ(iconOf(main.hGetWnd(), ICON_BIG), ownBig);

    EXPECT_EQ(main.reload(other()), 0u);
    EXPECT_EQ(windowText(main.hGetWnd()), L"Other main caption");
    EXPECT_EQ(iconOf(main.hGetWnd(), ICON_BIG), otherBig);
    EXPECT_EQ(iconOf(main.hGetWnd(), ICON_SMALL), otherSmall);
    EXPECT_EQ(windowText(modeless->hGetWnd()), L"Other dialog caption");
    EXPECT_EQ(iconOf(modeless->hGetWnd(), ICON_BIG), otherBig);
    EXPECT_EQ(windowText(plain->hGetWnd()), L"Dialog caption");
    EXPECT_EQ(iconOf(plain->hGetWnd(), ICON_BIG), ownBig);
    ::DestroyWindow(main.hGetWnd()); // the dialogs are the window's children: deleted with the close
    delete modeless;
    delete plain;
}

// A refused icon kind, an absent string and an absent icon each return an error. The object must
// go on using the last values that worked, both now and at the next reload.
TEST(Reload, IconAndCaptionFailuresChangeNothing) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    // Kind 2 is neither ICON_SMALL (0) nor ICON_BIG (1); it is refused with 50 and no icon is set.
    EXPECT_EQ(main.dwSetIcon(2, IDI_BIG), 50u);
    EXPECT_EQ(iconOf(main.hGetWnd(), ICON_BIG), nullptr);
    EXPECT_EQ(main.dwSetCaption(IDS_DIALOG_CAPTION), 0u);
    EXPECT_NE(main.dwSetCaption(999), 0u);
    EXPECT_EQ(windowText(main.hGetWnd()), L"Dialog caption");
    EXPECT_NE(main.dwSetIcon(ICON_BIG, 999), 0u);
    EXPECT_EQ(main.reload(other()), 0u);
    // The reload loads the caption by the id remembered from the last success, IDS_DIALOG_CAPTION.
    // Had the failed 999 been stored, the text would not have changed to this.
    EXPECT_EQ(windowText(main.hGetWnd()), L"Other dialog caption");
    ::DestroyWindow(main.hGetWnd());
}

// A radio button that claims the commands of one id.
class Claimer : public PWRadioButton {
public:
    Claimer(PWObject* parent, int id, int claimed, std::vector<std::string>& log)
        : PWRadioButton(parent, id), claimed_(claimed), log_(log) {}
    // Logs the control id, so a list of deletes shows the order in which a dialog dropped its
    // children.
    ~Claimer() override { log_.push_back("delete " + std::to_string(iGetID())); }
    // A nonzero answer claims the command, and the dialog's own command hook is then not called
    // for it.
    DWORD dwMessageHandler(HWND, UINT message, WPARAM wParam, LPARAM) override {
        return message == WM_COMMAND && LOWORD(wParam) == claimed_ ? 1 : 0;
    }

private:
    int claimed_;
    std::vector<std::string>& log_;
};

// Queues a row of clicks and messages before the dialog's loop starts and then checks which of
// them reached the command hook, that the veto held until it was lifted, and that the end cleared
// the handle, the parent entry and the children.
TEST(Dialogs, ModalDialogEndsOnOkAfterTheVetoAndCleansUp) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    std::vector<std::string> log;
    TestDialog dialog(&main, PWT_DIALOG_MODAL, IDD_TEST);
    dialog.closeResult = 9;
    dialog.onCreate = [&](TestDialog& d) {
        // Claims the click on its own button, which is why IDC_RADIO1 is missing from the recorded
        // commands.
        new Claimer(&d, IDC_RADIO1, IDC_RADIO1, log);
        // Claims id 0, which none of the clicks here carries, so it only takes part in the order
        // of deletion.
        new Claimer(&d, IDC_RADIO2, 0, log);
        HWND w = d.hGetWnd();
        ::PostMessageW(::GetDlgItem(w, IDC_BUTTON3), BM_CLICK, 0, 0);
        ::PostMessageW(::GetDlgItem(w, IDC_RADIO1), BM_CLICK, 0, 0);
        ::PostMessageW(::GetDlgItem(w, IDOK), BM_CLICK, 0, 0);     // vetoed
        ::PostMessageW(w, WM_CLOSE, 0, 0);                         // vetoed
        ::PostMessageW(w, WM_APP + 2, 0, 0);                       // lifts the veto, below
        ::PostMessageW(::GetDlgItem(w, IDCANCEL), BM_CLICK, 0, 0); // closes
    };
    // A child whose only purpose is to receive the private message through the dialog's fan-out
    // and turn the veto off between two queued closes.
    struct Lift : PWRadioButton {
        Lift(PWObject* p, TestDialog& d) : PWRadioButton(p, 0), dialog(d) {}
        DWORD dwMessageHandler(HWND, UINT m, WPARAM, LPARAM) override {
            if (m == WM_APP + 2)
                dialog.closeResult = 0;
            return 0;
        }
        TestDialog& dialog;
    };
    // The first hook is copied and then called from a new one, so that Lift is attached before any
    // message is posted. Both hooks capture locals by reference, which is fine because dwCreate
    // returns only after the dialog has ended.
    auto create = dialog.onCreate;
    dialog.onCreate = [&](TestDialog& d) {
        new Lift(&d, d);
        create(d);
    };
    EXPECT_EQ(dialog.dwCreate(), 0u);
    // The first radio button's click was claimed by its child, and WM_CLOSE is no command. IDOK is
    // recorded although it was vetoed, since the hook sees the command before the close is asked
    // for.
    EXPECT_EQ(dialog.commands, (std::vector<int>{IDC_BUTTON3, IDOK, IDCANCEL}));
    EXPECT_EQ(dialog.hGetWnd(), nullptr);
    EXPECT_EQ(main.dwChildIsActual(&dialog), 0u);
    // The children go last attached first: 512 is the second radio button and 511 the first. Lift
    // goes too but writes no line.
    EXPECT_EQ(log, (Log{"delete 512", "delete 511"}));
    // Closing a dialog that is already closed counts as success and does nothing more.
    EXPECT_EQ(dialog.dwClose(), 0u);
    ::DestroyWindow(main.hGetWnd());
}

// A modeless dialog counts as an actual child only while it has a window: 0 before dwCreate, 1
// after it and 0 again once closed. The object outlives its window and can be created anew.
TEST(Dialogs, ModelessDialogClosedByTheTest) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    auto* dialog = new TestDialog(&main, PWT_DIALOG_MODELESS, IDD_TEST);
    EXPECT_EQ(main.dwChildIsActual(dialog), 0u);
    ASSERT_EQ(dialog->dwCreate(), 0u);
    HWND window = dialog->hGetWnd();
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(main.dwChildIsActual(dialog), 1u);
    click(::GetDlgItem(window, IDC_BUTTON3));
    EXPECT_TRUE(::IsWindow(window));
    click(::GetDlgItem(window, IDOK));
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(dialog->hGetWnd(), nullptr);
    EXPECT_EQ(main.dwChildIsActual(dialog), 0u);
    // The same object comes up again.
    ASSERT_EQ(dialog->dwCreate(), 0u);
    EXPECT_EQ(main.dwChildIsActual(dialog), 1u);
    ::SendMessageW(dialog->hGetWnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(dialog->hGetWnd(), nullptr);
    delete dialog;
    ::DestroyWindow(main.hGetWnd());
}

// A dialog whose button deletes it and makes the next one, which takes its memory.
class Reborn : public TestDialog, public ReusesLastBlock<Reborn> {
public:
    using TestDialog::dwOnCommand;
    using TestDialog::TestDialog;
    // The object deletes itself in the middle of its own command and builds a successor in the
    // same memory, while the library's calls for the old dialog are still on the stack. Those
    // calls must not take the new object for the old one.
    DWORD dwOnCommand(HWND, int id, HWND, UINT) override {
        if (id != IDC_BUTTON3)
            return 0;
        // Taken before the delete, since lpParent belongs to the object; afterwards only this
        // local and static members are used.
        PWObject* parent = lpParent;
        delete this;
        next = new Reborn(parent, PWT_DIALOG_MODELESS, IDD_TEST);
        nextError = next->dwCreate();
        return 0;
    }
    // Static because the handler has no object left to write to when it stores the result.
    static inline Reborn* next = nullptr;
    // Starts nonzero, so the check for 0 fails if the handler never ran.
    static inline DWORD nextError = 1;
};

// After the click returns, the new dialog must be complete: visible, listed by its parent and
// linked to its window, with nothing undone by the old dialog's calls as they finish.
TEST(Dialogs, ADialogMadeWhereAHandlerDeletedOneComesUp) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    auto* first = new Reborn(&main, PWT_DIALOG_MODELESS, IDD_TEST);
    ASSERT_EQ(first->dwCreate(), 0u);
    const void* memory = first;
    click(::GetDlgItem(first->hGetWnd(), IDC_BUTTON3));
    Reborn* second = Reborn::next;
    // Without the same address the case would not test the mix-up at all, so the test stops here.
    ASSERT_EQ(static_cast<const void*>(second), memory);
    EXPECT_EQ(Reborn::nextError, 0u);
    HWND window = second->hGetWnd();
    EXPECT_TRUE(::IsWindowVisible(window));
    // The window's user-data slot is the link its procedure reads to find the object. Had the
    // unwinding calls cleared it, the WM_CLOSE below would not reach the new dialog.
    EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(second));
    EXPECT_EQ(main.dwChildIsActual(second), 1u);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(window));
    delete second;
    ::DestroyWindow(main.hGetWnd());
}

// A type code that is no dialog kind is refused with 50 before there is a window, and closing such
// an object still succeeds. A real kind whose template id names no resource fails too.
TEST(Dialogs, KindsThatAreNoDialogAreRefused) {
    TestDialog dialog(nullptr, PWT_CONTROL, IDD_TEST);
    EXPECT_EQ(dialog.dwCreate(), 50u);
    EXPECT_EQ(dialog.dwClose(), 0u);
    TestDialog missing(nullptr, PWT_DIALOG_MODELESS, 4711);
    EXPECT_NE(missing.dwCreate(), 0u);
}

// blEndDialog ends only the modal loop. dwCreate returns, but the object keeps its handle and its
// place as an actual child until dwClose clears both.
TEST(Dialogs, EndDialogKeepsWindowHandleAndParentEntryUntilClose) {
    TestMain main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    TestDialog dialog(&main, PWT_DIALOG_MODAL, IDD_TEST);
    dialog.onCreate = [](TestDialog& d) { ::PostMessageW(d.hGetWnd(), WM_APP + 3, 0, 0); };
    // Ends the dialog from inside its loop, on the posted message, since EndDialog needs the
    // dialog to be running.
    struct Ender : PWRadioButton {
        Ender(PWObject* p, TestDialog& d) : PWRadioButton(p, 0), dialog(d) {}
        DWORD dwMessageHandler(HWND, UINT m, WPARAM, LPARAM) override {
            if (m == WM_APP + 3)
                dialog.blEndDialog(4);
            return 0;
        }
        TestDialog& dialog;
    };
    auto create = dialog.onCreate;
    dialog.onCreate = [&](TestDialog& d) {
        new Ender(&d, d);
        create(d);
    };
    // The 4 given to blEndDialog does not come back here: dwCreate reports only that the dialog
    // ran.
    EXPECT_EQ(dialog.dwCreate(), 0u);
    EXPECT_NE(dialog.hGetWnd(), nullptr);
    EXPECT_EQ(main.dwChildIsActual(&dialog), 1u);
    EXPECT_EQ(dialog.dwClose(), 0u);
    EXPECT_EQ(dialog.hGetWnd(), nullptr);
    EXPECT_EQ(main.dwChildIsActual(&dialog), 0u);
    ::DestroyWindow(main.hGetWnd());
}

// Gives each test a modeless dialog without a parent and its window handle. The controls are
// looked up by id each time.
struct ModelessTest : ::testing::Test {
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
    LRESULT checked(int id) const { return ::SendMessageW(item(id), BM_GETCHECK, 0, 0); }
    TestDialog* dialog = nullptr;
    HWND window = nullptr;
};

// Runs the dialog's operations on items by id and reads each effect back from the control itself,
// through platform messages.
TEST_F(ModelessTest, ItemOperations) {
    dialog->wSetItemText(IDC_LABEL, const_cast<wchar_t*>(L"n=%d!"), 5);
    EXPECT_EQ(windowText(item(IDC_LABEL)), L"n=5!");
    wchar_t text[8] = {};
    // "n=5!" is four characters; the count leaves out the terminator, and the text fits the buffer
    // of 8.
    EXPECT_EQ(dialog->GetItemText(IDC_LABEL, text, 8), 4);
    // The order is edit field, spin control, lower limit, upper limit and start value. The edit
    // field becomes the spin control's buddy, which is why it shows "3" without being written to
    // directly.
    dialog->SetSpinInt(IDC_EDIT, IDC_SPIN, -10, 10, 3);
    int lower = 0, upper = 0;
    ::SendMessageW(item(IDC_SPIN), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower),
                   reinterpret_cast<LPARAM>(&upper));
    EXPECT_EQ(lower, -10);
    EXPECT_EQ(upper, 10);
    // UDM_GETPOS puts the position in the low word and an error flag in the high word, so the low
    // word alone is compared.
    EXPECT_EQ(LOWORD(::SendMessageW(item(IDC_SPIN), UDM_GETPOS, 0, 0)), 3);
    EXPECT_EQ(reinterpret_cast<HWND>(::SendMessageW(item(IDC_SPIN), UDM_GETBUDDY, 0, 0)), item(IDC_EDIT));
    EXPECT_EQ(windowText(item(IDC_EDIT)), L"3");
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(dialog->GetItemInt(IDC_EDIT, &ok, TRUE)), 3);
    dialog->TrackBarSetParams(IDC_TRACK, 0, 50, 20);
    EXPECT_EQ(dialog->lTrackBarGetPos(IDC_TRACK), 20);
    dialog->Check(IDC_CHECK);
    EXPECT_EQ(dialog->dwGetCheckStatus(IDC_CHECK), 1);
    dialog->Uncheck(IDC_CHECK);
    EXPECT_EQ(dialog->dwGetCheckStatus(IDC_CHECK), 0);
    // The ids end with a 0, which must always be given, as a variadic call carries no count.
    // IDC_CHECK is not in the list and must stay enabled.
    dialog->EnableItems(false, IDC_EDIT, IDC_LABEL, 0);
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_EDIT)));
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_LABEL)));
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_CHECK)));
    dialog->EnableItems(static_cast<DWORD>(1), IDC_EDIT, 0);
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_EDIT)));
    // An object that keeps the base operations does nothing with the list.
    PWObject plain(dialog, IDC_LABEL);
    plain.EnableItems(false, IDC_LABEL, 0);
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_LABEL)));
    // The label is already disabled, so the call with false could not show a change; this one with
    // true would enable it if the base operation did anything.
    plain.EnableItems(true, IDC_LABEL, 0);
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_LABEL)));
}

// Any nonzero value counts as checked, so 5 gives a ticked box. Clicks then write plain 0 and 1:
// the first click makes the 5 a 0, the second a 1 and not a 5 again.
TEST_F(ModelessTest, BoundCheckBoxFollowsClicks) {
    DWORD value = 5;
    auto* box = new PWRadioButton(dialog, IDC_CHECK, &value);
    EXPECT_EQ(box->dwIsCheck(), 1u);
    click(item(IDC_CHECK));
    EXPECT_EQ(value, 0u);
    click(item(IDC_CHECK));
    EXPECT_EQ(value, 1u);
    value = 0;
    box->Check();
    EXPECT_EQ(value, 0u); // Check sets the picture only
    EXPECT_EQ(checked(IDC_CHECK), 1);
}

// The bound value is the position in the id list counted from 0: 2 checks the third button, and a
// click on the first writes 0. The list ends with a 0, and the value must live as long as the
// group uses it.
TEST_F(ModelessTest, RadioGroupFollowsClicksAndCheck) {
    DWORD value = 2;
    auto* group = new PWRadioButtonGroup(dialog, &value, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, 0);
    EXPECT_EQ(group->dwGetType(), static_cast<DWORD>(PWT_RADIOBUTTONGROUP));
    EXPECT_EQ(checked(IDC_RADIO3), 1);
    EXPECT_EQ(group->dwGetIsCheckID(), static_cast<DWORD>(IDC_RADIO3));
    click(item(IDC_RADIO1));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(checked(IDC_RADIO3), 0);
    EXPECT_EQ(checked(IDC_RADIO1), 1);
    group->Check(IDC_RADIO1); // already regarded as checked
    MSG msg;
    // Asking for the button that is already checked must post nothing. The look is taken before
    // any pumping, so a posted command would still be waiting.
    EXPECT_FALSE(::PeekMessageW(&msg, window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
    group->Check(IDC_RADIO2);
    // Check works through a posted message, so the value still holds 0 here and becomes 1 only
    // once pump() has delivered it. A caller that reads the value straight after Check sees the
    // old one.
    EXPECT_EQ(value, 0u);
    pump();
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(checked(IDC_RADIO1), 0);
    EXPECT_EQ(checked(IDC_RADIO2), 1);
    // Hide, Show, Disable and Enable act on the whole group; single buttons are sampled to show
    // it.
    group->Hide();
    EXPECT_FALSE(::IsWindowVisible(item(IDC_RADIO2)));
    group->Show();
    EXPECT_TRUE(::IsWindowVisible(item(IDC_RADIO2)));
    group->Disable();
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_RADIO1)));
    EXPECT_FALSE(::IsWindowEnabled(item(IDC_RADIO3)));
    group->Enable();
    EXPECT_TRUE(::IsWindowEnabled(item(IDC_RADIO3)));
}

// Three buttons allow 0 to 2, so 7 falls back to checking the first button. The program's value is
// left at 7 until a click gives a real choice.
TEST_F(ModelessTest, RadioGroupWithAnOutOfRangeValueChecksTheFirst) {
    DWORD value = 7;
    new PWRadioButtonGroup(dialog, &value, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, 0);
    EXPECT_EQ(checked(IDC_RADIO1), 1);
    EXPECT_EQ(value, 7u);
    click(item(IDC_RADIO3));
    EXPECT_EQ(value, 2u);
}

TEST_F(ModelessTest, ProgressBar) {
    auto* bar = new PWProgressBar(dialog, IDC_PROGRESS, 0, 100, 40);
    EXPECT_EQ(bar->lGetPos(), 40);
    // The limits pass through 16 bits each: 0x10005 keeps 5 and 0x10032 keeps 50. PBM_GETRANGE
    // returns the low limit for TRUE and the high one for FALSE.
    bar->SetRange(0x10000 + 5, 0x10000 + 50);
    EXPECT_EQ(::SendMessageW(item(IDC_PROGRESS), PBM_GETRANGE, TRUE, 0), 5);
    EXPECT_EQ(::SendMessageW(item(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0), 50);
}

// For an id that is not in the menu the platform returns all bits set, so a flag check expecting
// true would pass on an absent item as well.
UINT menuState(HMENU menu, UINT id) {
    return ::GetMenuState(menu, id, MF_BYCOMMAND);
}

// Reads by position, not by id. The buffer starts zeroed, so a position without an item gives an
// empty string.
std::wstring menuText(HMENU menu, UINT position) {
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

// Follows a menu bar from loading to deletion: it is placed on the window, its items change state,
// the reload swaps in the other module's menu, and the delete leaves the window without one.
TEST_F(MainWindowTest, MenuBarEnablingCheckingReloadAndDestroy) {
    auto* menu = new PWMenu(self(), main, IDM_MAIN);
    HMENU handle = reinterpret_cast<HMENU>(menu->hGetWnd());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(::GetMenu(main->hGetWnd()), handle);
    EXPECT_EQ(menu->iGetHeigh(), ::GetSystemMetrics(SM_CYMENUSIZE));
    menu->EnableItem(IDM_OPEN, static_cast<DWORD>(0));
    EXPECT_TRUE(menuState(handle, IDM_OPEN) & MF_GRAYED);
    menu->EnableItems(true, IDM_OPEN, 0);
    EXPECT_FALSE(menuState(handle, IDM_OPEN) & MF_GRAYED);
    menu->CheckItem(IDM_TOGGLE, true);
    EXPECT_TRUE(menuState(handle, IDM_TOGGLE) & MF_CHECKED);
    menu->CheckItem(IDM_TOGGLE, false);
    EXPECT_FALSE(menuState(handle, IDM_TOGGLE) & MF_CHECKED);
    EXPECT_EQ(main->reload(other()), 0u);
    // Read from the window and not from the old handle, because the reload puts a newly loaded
    // menu in its place.
    EXPECT_EQ(menuText(::GetMenu(main->hGetWnd()), 0), L"&Other");
    delete menu;
    EXPECT_EQ(main->count(), 0u);
    EXPECT_EQ(::GetMenu(main->hGetWnd()), nullptr);
}

// A menu object attaches itself to its parent even when its resource cannot be loaded, so it is
// listed with a null handle.
TEST_F(MainWindowTest, MenuThatDoesNotLoadIsStillAChild) {
    auto* menu = new PWMenu(self(), main, 4711);
    EXPECT_EQ(menu->hGetWnd(), nullptr);
    EXPECT_EQ(main->dwChildIsActual(menu), 1u);
    EXPECT_EQ(main->reload(self()), 0u); // the menu's own reload fails: the object is destroyed
    EXPECT_EQ(main->count(), 0u);
}

// The menus the library destroys, by handle, while a test watches: the library's import of the platform's
// DestroyMenu is pointed here.
std::vector<HMENU> g_menusDestroyed;

// Notes the handle and passes the call on, so the menu is really destroyed. Its own call does not
// come back here, since only the library's import is redirected.
BOOL WINAPI countedDestroyMenu(HMENU menu) {
    g_menusDestroyed.push_back(menu);
    return ::DestroyMenu(menu);
}

// The menu object is deleted by a handler that runs while its own reload is still working on it.
// The reload and the destructor both have reason to destroy the old menu handle, and only one of
// them may.
TEST(Menus, AMenuDeletedWhileItsReloadTakesItOffIsDestroyedOnce) {
    // The first message once the menu is off the window comes from the reload's taking it off.
    class Main : public TestMain {
    public:
        DWORD dwMessageHandler(HWND window, UINT, WPARAM, LPARAM) override {
            // The member is nulled before the delete runs, so messages the delete itself causes
            // find nothing left to delete.
            if (menu && ::GetMenu(window) == nullptr)
                delete std::exchange(menu, nullptr);
            return 0;
        }
        PWMenu* menu = nullptr;
    } main;
    ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
    auto* menu = new PWMenu(self(), &main, IDM_MAIN);
    const auto handle = reinterpret_cast<HMENU>(menu->hGetWnd());
    ASSERT_NE(handle, nullptr);
    g_menusDestroyed.clear();
    {
        // Lives only for this block, so the count covers the reload and nothing later. The next
        // check makes sure the redirect took hold; without it the list would stay empty.
        ImportRedirect watch("user32.dll", "DestroyMenu", reinterpret_cast<ULONG_PTR>(&countedDestroyMenu));
        ASSERT_TRUE(watch.active());
        // Handed over only now: while the window is created it has no menu yet, and the handler
        // takes "no menu on the window" as its signal.
        main.menu = menu;
        EXPECT_EQ(main.reload(self()), 0u);
    }
    EXPECT_EQ(main.menu, nullptr);
    EXPECT_EQ(main.count(), 0u);
    // A second destroy would act on whatever menu the handle names by then.
    EXPECT_EQ(std::count(g_menusDestroyed.begin(), g_menusDestroyed.end(), handle), 1);
    ::DestroyWindow(main.hGetWnd());
    pump();
}

TEST_F(MainWindowTest, PopupMenuRowsEnablingCheckingAndReload) {
    // A row whose string id is 0 ends the table even though its other fields are set, so this menu
    // has no items.
    tagPopUpMenuTable empty[] = {{MF_STRING, 1, 0}};
    auto* none = new PWPopupMenu(self(), main, empty);
    EXPECT_EQ(::GetMenuItemCount(reinterpret_cast<HMENU>(none->hGetWnd())), 0);
    // The row whose string does not exist is left out, while the rows after it are still read:
    // three rows give two items.
    tagPopUpMenuTable rows[] = {{MF_STRING, 801, IDS_POPUP_ONE},
                                {MF_STRING, 802, IDS_POPUP_MISSING},
                                {MF_STRING | MF_CHECKED, 803, IDS_POPUP_THREE},
                                {0, 0, 0}};
    auto* popup = new PWPopupMenu(self(), main, rows);
    HMENU handle = reinterpret_cast<HMENU>(popup->hGetWnd());
    ASSERT_EQ(::GetMenuItemCount(handle), 2);
    EXPECT_EQ(menuText(handle, 0), L"Popup one");
    EXPECT_EQ(menuText(handle, 1), L"Popup three");
    EXPECT_TRUE(menuState(handle, 803) & MF_CHECKED);
    popup->CheckItem(803, false);
    EXPECT_FALSE(menuState(handle, 803) & MF_CHECKED);
    popup->EnableItem(801, false);
    EXPECT_TRUE(menuState(handle, 801) & MF_GRAYED);
    EXPECT_EQ(main->reload(other()), 0u);
    // Fetched again because the reload builds a new menu; the handle from before is no longer the
    // object's.
    handle = reinterpret_cast<HMENU>(popup->hGetWnd());
    ASSERT_EQ(::GetMenuItemCount(handle), 2);
    EXPECT_EQ(menuText(handle, 0), L"Other one");
    EXPECT_EQ(menuText(handle, 1), L"Other three");
    // The graying set before the reload is not carried over: the new menu takes its states from
    // the table's flags.
    EXPECT_FALSE(menuState(handle, 801) & MF_GRAYED);
}

void CALLBACK endMenu(HWND, UINT, UINT_PTR, DWORD) {
    ::EndMenu();
}

// Track runs the menu's own loop and does not return until the menu closes, so the keys have to be
// queued beforehand. Down selects the first item and Enter chooses it, which gives command 801.
TEST_F(MainWindowTest, PopupMenuChoiceReachesTheParentAsACommand) {
    tagPopUpMenuTable rows[] = {
        {MF_STRING, 801, IDS_POPUP_ONE}, {MF_STRING, 803, IDS_POPUP_THREE}, {0, 0, 0}};
    auto* popup = new PWPopupMenu(self(), main, rows);
    ::SetCursorPos(120, 120);
    // The user's keys, waiting for the menu's loop: down to the first item, then enter.
    ::PostMessageW(main->hGetWnd(), WM_KEYDOWN, VK_DOWN, 1);
    ::PostMessageW(main->hGetWnd(), WM_KEYDOWN, VK_RETURN, 1);
    UINT_PTR safety = ::SetTimer(nullptr, 0, 5000, endMenu); // never leaves the menu open for good
    popup->Track();
    ::KillTimer(nullptr, safety);
    // The choice arrives as a queued command, so the main window sees it only once the queue is
    // worked off.
    pump();
    EXPECT_EQ(main->commands, std::vector<UINT>{801});
}

// Asks the tool bar's tooltip control for the text of one button. A tool is found by the pair of
// owning window and id, here the bar and the command id; without a match the zeroed buffer gives
// an empty string.
std::wstring tipText(HWND toolbar, UINT id) {
    HWND tips = reinterpret_cast<HWND>(::SendMessageW(toolbar, TB_GETTOOLTIPS, 0, 0));
    wchar_t text[80] = {};
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = toolbar;
    info.uId = id;
    info.lpszText = text;
    ::SendMessageW(tips, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&info));
    return text;
}

TEST_F(MainWindowTest, ToolBarButtonsTipsAndSize) {
    // A separator whose first field, its width, is nonzero is a real one; a separator with 0 there
    // ends the table. So button, separator and button are added, and the row with 703 after the
    // end is never reached.
    TBBUTTON buttons[] = {{0, IDC_TB_ONE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
                          {8, 0, 0, BTNS_SEP, {}, 0, 0},
                          {1, IDC_TB_TWO, TBSTATE_ENABLED, BTNS_CHECK, {}, 0, 0},
                          {0, 0, 0, BTNS_SEP, {}, 0, 0},
                          {2, 703, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0}};
    auto* bar = new PWToolBar(self(), main, IDC_TOOLBAR, IDB_TOOLBAR, buttons, TBSTYLE_TOOLTIPS);
    ASSERT_NE(bar->hGetWnd(), nullptr);
    EXPECT_EQ(main->dwChildIsActual(bar), 1u);
    EXPECT_EQ(::SendMessageW(bar->hGetWnd(), TB_BUTTONCOUNT, 0, 0), 3);
    bar->CheckButton(IDC_TB_TWO, true);
    EXPECT_TRUE(::SendMessageW(bar->hGetWnd(), TB_ISBUTTONCHECKED, IDC_TB_TWO, 0));
    bar->EnableButtons(false, IDC_TB_ONE, IDC_TB_TWO, 0);
    EXPECT_FALSE(::SendMessageW(bar->hGetWnd(), TB_ISBUTTONENABLED, IDC_TB_ONE, 0));
    EXPECT_FALSE(::SendMessageW(bar->hGetWnd(), TB_ISBUTTONENABLED, IDC_TB_TWO, 0));

    EXPECT_NE(tipText(bar->hGetWnd(), IDC_TB_ONE), L"Tip one");
    // The table ends with a row of zeros. The tips are kept by string id, so the reload below can
    // fetch the other module's text.
    tagToolBarTipsTable tips[] = {{IDC_TB_ONE, IDS_TIP_ONE}, {0, 0}};
    bar->SetToolTipsTable(tips);
    EXPECT_EQ(tipText(bar->hGetWnd(), IDC_TB_ONE), L"Tip one");
    EXPECT_EQ(main->reload(other()), 0u);
    EXPECT_EQ(tipText(bar->hGetWnd(), IDC_TB_ONE), L"Other tip");

    ::MoveWindow(main->hGetWnd(), 0, 0, 500, 300, TRUE);
    ::MoveWindow(main->hGetWnd(), 0, 0, 640, 300, TRUE);
    RECT client = {}, rect = {};
    ::GetClientRect(main->hGetWnd(), &client);
    ::GetWindowRect(bar->hGetWnd(), &rect);
    // After the window was widened the bar spans the whole client area, though the test never
    // moved the bar itself.
    EXPECT_EQ(rect.right - rect.left, client.right);

    // A table that starts with its end row still gives a working bar, just one without buttons.
    TBBUTTON nothing[] = {{0, 0, 0, BTNS_SEP, {}, 0, 0}};
    auto* empty = new PWToolBar(self(), main, IDC_TOOLBAR + 1, IDB_TOOLBAR, nothing, 0);
    EXPECT_EQ(::SendMessageW(empty->hGetWnd(), TB_BUTTONCOUNT, 0, 0), 0);
}

TEST_F(MainWindowTest, StatusBarPartsAndPlace) {
    auto* bar = new PWStatusBar(self(), main, IDC_STATUS, 0);
    ASSERT_NE(bar->hGetWnd(), nullptr);
    // The numbers are right edges from the left side, not widths; -1 lets the last part run to the
    // bar's end.
    int edges[] = {100, 200, -1};
    bar->SetParts(edges, 3);
    bar->SetPartText(2, const_cast<wchar_t*>(L"third"));
    EXPECT_EQ(::SendMessageW(bar->hGetWnd(), SB_GETPARTS, 0, 0), 3);
    wchar_t text[32] = {};
    ::SendMessageW(bar->hGetWnd(), SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"third");
    ::MoveWindow(main->hGetWnd(), 10, 10, 400, 300, TRUE);
    RECT client = {}, rect = {};
    ::GetClientRect(main->hGetWnd(), &client);
    ::GetWindowRect(bar->hGetWnd(), &rect);
    // The bar's lower right corner is turned from screen to client coordinates, where it must meet
    // the corner of the client area after the resize.
    POINT corner = {rect.right, rect.bottom};
    ::ScreenToClient(main->hGetWnd(), &corner);
    EXPECT_EQ(corner.x, client.right);
    EXPECT_EQ(corner.y, client.bottom);
    EXPECT_EQ(bar->iGetWidth(), client.right);
}

// Objects deleted while their windows live on (as after a loop ended by a direct quit message), or before
// their children: the windows' later messages and the children's own ends reach no freed object.

constexpr UINT WM_DELETE_DIALOG = WM_APP + 6;

// What a program's loop still brings a window whose object is gone; then the window ends.
void messageAfterDelete(HWND window, bool dialog) {
    // The object being gone is the whole point, so its window must still exist; otherwise the
    // messages below would go nowhere. A failed assertion leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(::IsWindow(window));
    ::SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 240));
    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(window);
    if (dialog)
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDOK)));
}

// Destroying the window sends it a further row of messages, so the end of a window without its
// object is covered as well.
void messageAfterDeleteAndDestroy(HWND window, bool dialog) {
    messageAfterDelete(window, dialog);
    ::DestroyWindow(window);
    pump();
    EXPECT_FALSE(::IsWindow(window));
}

// A main window that deletes a modal dialog from inside the dialog's loop.
class DialogDeleter : public TestMain {
public:
    // Deletes the dialog on a message that the dialog's own loop dispatches, so the library's
    // dwCreate is still on the stack when its object goes.
    DWORD dwMessageHandler(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_DELETE_DIALOG && dialog) {
            // Taken first, as the handle cannot be asked of the object after the delete.
            HWND window = dialog->hGetWnd();
            delete std::exchange(dialog, nullptr);
            messageAfterDelete(window, true); // the dialog's loop ends the window
        }
        return 0;
    }
    PWDialog* dialog = nullptr;
};

// A main window that deletes itself when its window ends, the usual Win32 way.
class SelfDeleting : public Kept<TestMain> {
public:
    // Returns a constant after the delete and touches no member. The library calls that led here
    // are still running, so they must not touch the object either.
    DWORD dwMessageHandler(HWND, UINT message, WPARAM, LPARAM) override {
        if (message == WM_NCDESTROY)
            delete this;
        return 0;
    }
};

// Each case deletes objects in a different order against their windows and then lets the windows
// go on receiving messages. The kept memory is checked after each case for writes made after the
// delete.
TEST(DeletedObjects, LaterMessagesOfTheirWindowsReachNoFreedObject) {
    ASSERT_NE(other(), nullptr);
    struct Case {
        const char* name;
        // Each case is a function of its own, so a failed assertion inside one ends only that case
        // and the loop goes on.
        void (*run)();
    } cases[] = {
        {"main window with a status bar",
         [] {
             auto* main = new Kept<TestMain>();
             ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             new PWStatusBar(self(), main, IDC_STATUS, 0); // the main window leaves its children be
             HWND window = main->hGetWnd();
             delete main;
             messageAfterDeleteAndDestroy(window, false);
         }},
        {"main window with a menu, tool bar, list, tree and splitter",
         [] {
             auto* main = new Kept<TestMain>();
             ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             TBBUTTON buttons[] = {{0, IDC_TB_ONE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
                                   {0, 0, 0, BTNS_SEP, {}, 0, 0}};
             new PWMenu(self(), main, IDM_MAIN);
             new PWToolBar(self(), main, IDC_TOOLBAR, IDB_TOOLBAR, buttons, 0);
             new PWListView(self(), main, 4711, 0, 0, 0, 40, 0, 0);
             new PWTreeView(self(), main, 4712, 0, 0, 0, 40, 0, 0);
             new PWSplitter(self(), main, 0, 0, 100, 0, 4, 0, WM_APP + 5, 10, 0);
             HWND window = main->hGetWnd();
             delete main;
             messageAfterDeleteAndDestroy(window, false);
         }},
        {"children deleted after their main window",
         [] {
             auto* main = new Kept<TestMain>();
             ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             TBBUTTON buttons[] = {{0, IDC_TB_ONE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
                                   {0, 0, 0, BTNS_SEP, {}, 0, 0}};
             tagPopUpMenuTable rows[] = {{MF_STRING, IDM_OPEN, IDS_POPUP_ONE}, {0, 0, 0}};
             // One child of each of these kinds is made, and all of them outlive their parent:
             // each destructor must cope with a main window object that no longer exists while its
             // window still does.
             PWObject* children[] = {new PWMenu(self(), main, IDM_MAIN),
                                     new PWPopupMenu(self(), main, rows),
                                     new PWAccel(self(), main, IDA_MAIN),
                                     new PWToolBar(self(), main, IDC_TOOLBAR, IDB_TOOLBAR, buttons, 0),
                                     new PWStatusBar(self(), main, IDC_STATUS, 0),
                                     new PWListView(self(), main, 4711, 0, 0, 0, 40, 0, 0),
                                     new PWTreeView(self(), main, 4712, 0, 0, 0, 40, 0, 0),
                                     new PWSplitter(self(), main, 0, 0, 100, 0, 4, 0, WM_APP + 5, 10, 0)};
             HWND window = main->hGetWnd();
             // Read before the deletes, so that the check below can ask about the handle after its
             // owner has gone.
             HMENU menu = ::GetMenu(window);
             ASSERT_NE(menu, nullptr);
             delete main;
             for (PWObject* child : children)
                 delete child;
             // The menu bar left the window before it was destroyed.
             EXPECT_EQ(::GetMenu(window), nullptr);
             EXPECT_FALSE(::IsMenu(menu));
             messageAfterDeleteAndDestroy(window, false);
         }},
        {"modeless dialog closed after its main window was deleted",
         [] {
             auto* main = new Kept<TestMain>();
             ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             auto* dialog = new TestDialog(main, PWT_DIALOG_MODELESS, IDD_LISTS);
             ASSERT_EQ(dialog->dwCreate(), 0u);
             new PWSetupListView(self(), dialog, IDC_SETUP, IDS_SETUP_TITLE);
             HWND window = main->hGetWnd();
             delete main;
             // The OK command makes the dialog close itself, although the parent object it was
             // made with is gone.
             messageAfterDelete(dialog->hGetWnd(), true);
             EXPECT_EQ(dialog->hGetWnd(), nullptr); // its OK button closed it
             delete dialog;
             messageAfterDeleteAndDestroy(window, false);
         }},
        {"main window that deletes itself as its window ends",
         [] {
             auto* main = new SelfDeleting();
             ASSERT_EQ(main->dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             new PWStatusBar(self(), main, IDC_STATUS, 0);
             HWND window = main->hGetWnd();
             EXPECT_EQ(main->dwClose(), 0u); // the accepted close ends the window, and with it the object
             EXPECT_FALSE(::IsWindow(window));
         }},
        {"list, tree and splitter deleted from a main window",
         [] {
             TestMain main;
             ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             // Each control is attached and deleted at once, while the main window lives. Later
             // messages such as WM_SIZE must then find no trace of them, and the child count must
             // be back to 0.
             delete new PWListView(self(), &main, 4711, 0, 0, 0, 0, 0, 0);
             delete new PWTreeView(self(), &main, 4712, 0, 0, 0, 0, 0, 0);
             delete new PWSplitter(self(), &main, 0, 0, 100, 0, 4, 0, WM_APP + 5, 10, 0);
             EXPECT_EQ(main.count(), 0u);
             messageAfterDeleteAndDestroy(main.hGetWnd(), false);
         }},
        {"setup list and list deleted from a modeless dialog",
         [] {
             TestDialog dialog(nullptr, PWT_DIALOG_MODELESS, IDD_LISTS);
             ASSERT_EQ(dialog.dwCreate(), 0u);
             delete new PWSetupListView(self(), &dialog, IDC_SETUP, IDS_SETUP_TITLE);
             delete new PWListView(self(), &dialog, IDC_LIST, 0, 0, 0, 0, 0, 0);
             messageAfterDelete(dialog.hGetWnd(), true);
             EXPECT_EQ(dialog.hGetWnd(), nullptr); // its OK button closed it
         }},
        {"modal dialog with a setup list, deleted inside its loop",
         [] {
             DialogDeleter main;
             ASSERT_EQ(main.dwCreate(IDS_MAIN_CAPTION, 0, 0), 0u);
             auto* dialog = new TestDialog(&main, PWT_DIALOG_MODAL, IDD_LISTS);
             HWND window = nullptr;
             // The window is noted here because neither it nor the object can be asked once
             // dwCreate has returned. The delete message is posted, so it is handled by the
             // dialog's loop and not during its creation.
             dialog->onCreate = [&main, &window](TestDialog& d) {
                 new PWSetupListView(self(), &d, IDC_SETUP, IDS_SETUP_TITLE);
                 window = d.hGetWnd();
                 ::PostMessageW(main.hGetWnd(), WM_DELETE_DIALOG, 0, 0);
             };
             main.dialog = dialog;
             dialog->dwCreate(); // returns once the loop has ended, the object long gone
             EXPECT_EQ(main.dialog, nullptr);
             EXPECT_FALSE(::IsWindow(window));
             EXPECT_EQ(main.count(), 0u);
             ::DestroyWindow(main.hGetWnd());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        pump();
        // Checked once the case has finished and its queue is empty, so that a late message
        // writing to a deleted object is caught too, under the name of the case that caused it.
        EXPECT_TRUE(releaseKept()) << "a deleted object was written";
    }
}

// PWThread

struct Counter {
    // Atomic because the worker thread counts while the test thread reads.
    std::atomic<int> calls{0};
    // The call at which the routine asks the worker to end; 0 means it never does.
    int endAt = 0;
    // A manual-reset event: once set it stays set, so a test that starts waiting late still sees
    // it.
    HANDLE reached = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int signalAt = 0;
    // The worker uses this object, so a test must stop its thread before the counter goes out of
    // scope; the counter is declared after the thread and is destroyed first.
    ~Counter() { ::CloseHandle(reached); }
};

// A nonzero return ends the worker: with endAt 3 the calls return 0, 0 and 1. The count starts at
// 1, so a signalAt of 0 never matches.
DWORD count(void* p) {
    auto* c = static_cast<Counter*>(p);
    int n = ++c->calls;
    if (n == c->signalAt)
        ::SetEvent(c->reached);
    return c->endAt != 0 && n >= c->endAt ? 1 : 0;
}

struct Blocker {
    HANDLE entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Nobody sets this event, so the routine stays inside its wait and cannot answer a stop
    // request.
    HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Blocker() {
        ::CloseHandle(entered);
        ::CloseHandle(never);
    }
};

// Reports that it has been entered and then blocks. The wait has a limit of ten seconds, so a
// worker that was not terminated would still end by itself.
DWORD block(void* p) {
    auto* b = static_cast<Blocker*>(p);
    ::SetEvent(b->entered);
    ::WaitForSingleObject(b->never, 10000);
    return 0;
}

// Stop closes the thread object's own handle and nulls it. A copy made beforehand stays valid, so
// the exit code can still be read afterwards.
HANDLE duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    return copy;
}

// Uses up the handle: it is closed here, so each copy can be asked once. The code starts at 99,
// which is neither of the values the tests expect, 0 for a worker that ended by itself and 1 for
// one that was terminated.
DWORD exitCode(HANDLE thread) {
    ::WaitForSingleObject(thread, 60000);
    DWORD code = 99;
    ::GetExitCodeThread(thread, &code);
    ::CloseHandle(thread);
    return code;
}

// Both the routine and its parameter are needed; with either one null the start is refused with 87
// and no thread is made.
TEST(Thread, StartNeedsRoutineAndParameter) {
    PWThread thread;
    Counter c;
    EXPECT_EQ(thread.dwStart(), 87u);
    thread.lpRoutine = count;
    EXPECT_EQ(thread.dwStart(), 87u);
    thread.lpRoutine = nullptr;
    thread.lpParam = &c;
    EXPECT_EQ(thread.dwStart(), 87u);
    EXPECT_EQ(thread.hThread, nullptr);
}

TEST(Thread, PeriodicRoutineRunsUntilStop) {
    PWThread thread;
    Counter c;
    c.signalAt = 2;
    thread.dwPeriod = 100;
    thread.lpRoutine = count;
    thread.lpParam = &c;
    ASSERT_EQ(thread.dwStart(), 0u);
    // Waiting for the second call shows that the routine is repeated. The long limit is only for
    // slow machines.
    ASSERT_EQ(::WaitForSingleObject(c.reached, 60000), WAIT_OBJECT_0);
    HANDLE worker = duplicate(thread.hThread);
    thread.Stop();
    // Read after Stop and compared again once the worker has surely ended: no call may happen
    // after Stop has returned.
    int calls = c.calls;
    EXPECT_EQ(thread.hThread, nullptr);
    EXPECT_EQ(exitCode(worker), 0u); // ended by itself, not terminated
    EXPECT_EQ(c.calls, calls);
}

TEST(Thread, StopEndsThePeriodWait) {
    PWThread thread;
    Counter c;
    thread.dwPeriod = 60000; // far beyond the stop's wait: only the wake event can end the worker in time
    thread.lpRoutine = count;
    thread.lpParam = &c;
    ASSERT_EQ(thread.dwStart(), 0u);
    HANDLE worker = duplicate(thread.hThread);
    thread.Stop();
    EXPECT_EQ(exitCode(worker), 0u);
    // The worker waits out its period before the first call, so a stop during that wait means the
    // routine never ran.
    EXPECT_EQ(c.calls, 0);
}

// The routine's third call returns 1, and the worker ends without being told to. The handle stays
// in the object until Stop, which then has only to close things.
TEST(Thread, RoutineEndsTheWorkerAndStopClosesWithoutWaiting) {
    PWThread thread;
    Counter c;
    c.endAt = 3;
    thread.lpRoutine = count;
    thread.lpParam = &c;
    ASSERT_EQ(thread.dwStart(), 0u);
    ASSERT_EQ(::WaitForSingleObject(thread.hDoneEvent, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(c.calls, 3);
    EXPECT_NE(thread.hThread, nullptr);
    HANDLE worker = duplicate(thread.hThread);
    thread.Stop();
    EXPECT_EQ(thread.hThread, nullptr);
    EXPECT_EQ(exitCode(worker), 0u);
}

// Starting again first ends the running worker, so the first copy reports a normal end while the
// second worker is still at work.
TEST(Thread, StartTwiceLeavesOneWorker) {
    PWThread thread;
    Counter c;
    thread.dwPeriod = 50;
    thread.lpRoutine = count;
    thread.lpParam = &c;
    ASSERT_EQ(thread.dwStart(), 0u);
    HANDLE first = duplicate(thread.hThread);
    ASSERT_EQ(thread.dwStart(), 0u);
    EXPECT_EQ(exitCode(first), 0u);
    HANDLE second = duplicate(thread.hThread);
    // A wait of 0 only looks: a timeout means the thread is still running.
    EXPECT_EQ(::WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    thread.Stop();
    EXPECT_EQ(exitCode(second), 0u);
}

// The routine never returns to the worker's loop, so asking is not enough and Stop has to
// terminate the thread; exit code 1 tells that from an orderly end.
TEST(Thread, BlockedRoutineIsTerminated) {
    PWThread thread;
    Blocker b;
    thread.lpRoutine = block;
    thread.lpParam = &b;
    ASSERT_EQ(thread.dwStart(), 0u);
    // Stopping before the routine was entered would only test an orderly end, so the test waits
    // for the routine to report first.
    ASSERT_EQ(::WaitForSingleObject(b.entered, 60000), WAIT_OBJECT_0);
    HANDLE worker = duplicate(thread.hThread);
    thread.Stop();
    EXPECT_EQ(thread.hThread, nullptr);
    EXPECT_EQ(exitCode(worker), 1u);
}

// PWMutex

class Mutex : public PWMutex {
public:
    using PWMutex::PWMutex;
    HANDLE handle() const { return hMutex; }
    const wchar_t* name() const { return szName; }
};

// Named mutexes are seen by other processes too, so the process id keeps two test runs at the same
// time from meeting in one name.
std::wstring uniqueName(const wchar_t* base) {
    return base + std::to_wstring(::GetCurrentProcessId());
}

// Walks through the life of a named mutex with three objects on one name. Releasing before there
// is a mutex gives 1, and closing then still succeeds.
TEST(Mutex, CreateOpenReleaseAndClose) {
    std::wstring name = uniqueName(L"qmw-test-mutex-");
    Mutex first(name.data()), second(name.data()), opened(name.data());
    EXPECT_EQ(first.dwRelease(), 1u);
    EXPECT_EQ(first.dwClose(), 0u);
    EXPECT_EQ(first.dwCreate(TRUE), 0u);
    EXPECT_NE(first.handle(), nullptr);
    // The name exists already, so 183 is returned, yet the object does hold a usable handle to the
    // same mutex. A caller must not take this answer as "nothing was made".
    EXPECT_EQ(second.dwCreate(FALSE), 183u);
    EXPECT_NE(second.handle(), nullptr);
    EXPECT_EQ(opened.dwOpen(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE), 0u);
    EXPECT_EQ(first.dwRelease(), 0u);
    // The first object owned the mutex once, from its creation with TRUE; the release before used
    // that up, so a second one is refused.
    EXPECT_EQ(first.dwRelease(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(second.dwClose(), 0u);
    EXPECT_EQ(second.handle(), nullptr);

    std::wstring absent = uniqueName(L"qmw-test-absent-");
    Mutex none(absent.data());
    EXPECT_EQ(none.dwOpen(SYNCHRONIZE, FALSE), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none.handle(), nullptr);
}

TEST(Mutex, EmptyNameIsThePlatformsToJudge) {
    // The platform makes an unnamed mutex of an empty name, one that no other object can open.
    wchar_t empty[] = L"";
    Mutex first(empty), second(empty), none(nullptr);
    EXPECT_EQ(first.dwCreate(TRUE), 0u);
    EXPECT_NE(first.handle(), nullptr);
    EXPECT_EQ(second.dwCreate(FALSE), 0u);
    EXPECT_NE(second.handle(), nullptr);
    EXPECT_NE(second.handle(), first.handle());
    EXPECT_EQ(none.dwCreate(FALSE), 0u);
    EXPECT_NE(none.handle(), nullptr);
    EXPECT_EQ(first.dwRelease(), 0u);
    EXPECT_EQ(first.dwClose(), 0u);
    EXPECT_EQ(first.handle(), nullptr);

    // Opening by an empty name gives what the platform says about it.
    ::SetLastError(0);
    HANDLE direct = ::OpenMutexW(SYNCHRONIZE, FALSE, L"");
    // Read straight after the call, before another call can change it. The library's answer is
    // compared with this and not with a fixed number.
    const DWORD platform = ::GetLastError();
    ASSERT_EQ(direct, nullptr);
    ASSERT_NE(platform, 0u);
    Mutex opened(empty);
    EXPECT_EQ(opened.dwOpen(SYNCHRONIZE, FALSE), platform);
    EXPECT_EQ(opened.handle(), nullptr);
}

TEST(Mutex, NameThatDoesNotFitIsRefused) {
    std::wstring longName(300, L'x');
    Mutex m(longName.data());
    // A name of 300 characters is not cut short but dropped, since a shortened name could meet
    // some other mutex. The object must still remember the refusal: create and open answer 87,
    // whereas an object given an empty name goes on to the platform.
    EXPECT_STREQ(m.name(), L"");
    EXPECT_EQ(m.dwCreate(FALSE), 87u);
    EXPECT_EQ(m.handle(), nullptr);
    EXPECT_EQ(m.dwOpen(SYNCHRONIZE, FALSE), 87u);
    EXPECT_EQ(m.handle(), nullptr);
    // The longest name that fits is taken whole.
    std::wstring longest(255, L'y');
    Mutex fits(longest.data());
    EXPECT_EQ(std::wstring(fits.name()), longest);
}

// CleanLine and the version

TEST(CleanLine, BothForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"\t  abc \r\n", "abc"}, {"\nabc", "\nabc"}, {"   ", ""},  {"", ""},
                 {" a b ", "a b"},        {"x", "x"},         {"\r\n", ""}, {" \t\rz", "\rz"}};
    for (const Case& c : cases) {
        char narrow[32];
        // CleanLine works in place, and a string literal must not be written to, so each case gets
        // a copy.
        std::strcpy(narrow, c.in);
        CleanLine(narrow);
        EXPECT_STREQ(narrow, c.out) << '"' << c.in << '"';
        wchar_t wide[32] = {};
        // The same text is widened character by character, so both forms are held to one expected
        // result.
        for (size_t i = 0; c.in[i]; ++i)
            wide[i] = static_cast<wchar_t>(c.in[i]);
        CleanLine(wide);
        std::wstring expected(c.out, c.out + std::strlen(c.out));
        EXPECT_EQ(std::wstring(wide), expected) << '"' << c.in << '"';
    }
}

TEST(Library, Version) {
    EXPECT_EQ(dwGetQmWVersion(), 0x7431u);
}

} // namespace
