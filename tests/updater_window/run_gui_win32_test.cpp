// The progress window on a real message loop: runGUI runs on a thread of its own, as in the updater,
// and the test feeds its channel and looks at what the window draws.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/window/layout.h"
#include "updater/window/run_gui.h"
#include "updater/window/ui_state.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The client area as the window draws it, read back pixel by pixel.
class Frame {
public:
    explicit Frame(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        width_ = client.right;
        height_ = client.bottom;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        GdiFlush();
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        pixels_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    [[nodiscard]] Rgb at(int x, int y) const {
        const std::uint32_t pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
        return {.red = static_cast<std::uint8_t>(pixel >> 16),
                .green = static_cast<std::uint8_t>(pixel >> 8),
                .blue = static_cast<std::uint8_t>(pixel)};
    }

    [[nodiscard]] int count(Rgb colour) const {
        int found = 0;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                found += at(x, y) == colour ? 1 : 0;
            }
        }
        return found;
    }

    // Pixels of `colour` along the row through the middle of the bar.
    [[nodiscard]] int countInBarRow(Rgb colour) const {
        const int row = barRow();
        int found = 0;
        for (int x = 0; x < width_ && row >= 0; ++x) {
            found += at(x, row) == colour ? 1 : 0;
        }
        return found;
    }

    [[nodiscard]] int width() const { return width_; }

private:
    // The bar is the lowest row that holds anything but the background.
    [[nodiscard]] int barRow() const {
        const Rgb background = at(0, 0);
        for (int y = height_ - 1; y >= 0; --y) {
            for (int x = 0; x < width_; ++x) {
                if (at(x, y) != background) {
                    return y - 1;
                }
            }
        }
        return -1;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

Rgb systemColour(int index) {
    const COLORREF colour = GetSysColor(index);
    return {.red = GetRValue(colour), .green = GetGValue(colour), .blue = GetBValue(colour)};
}

// runGUI on a thread of its own, with the channel the test feeds.
class RunGuiTest : public ::testing::Test {
protected:
    void start() {
        std::promise<DWORD> threadId;
        auto guiThread = threadId.get_future();
        result_ = std::async(std::launch::async, [this, &threadId] {
            const DWORD self = GetCurrentThreadId();
            threadId.set_value(self);
            Status status = runGUI(
                channel, [this] { cancelled = true; },
                [this, self](std::string_view line) {
                    loggedOnWindowThread = loggedOnWindowThread && GetCurrentThreadId() == self;
                    logged.emplace_back(line);
                },
                [this] { return closeMustWait.load(); });
            ended_ = Clock::now();
            return status;
        });
        guiThread_ = guiThread.get();
        // A fresh Wine prefix may still be starting its services: allow for that.
        ASSERT_TRUE(waitUntil([this] { return (window = findWindow()) != nullptr; }, 20s))
            << "no window appeared";
    }

    void TearDown() override {
        if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
            // Also ends a loop whose window was never found.
            PostThreadMessageW(guiThread_, WM_QUIT, 0, 0);
            result_.wait();
        }
    }

    // The window of this test's thread, once it is visible.
    [[nodiscard]] HWND findWindow() const {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, progressWindowClassName, nullptr)) != nullptr) {
            if (GetWindowThreadProcessId(found, nullptr) == guiThread_ && IsWindowVisible(found)) {
                return found;
            }
        }
        return nullptr;
    }

    // The frame once `condition` holds for it, or the last one after a second.
    [[nodiscard]] Frame frameWhen(const std::function<bool(const Frame&)>& condition) const {
        std::optional<Frame> frame;
        waitUntil(
            [&] {
                frame.emplace(window);
                return condition(*frame);
            },
            1s);
        return *frame;
    }

    // How long runGUI took to return after `since`; nothing when it is still running after `limit`.
    [[nodiscard]] std::optional<Clock::duration> endedAfter(Clock::time_point since,
                                                            std::chrono::seconds limit) {
        if (result_.wait_until(since + limit) != std::future_status::ready) {
            return std::nullopt;
        }
        status_ = result_.get();
        return ended_ - since;
    }

    [[nodiscard]] bool stillOpen() const { return IsWindow(window) != FALSE; }

    [[nodiscard]] const Status& status() const { return status_; }

    UpdateChannel channel{updateChannelCapacity};
    std::atomic<bool> cancelled = false;
    std::atomic<bool> closeMustWait = false;
    HWND window = nullptr;
    // Written on the window's thread; read once runGUI has returned.
    std::vector<std::string> logged;
    bool loggedOnWindowThread = true;

private:
    std::future<Status> result_;
    Clock::time_point ended_;
    DWORD guiThread_ = 0;
    Status status_;
};

TEST_F(RunGuiTest, OpensTheTitledWindowAtFourHundredByOneHundredTwentyDips) {
    start();
    wchar_t title[32] = {};
    GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::wstring(title), L"软件更新");
    RECT client;
    GetClientRect(window, &client);
    const int dpi = static_cast<int>(GetDpiForWindow(window));
    EXPECT_EQ(client.right, scaledToDpi(400, dpi));
    EXPECT_EQ(client.bottom, scaledToDpi(120, dpi));
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    // At start the label is in the theme's text colour and the bar is empty.
    const Frame frame(window);
    EXPECT_GT(frame.count(systemColour(COLOR_WINDOWTEXT)), 0);
    EXPECT_EQ(frame.count(systemColour(COLOR_HIGHLIGHT)), 0);
}

TEST_F(RunGuiTest, InformationShowsBlueAndClosesThreeSecondsAfterDone) {
    start();
    ASSERT_TRUE(channel.send({.status = "正在检查更新...", .progress = 0.0F}));
    ASSERT_TRUE(channel.send({.infoMsg = "当前已是最新版本。"}));
    const auto doneAt = Clock::now();
    ASSERT_TRUE(channel.send({.done = true}));
    channel.close();
    const Frame frame = frameWhen([](const Frame& f) { return f.count(infoColour) > 0; });
    EXPECT_GT(frame.count(infoColour), 0);
    EXPECT_EQ(frame.count(errorColour), 0);

    const auto ended = endedAfter(doneAt, 8s);
    ASSERT_TRUE(ended) << "the window did not close itself";
    EXPECT_GE(*ended, 2500ms);
    EXPECT_LE(*ended, 5s);
    EXPECT_TRUE(status());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(logged, (std::vector<std::string>{"正在检查更新...", "当前已是最新版本。"}));
    EXPECT_TRUE(loggedOnWindowThread);
}

// The real ten seconds, once.
TEST_F(RunGuiTest, ErrorShowsRedAndKeepsTheWindowTenSecondsAfterDone) {
    start();
    ASSERT_TRUE(channel.send({.status = "正在下载更新...", .progress = 0.3F}));
    ASSERT_TRUE(channel.send({.errorMsg = "下载更新失败: 连接被拒绝"}));
    const auto doneAt = Clock::now();
    ASSERT_TRUE(channel.send({.done = true}));
    channel.close();
    const Frame frame = frameWhen([](const Frame& f) { return f.count(errorColour) > 0; });
    EXPECT_GT(frame.count(errorColour), 0);
    EXPECT_EQ(frame.count(infoColour), 0);

    EXPECT_FALSE(endedAfter(doneAt, 5s)) << "closed as if there had been no error";
    const auto ended = endedAfter(doneAt, 15s);
    ASSERT_TRUE(ended) << "the window did not close itself";
    EXPECT_GE(*ended, 9500ms);
    EXPECT_LE(*ended, 12s);
    EXPECT_TRUE(status());
}

TEST_F(RunGuiTest, ChannelClosedWithoutDoneLeavesTheWindowOpenUntilTheUserCloses) {
    start();
    ASSERT_TRUE(channel.send({.status = "正在下载更新...", .progress = 0.4F}));
    channel.close();
    EXPECT_FALSE(endedAfter(Clock::now(), 4s));
    EXPECT_TRUE(stillOpen());
    EXPECT_FALSE(cancelled);

    const auto closedAt = Clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto ended = endedAfter(closedAt, 2s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(status());
    EXPECT_TRUE(cancelled);
}

TEST_F(RunGuiTest, ProgressFillsTheBarInTheAccentColourAndTheUserCanCloseAtOnce) {
    start();
    ASSERT_TRUE(channel.send({.status = "正在下载更新... 50%", .progress = 0.5F}));
    const Rgb accent = systemColour(COLOR_HIGHLIGHT);
    const Frame frame = frameWhen([&](const Frame& f) { return f.countInBarRow(accent) > 0; });
    const int track = frame.width() - 2 * scaledToDpi(insetDips, static_cast<int>(GetDpiForWindow(window)));
    EXPECT_NEAR(frame.countInBarRow(accent), track / 2, 2);

    const auto closedAt = Clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto ended = endedAfter(closedAt, 2s);
    ASSERT_TRUE(ended) << "closing the window did not end runGUI";
    EXPECT_TRUE(cancelled);
    // The steps may still send; nothing wakes a window that is gone.
    EXPECT_TRUE(channel.send({.status = "正在解压文件..."}));
}

TEST_F(RunGuiTest, BurstSentBeforeTheWindowIsAppliedInOrderUpToTheLast) {
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(channel.send({.status = "正在下载更新...", .progress = static_cast<float>(i) / 10}));
    }
    start();
    const Rgb accent = systemColour(COLOR_HIGHLIGHT);
    const int track = [&] {
        RECT client;
        GetClientRect(window, &client);
        return client.right - 2 * scaledToDpi(insetDips, static_cast<int>(GetDpiForWindow(window)));
    }();
    const Frame frame = frameWhen([&](const Frame& f) { return f.countInBarRow(accent) >= track; });
    EXPECT_EQ(frame.countInBarRow(accent), track);
}

// Closed while the files are swapped: the steps are told to give up what they still can, the window stays
// and says why, and it goes as soon as the steps are done, without the usual delay.
TEST_F(RunGuiTest, ClosedDuringTheSwapTheWindowWaitsForTheStepsThenGoesAtOnce) {
    closeMustWait = true;
    start();
    ASSERT_TRUE(channel.send({.status = "正在解压文件...", .progress = 0.5F}));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitUntil([this] { return cancelled.load(); }, 2s));
    EXPECT_FALSE(endedAfter(Clock::now(), 2s)) << "closed in the middle of the swap";
    EXPECT_TRUE(stillOpen());
    PostMessageW(window, WM_CLOSE, 0, 0);  // asked again: still waits
    ASSERT_TRUE(channel.send({.errorMsg = "解压更新失败: 解压被取消: 操作已取消"}));
    EXPECT_FALSE(endedAfter(Clock::now(), 1s));

    const auto doneAt = Clock::now();
    ASSERT_TRUE(channel.send({.done = true}));
    channel.close();
    const auto ended = endedAfter(doneAt, 5s);
    ASSERT_TRUE(ended) << "the window did not go when the steps were done";
    EXPECT_LE(*ended, 1500ms);  // not the ten seconds an error gets otherwise
    EXPECT_TRUE(status());
    EXPECT_EQ(logged, (std::vector<std::string>{"正在解压文件...", "正在完成更新，请稍候...",
                                                "解压更新失败: 解压被取消: 操作已取消"}));
}

}  // namespace
}  // namespace qorvel::updater
