// CStatusCallback against a real progress bar and label (needs a display).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/pump_until.h"
#include "res/resource.h"
#include "ui/status_callback.h"

namespace {

// Counts of PBM_SETPOS and WM_SETTEXT that reach the bar and the label; they show how often the
// callback really redraws.
int g_setPos = 0;
int g_setText = 0;
// The controls' own window procedures, saved when SetUp subclasses them; the counting procedures
// pass every message on, so the bar and label still change and Pos() and Text() read real values.
WNDPROC g_barProc = nullptr;
WNDPROC g_labelProc = nullptr;

LRESULT CALLBACK CountingBar(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == PBM_SETPOS)
        ++g_setPos;
    return CallWindowProcW(g_barProc, h, m, w, l);
}

LRESULT CALLBACK CountingLabel(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_SETTEXT)
        ++g_setText;
    return CallWindowProcW(g_labelProc, h, m, w, l);
}

// A stand-in owner: a window with the main dialog's bar and percent label.
class OwnerWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_NE(owner, nullptr) << "no window (is there a display?)";
        // The children carry the main dialog's ids IDC_PROGRESS and IDC_TXT_PERCENT under the
        // owner, as in the main window.
        bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, 200, 20, owner,
                              reinterpret_cast<HMENU>(IDC_PROGRESS), nullptr, nullptr);
        label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 30, 200, 20, owner,
                                reinterpret_cast<HMENU>(IDC_TXT_PERCENT), nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(label, nullptr);
        // A 0..100 range makes a percentage the bar's position; for 150 % the test expects the bar
        // at 100.
        SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        g_barProc =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingBar)));
        g_labelProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingLabel)));
        // The counters are globals that outlive a test, so each test starts them at zero here.
        g_setPos = g_setText = 0;
        ownerWnd.m_hWnd = owner; // names the window, owns nothing
        sink.m_pOwner = &ownerWnd;
    }
    void TearDown() override
    {
        // The wrapper only named the window; it holds no handle once the window is destroyed.
        ownerWnd.m_hWnd = nullptr;
        if (owner)
            DestroyWindow(owner);
    }
    int Pos() const { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }
    std::wstring Text() const
    {
        wchar_t buf[64] = {};
        GetWindowTextW(label, buf, 64);
        return buf;
    }

    HWND owner = nullptr, bar = nullptr, label = nullptr;
    CWnd ownerWnd;
    CStatusCallback sink;
};

} // namespace

// 1/3 gives 33 and one redraw; a second 1/3 and 100/300 also give 33, so both counters stay at 1.
TEST_F(OwnerWindow, PercentagesRedrawOnlyWhenTheyChange)
{
    EXPECT_TRUE(sink.OnProgress(1, 3));
    EXPECT_EQ(Pos(), 33);
    EXPECT_EQ(Text(), L"33 %");
    EXPECT_TRUE(sink.OnProgress(1, 3));
    EXPECT_TRUE(sink.OnProgress(100, 300));
    EXPECT_EQ(g_setPos, 1);
    EXPECT_EQ(g_setText, 1);

    // 3000000000/4000000000 gives 75 although both counts are above the int range.
    EXPECT_TRUE(sink.OnProgress(3000000000u, 4000000000u));
    EXPECT_EQ(Pos(), 75);
    EXPECT_EQ(Text(), L"75 %");
    EXPECT_TRUE(sink.OnProgress(1000, 1000));
    EXPECT_EQ(Text(), L"100 %");
    EXPECT_TRUE(sink.OnProgress(3, 2)); // above the total: the label as computed, the bar at its top
    EXPECT_EQ(Text(), L"150 %");
    EXPECT_EQ(Pos(), 100);
    // The remembered value is the computed 150, not the bar's 100.
    EXPECT_EQ(sink.m_nLastPercent, 150);
    EXPECT_TRUE(sink.Notify(12345));
}

TEST_F(OwnerWindow, ResetReportKeepsTheRememberedPercentage)
{
    sink.OnProgress(1, 3);
    // 0/0 shows 0 without replacing the remembered 33.
    EXPECT_TRUE(sink.OnProgress(0, 0));
    EXPECT_EQ(Pos(), 0);
    EXPECT_EQ(Text(), L"0 %");
    EXPECT_EQ(sink.m_nLastPercent, 33);
    sink.OnProgress(1, 3); // the same as remembered: stays at 0 until it changes
    EXPECT_EQ(Pos(), 0);
    EXPECT_EQ(Text(), L"0 %");
    sink.OnProgress(2, 3);
    EXPECT_EQ(Pos(), 66);
    EXPECT_EQ(Text(), L"66 %");
}

// The worker reports 0, 10, ..., 1000 of 1000: 101 reports with percentages 0..100; 0 equals the
// starting remembered value, so 1..100 give exactly 100 position changes.
TEST_F(OwnerWindow, ReportsFromAWorkerThreadReachTheOwnersThread)
{
    std::atomic<bool> finished{false};
    // Written only by the worker and read only after join().
    bool allTrue = true;
    std::thread worker([&] {
        for (uint32_t done = 0; done <= 1000; done += 10)
            allTrue = sink.OnProgress(done, 1000) && allTrue;
        finished = true;
    });
    // The worker's sends wait for this thread: pump until it has ended.
    EXPECT_TRUE(tg::test::pump_until([&] { return finished.load(); }, std::chrono::seconds(60)));
    worker.join();
    EXPECT_TRUE(allTrue);
    EXPECT_EQ(Pos(), 100);
    EXPECT_EQ(Text(), L"100 %");
    EXPECT_EQ(g_setPos, 100); // 1 % .. 100 %: once each
}

TEST(StatusCallback, WithoutOwnerDoesNothingAndGoesOn)
{
    CStatusCallback sink;
    EXPECT_TRUE(sink.OnProgress(1, 2));
    // Without an owner nothing is remembered: the percentage stays 0.
    EXPECT_EQ(sink.m_nLastPercent, 0);
}
