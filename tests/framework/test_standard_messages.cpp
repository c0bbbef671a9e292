// The standard-message entries a control class uses unpack their arguments
// as Win32 packs them (signed coordinates, hit-test and mouse message of
// WM_SETCURSOR), their results reach the sender, and CPaintDC paints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/framework/scripted_dialog.h"

namespace {

// A control that logs each standard message its entries receive, and a test that sends those
// messages one at a time to the bound static while the dialog's loop runs, then checks the
// unpacked arguments, the returned values and the painting. Each handler formats what it got into
// one log line through Note, so the log keeps the order of the sends. The destroy line comes last
// because the control is destroyed after EndDialog, when DoModal tears the dialog down. OnPaint
// counts its calls and fills the whole client area red, which the test reads back as a pixel.
class RecordingStatic : public CStatic
{
public:
    std::vector<std::string> log;
    // Returned by OnSetCursor so the test can see the handler's BOOL reach the sender; the test
    // sets it to FALSE between its two sends.
    BOOL cursorAnswer = TRUE;
    int paints = 0;
    RECT paintRect = {};

protected:
    // The coordinates arrive signed: MAKELPARAM(-3, 7) must log "move 1 -3 7", not 65533 for x.
    void OnMouseMove(UINT nFlags, POINT pt) { Note("move", nFlags, pt.x, pt.y); }
    void OnMouseHover(UINT nFlags, POINT pt) { Note("hover", nFlags, pt.x, pt.y); }
    void OnMouseLeave() { Note("leave", 0, 0, 0); }
    void OnTimer(UINT_PTR nIDEvent) { Note("timer", static_cast<UINT>(nIDEvent), 0, 0); }
    BOOL OnSetCursor(HWND hWnd, UINT nHitTest, UINT message)
    {
        // The hit-test code is the low word of lParam and the mouse message the high word:
        // HTCLIENT 1 with WM_MOUSEMOVE 512, HTCAPTION 2 with WM_LBUTTONDOWN 513. hWnd is compared
        // with m_hWnd to tell which window wParam named.
        Note(hWnd == m_hWnd ? "cursor-self" : "cursor-other", nHitTest, static_cast<int>(message), 0);
        return cursorAnswer;
    }
    void OnDestroy()
    {
        Note("destroy", 0, 0, 0);
        CStatic::OnDestroy();
    }
    void OnPaint()
    {
        // rcPaint holds the area invalidated before this paint; the test checks afterwards that no
        // update region is left.
        CPaintDC dc(this);
        ++paints;
        paintRect = dc.m_ps.rcPaint;
        HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
        RECT all;
        GetClientRect(&all);
        ::FillRect(dc, &all, red);
        ::DeleteObject(red);
    }
    // Each line is the word followed by the three numbers, separated by blanks, e.g. "timer 42 0
    // 0".
    void Note(const char* what, UINT a, int b, int c)
    {
        log.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingStatic, CStatic)
    ON_WM_SETCURSOR()
    ON_WM_MOUSEMOVE()
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_WM_MOUSEHOVER()
    ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

class RecordingDlg : public ScriptedDlg
{
public:
    RecordingStatic m_static;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_CLICKABLE, m_static); }
};

TEST(StandardMessages, UnpackArgumentsAndReturnResults)
{
    RecordingDlg dlg;
    std::vector<LRESULT> answers;
    COLORREF painted = CLR_INVALID;
    int paintsAfterUpdate = -1;
    dlg.onLoop = [&](ScriptedDlg& d) {
        RecordingStatic& s = static_cast<RecordingDlg&>(d).m_static;
        HWND h = s.m_hWnd;
        s.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-3, 7));
        s.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(5, -2));
        s.SendMessage(WM_MOUSELEAVE);
        s.SendMessage(WM_TIMER, 42);
        // The first send names the static itself, the second names the dialog, so the log shows
        // both cursor-self and cursor-other.
        answers.push_back(s.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
        s.cursorAnswer = FALSE;
        answers.push_back(
            s.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(d.m_hWnd), MAKELPARAM(HTCAPTION, WM_LBUTTONDOWN)));

        int before = s.paints;
        // Invalidate without erasing, then UpdateWindow paints at once, so the difference in
        // paints is exactly one before the next line runs.
        s.Invalidate(FALSE);
        s.UpdateWindow();
        paintsAfterUpdate = s.paints - before;
        RECT pending;
        EXPECT_FALSE(::GetUpdateRect(h, &pending, FALSE)) << "EndPaint validated the window";
        HDC dc = s.GetDC();
        // Pixel (2, 2) lies inside the client rectangle that OnPaint filled.
        painted = ::GetPixel(dc, 2, 2);
        s.ReleaseDC(dc);
        d.EndDialog(IDOK);
    };
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(answers, (std::vector<LRESULT>{TRUE, FALSE}));
    const std::vector<std::string> expected = {
        "move 1 -3 7",          "hover 0 5 -2", "leave 0 0 0", "timer 42 0 0",
        "cursor-self 1 512 0",  // HTCLIENT, WM_MOUSEMOVE
        "cursor-other 2 513 0", // HTCAPTION, WM_LBUTTONDOWN
        "destroy 0 0 0",
    };
    EXPECT_EQ(dlg.m_static.log, expected);
    EXPECT_EQ(paintsAfterUpdate, 1);
    EXPECT_EQ(painted, RGB(255, 0, 0));
}

} // namespace
