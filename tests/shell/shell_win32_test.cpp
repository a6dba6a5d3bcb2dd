// The toolkit on a real message loop: the test thread is the UI thread.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assistant/images/images.h"
#include "platform/shell/application.h"
#include "platform/shell/menu.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/png_icon.h"
#include "platform/shell/win32/tray_impl.h"
#include "platform/shell/win32/window_impl.h"
#include "platform/shell/window.h"
#include "shell/notification_area.h"

namespace qorvel::shell {
namespace {

using namespace std::chrono_literals;
using testing::notificationAreaHas;

constexpr UINT pointerMessage = WM_APP + 2;  // what the notification area sends the tray's window

// Reads the messages of this thread until `done` holds, for at most five seconds.
bool pumpUntil(const std::function<bool()>& done) {
    // The limit is looked at between rounds only; a handler that blocks inside DispatchMessageW is
    // not cut short.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG message;
        // The null window takes messages for every window of this thread, so the tray's window and
        // the toolkit's window are both served. The queue is emptied before the condition is
        // tested again.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gives each test an application, a tray icon showing the logo and a hidden window, all made on
// the test thread. Posted messages therefore have no effect until the test reads them, through
// pumpUntil() or runWithWatchdog(). The fixture owns app; tray and window are plain pointers it
// never deletes.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = Application::create({.name = "shell-test", .description = "shell-test"});
        ASSERT_TRUE(created) << created.error().text();
        app = std::move(*created);
        auto madeTray = app->newTrayIcon();
        ASSERT_TRUE(madeTray) << madeTray.error().text();
        tray = *madeTray;
        ASSERT_TRUE(tray->setIcon(images::logo));
        auto madeWindow =
            app->newWindow({.title = "shell-test", .width = 200, .height = 100, .hidden = true});
        ASSERT_TRUE(madeWindow) << madeWindow.error().text();
        window = *madeWindow;
    }

    // Runs the event loop; quits after ten seconds whatever happens, so that no test can hang.
    Status runWithWatchdog() {
        // The promise wakes the watchdog as soon as the loop has ended, so a normal run doesn't
        // last the full ten seconds.
        std::promise<void> ended;
        std::thread watchdog([this, finished = ended.get_future()] {
            if (finished.wait_for(10s) == std::future_status::timeout) {
                ADD_FAILURE() << "the event loop ran into the watchdog";
                app->quit();
            }
        });
        Status ran = app->run();
        // This must come before the join: otherwise the watchdog would sleep out its time and
        // report a failure for a loop that had ended properly.
        ended.set_value();
        watchdog.join();
        return ran;
    }

    // Tests that look at a window after its destruction copy the handle first, while the toolkit
    // object still has it.
    HWND trayWindow() { return tray->impl().window.get(); }
    HWND windowHandle() { return window->impl().handle(); }
    // Imitates the notification area: the icon's ID 1 goes in wParam and the mouse message in
    // lParam. Posting returns at once, so the caller has to run the messages before it checks
    // anything.
    void click(UINT button) { PostMessageW(trayWindow(), pointerMessage, 1, button); }

    std::unique_ptr<Application> app;
    TrayIcon* tray = nullptr;
    Window* window = nullptr;
};

TEST_F(ShellTest, IconIsTheSmallIconSizeAndBadImagesAreRefused) {
    auto icon = iconFromPng(images::updateLogo, smallIconSize());
    ASSERT_TRUE(icon) << icon.error().text();
    ICONINFO info{};
    // GetIconInfo hands out copies of both bitmaps, which the caller must delete. Their size is
    // read into colour first, so they can go before the checks.
    ASSERT_TRUE(GetIconInfo(icon->get(), &info));
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof(colour), &colour);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(colour.bmHeight, GetSystemMetrics(SM_CYSMICON));

    const std::vector<std::uint8_t> notPng{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(tray->setIcon(notPng));
    EXPECT_TRUE(notificationAreaHas(trayWindow())) << "a refused image must leave the icon as it was";
}

TEST_F(ShellTest, CancelledCloseRequestKeepsTheWindowHidden) {
    window->onClosing([this](ClosingEvent& event) {
        window->hide();
        event.cancel();
    });
    window->show();
    PostMessageW(windowHandle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([this] { return !IsWindowVisible(windowHandle()); }));
    // A destroyed window isn't visible either, so the wait above can't tell hiding from
    // destroying; this check does.
    EXPECT_TRUE(IsWindow(windowHandle()));
}

TEST_F(ShellTest, CloseRequestNobodyCancelsDestroysTheWindow) {
    int hooksRun = 0;
    window->onClosing([&hooksRun](ClosingEvent&) { ++hooksRun; });
    // Kept aside because the question afterwards is whether this very window is gone.
    const HWND handle = windowHandle();
    PostMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([handle] { return !IsWindow(handle); }));
    EXPECT_EQ(hooksRun, 1);
}

TEST_F(ShellTest, LeftClickTogglesTheAttachedWindowUnlessReplaced) {
    tray->attachWindow(*window, 2);
    click(WM_LBUTTONUP);
    EXPECT_TRUE(pumpUntil([this] { return IsWindowVisible(windowHandle()) != FALSE; }));
    click(WM_LBUTTONUP);
    EXPECT_TRUE(pumpUntil([this] { return !IsWindowVisible(windowHandle()); }));

    // Once a handler is set, a click must no longer toggle the window. Waiting for the count
    // proves that the click was handled before the visibility is checked.
    int clicks = 0;
    tray->onLeftClick([&clicks] { ++clicks; });
    click(WM_LBUTTONUP);
    EXPECT_TRUE(pumpUntil([&clicks] { return clicks == 1; }));
    EXPECT_FALSE(IsWindowVisible(windowHandle()));
}

TEST_F(ShellTest, RightClickOpensTheMenuWithItsEntriesInOrder) {
    Menu menu;
    menu.add("检查更新", [] {});
    menu.add("退出", [] {});
    tray->setMenu(std::move(menu));

    std::vector<std::wstring> labels;
    // Taken here because inside the lambda the call would return the inspector's own ID.
    const DWORD uiThread = GetCurrentThreadId();
    // An open menu keeps the UI thread in a message loop of its own, so another thread has to
    // find, read and close it.
    std::thread inspector([&] {
        // The open menu is a visible window of the system's menu class on the UI thread.
        HWND popup = nullptr;
        // 500 tries of 10 ms make about five seconds, well within the watchdog's ten.
        for (int attempt = 0; attempt < 500 && popup == nullptr; ++attempt) {
            std::this_thread::sleep_for(10ms);
            // Each call goes on after the window found last, so the loop visits all top-level menu
            // windows, and those that are hidden or belong to other threads are passed over.
            for (HWND menuWindow = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menuWindow != nullptr;
                 menuWindow = FindWindowExW(nullptr, menuWindow, L"#32768", nullptr)) {
                if (IsWindowVisible(menuWindow) &&
                    GetWindowThreadProcessId(menuWindow, nullptr) == uiThread) {
                    popup = menuWindow;
                }
            }
        }
        // If no menu appeared, labels stays empty and the comparison at the end fails; quit() is
        // still reached.
        if (popup != nullptr) {
            auto* items = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
            for (int index = 0; index < GetMenuItemCount(items); ++index) {
                wchar_t text[64] = {};
                GetMenuStringW(items, static_cast<UINT>(index), text, 64, MF_BYPOSITION);
                labels.emplace_back(text);
            }
            // Escape ends the menu's own loop, so that the UI thread gets back to the event loop
            // and can leave it.
            PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        app->quit();
    });
    click(WM_RBUTTONUP);
    EXPECT_TRUE(runWithWatchdog());
    // labels is filled without a lock, so it may be read only after this join.
    inspector.join();
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"检查更新", L"退出"}));
}

// Can be asked from any thread about another one, which lets a helper thread watch the UI thread's
// menu. A failed query counts as no menu.
bool menuOpenOn(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMENUMODE) != 0;
}

// Unlike pumpUntil() this reads no messages. On the UI thread it would hold up any condition that
// needs that thread's own windows to react. The condition is tested before the deadline, so it
// gets at least one try.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Types or clicks at the X server, as the user does. Under Wine, SendInput hands keys straight to the
// foreground thread whatever X window has the keyboard focus, so it can't show whether the user's keys
// reach the menu.
bool userInput(const std::wstring& xdotoolArguments) {
    // CreateProcessW may write into the command line, hence a string of its own rather than a
    // constant. Z: is the drive Wine usually maps to the Unix root.
    std::wstring line = L"Z:\\usr\\bin\\xdotool " + xdotoolArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    // A Unix program started from Wine comes without handles to wait on.
    for (HANDLE handle : {process.hProcess, process.hThread}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    // True says only that the program was started, not that its input has arrived; callers wait
    // for the effect.
    return true;
}

// A shown window of another thread that has the keyboard, as the taskbar or another program has when
// the user right-clicks the icon.
class OtherProgram {
public:
    // Contains the point (400, 350) that the ClickElsewhere case clicks.
    static constexpr RECT area{300, 300, 500, 400};

    OtherProgram() {
        auto made = shown_.get_future();
        thread_ = std::thread([this] {
            // A window belongs to the thread that creates it, and only that thread can read its
            // messages or destroy it, so its whole life is spent in this lambda.
            HWND window = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, area.left, area.top,
                                          area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                                          nullptr, nullptr);
            SetForegroundWindow(window);
            // Set before the promise, so that once the constructor returns the destructor has a
            // valid ID to post to.
            threadId_ = GetCurrentThreadId();
            shown_.set_value(window);
            MSG message;
            // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop
            // on both.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                DispatchMessageW(&message);
            }
            DestroyWindow(window);
        });
        // Waits until the window exists, so window_ is set before anyone can call
        // hasTheKeyboard().
        window_ = made.get();
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() {
        // The thread has had a message queue since it created its window, so the message has
        // somewhere to go, and the join below can finish.
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

    [[nodiscard]] bool hasTheKeyboard() const {
        return waitFor([this] { return GetForegroundWindow() == window_; }, 5s);
    }

private:
    std::promise<HWND> shown_;
    std::thread thread_;
    std::atomic<DWORD> threadId_ = 0;
    HWND window_ = nullptr;
};

struct MenuInput {
    const wchar_t* input;  // xdotool's arguments
    int picked;            // the entry it runs, or -1
};

// Narrows each wide character by itself, which is enough because the arguments are plain ASCII.
void PrintTo(const MenuInput& given, std::ostream* out) {
    *out << std::string(given.input, given.input + std::wcslen(given.input));
}

class TrayMenuInputTest : public ShellTest, public ::testing::WithParamInterface<MenuInput> {};

// The user right-clicks the icon while another program has the keyboard, and then uses only the
// keyboard, or clicks elsewhere: the menu must take the keys and close. Needs a real X server and
// xdotool, so it shows Wine's side; on Windows the rules are those of SetForegroundWindow.
TEST_P(TrayMenuInputTest, MenuTakesTheKeyboardAndClosesWhenDismissed) {
    // -1 stands for no command run, the same value the dismissing cases expect.
    std::atomic<int> picked = -1;
    Menu menu;
    menu.add("检查更新", [&picked] { picked = 0; });
    menu.add("退出", [&picked] { picked = 1; });
    tray->setMenu(std::move(menu));
    // Lives until the end of the test, so its window is still there to receive the click of the
    // ClickElsewhere case.
    OtherProgram other;
    ASSERT_TRUE(other.hasTheKeyboard());

    const DWORD uiThread = GetCurrentThreadId();
    const HWND owner = trayWindow();
    // Plain variables: the user thread writes them and the test reads them only after the join.
    bool opened = false;
    bool typed = false;
    bool closed = false;
    bool hiddenAgain = false;
    // Each step depends on the one before, so the first flag left false names the step that
    // failed.
    std::thread user([&] {
        opened = waitFor([&] { return menuOpenOn(uiThread); }, 5s);
        typed = opened && userInput(GetParam().input);
        closed = typed && waitFor([&] { return !menuOpenOn(uiThread); }, 5s);
        // Where no command is expected, the wait of 300 ms gives an unwanted one time to show
        // itself; otherwise it ends as soon as an entry has run.
        if (closed) {
            hiddenAgain = waitFor([&] { return !IsWindowVisible(owner); }, 5s);
            // The command comes after the menu closes, and runs on a thread of its own.
            waitFor([&] { return picked != -1; }, GetParam().picked == -1 ? 300ms : 5s);
        }
        // Reached on every path, so a failed step doesn't leave the loop to the watchdog.
        app->quit();
    });
    click(WM_RBUTTONUP);
    EXPECT_TRUE(runWithWatchdog());
    user.join();

    // The fatal checks stand after the join: returning from the test with the thread still
    // joinable would end the whole program.
    ASSERT_TRUE(opened) << "the menu did not open";
    ASSERT_TRUE(typed) << "xdotool did not start (scripts/install-deps.sh installs it)";
    EXPECT_TRUE(closed) << "the menu stayed open";
    EXPECT_TRUE(hiddenAgain) << "the menu's owner stayed on screen";
    EXPECT_EQ(picked, GetParam().picked);
}

// A newly opened menu has no entry selected, so one Down reaches entry 0 and two reach entry 1.
INSTANTIATE_TEST_SUITE_P(Keyboard, TrayMenuInputTest,
                         ::testing::Values(MenuInput{L"key Down Return", 0},
                                           MenuInput{L"key Down Down Return", 1},
                                           MenuInput{L"key Escape", -1}));
// The click lands in the other program's window.
INSTANTIATE_TEST_SUITE_P(ClickElsewhere, TrayMenuInputTest,
                         ::testing::Values(MenuInput{L"mousemove 400 350 click 1", -1}));

// Counts arrivals and lets each caller wait, for a bounded time, until all have come.
class Rendezvous {
public:
    explicit Rendezvous(int expected) : expected_(expected) {}
    // Waiting releases the lock, so others can arrive meanwhile. The last caller finds the
    // condition already true and doesn't wait; one left alone gets false after five seconds.
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 5s, [this] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    const int expected_;
};

TEST_F(ShellTest, EachMenuClickRunsOnANewThreadSideBySide) {
    // Were the clicks run one after the other, the first would time out alone and the second would
    // find arrived_ at 2, leaving metOthers at 1 instead of 2.
    Rendezvous bothRunning(2);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> finished = 0;
    std::atomic<int> metOthers = 0;
    Menu menu;
    menu.add("slow", [&] {
        {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        metOthers += bothRunning.arriveAndWait() ? 1 : 0;
        // The increment is atomic, so exactly one of the two threads sees 2 and quits, after both
        // have recorded themselves.
        if (++finished == 2) {
            app->quit();
        }
    });
    tray->setMenu(std::move(menu));

    // Both commands are queued before the loop starts, and go straight to the tray's window
    // without opening the menu.
    PostMessageW(trayWindow(), WM_COMMAND, Menu::commandId(0), 0);
    PostMessageW(trayWindow(), WM_COMMAND, Menu::commandId(0), 0);
    EXPECT_TRUE(runWithWatchdog());

    EXPECT_EQ(metOthers, 2) << "the second click waited for the first";
    EXPECT_EQ(threads.size(), 2U);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(ShellTest, OtherThreadsChangeTheIconOnTheUiThreadAndWait) {
    // Starts as a failure, so success can come only from the call on the other thread.
    Status changed = fail("not run");
    std::string labelSeen;
    std::thread timer([&] {
        changed = tray->setIcon(images::updateLogo);
        tray->setLabel("发现新版需要升级");
        labelSeen = tray->label();
        app->quit();
    });
    // The loop has to run before the join: the other thread's calls wait for the UI thread, which
    // would itself be waiting in the join.
    EXPECT_TRUE(runWithWatchdog());
    timer.join();
    EXPECT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(labelSeen, "发现新版需要升级");
}

// Timers of the UI thread, set from any thread: each runs once, on the UI thread, not before its time and
// in the order they come due; quit drops the ones still pending, and later ones can't be set.
TEST_F(ShellTest, CallAfterRunsOnTheUiThreadWhenItsTimeHasCome) {
    using Clock = std::chrono::steady_clock;
    // Taken before any timer is set, so a measured time can't be shorter than the delay for that
    // reason.
    const auto start = Clock::now();
    // Filled without a lock, which relies on the callbacks running on the UI thread; the check of
    // threads below confirms that.
    std::vector<std::pair<int, Clock::duration>> ran;
    std::set<std::thread::id> threads;
    const auto record = [&](int which) {
        ran.emplace_back(which, Clock::now() - start);
        threads.insert(std::this_thread::get_id());
    };
    bool setFromOtherThread = false;
    std::thread other([&] {
        setFromOtherThread = app->callAfter(150ms, [&] {
            record(2);
            app->quit();
        });
    });
    EXPECT_TRUE(app->callAfter(30ms, [&] { record(1); }));
    // Still pending when timer 2 quits the loop, so it must not appear in ran.
    EXPECT_TRUE(app->callAfter(60s, [&] { record(3); }));
    EXPECT_TRUE(runWithWatchdog());
    other.join();

    EXPECT_TRUE(setFromOtherThread);
    ASSERT_EQ(ran.size(), 2U);
    EXPECT_EQ(ran[0].first, 1);
    EXPECT_GE(ran[0].second, 30ms);
    EXPECT_EQ(ran[1].first, 2);
    EXPECT_GE(ran[1].second, 150ms);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    // The loop has ended, so setting a timer must report failure instead of accepting a callback
    // that could not run.
    EXPECT_FALSE(app->callAfter(1ms, [&] { record(4); }));
}

TEST_F(ShellTest, QuitRemovesIconAndWindowsAndLaterCallsFailAtOnce) {
    const HWND trayHandle = trayWindow();
    const HWND windowHandleBefore = windowHandle();
    ASSERT_TRUE(notificationAreaHas(trayHandle));
    std::thread menuAction([this] { app->quit(); });
    EXPECT_TRUE(runWithWatchdog());
    menuAction.join();

    EXPECT_FALSE(IsWindow(trayHandle));
    EXPECT_FALSE(IsWindow(windowHandleBefore));
    EXPECT_FALSE(notificationAreaHas(trayHandle));

    // Called from another thread, the case in which setIcon would hand its work to a UI thread
    // that no longer reads messages.
    auto late = std::async(std::launch::async, [this] { return tray->setIcon(images::logo); });
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready) << "a call after quit must not wait";
    EXPECT_FALSE(late.get());
}

TEST_F(ShellTest, IconComesBackWhenTheTaskbarIsCreatedAgain) {
    // Explorer restarted: its notification area starts empty.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = trayWindow();
    data.uID = 1;
    // Removes the icon behind the toolkit's back, so the toolkit still takes it to be there. The
    // ID must be 1, the one notificationAreaHas() asks for.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(notificationAreaHas(trayWindow()));

    // Registering the same text gives the same message number throughout the session. Sent to a
    // window of this thread, the message is handled before the call returns, so nothing needs to
    // be pumped before the check.
    SendMessageW(trayWindow(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(notificationAreaHas(trayWindow()));
}

}  // namespace
}  // namespace qorvel::shell
