// The main window: a modal dialog on IDD_MAIN_DIALOG.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <libtorrent/torrent_status.hpp>

#include "base/win_handles.h"
#include "download/download_attempt.h"
#include "download/download_view.h"
#include "framework/framework.h"
#include "res/resource.h"
#include "ui/picture_ex.h"
#include "ui/status_callback.h"
#include "ui/window_messages.h"

// The main window owns the download attempt (m_download) that runs on a
// worker thread of its own and shows itself through this window, its view
// (see download_state.h for the sharing rules).
class CTollgroveDlg : public CDialog, public IDownloadView
{
public:
    enum { IDD = IDD_MAIN_DIALOG };

    // GUI thread: constructs the window object without a parent; the window
    // itself exists only while DoModal runs.
    CTollgroveDlg();

    // Worker thread: the attempt's BitTorrent download (set-up, loop, stop
    // sequence); returns the WorkerResult. Sends messages to this window.
    int RunDownload() { return m_download.RunDownload(); }

    // Worker thread: set the progress bar and labels 1007, 1005, 1006
    // through messages sent to the GUI thread.
    void ShowProgress(double percent) { m_download.ShowProgress(percent); }
    void ShowSpeed(uint32_t bytesPerSecond) { m_download.ShowSpeed(bytesPerSecond); }
    void ShowRemainingTime(uint32_t seconds) { m_download.ShowRemainingTime(seconds); }

    DownloadAttempt m_download; // the attempt's state and its run; its view is this window
    BOOL m_bBusy = FALSE;       // a worker thread runs the attempt (GUI)
    ThreadHandle m_hWorker;     // the running worker thread (GUI)

protected:
    // Handlers run on the GUI thread.
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnExitButton();
    void OnActionButton();
    void OnToggleSizeButton();
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam); // Explorer started again
    LRESULT OnWorkerFinished(WPARAM wParam, LPARAM lParam);
    LRESULT OnRefreshStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnPictureClicked(WPARAM wParam, LPARAM lParam);

    // Windows ends the session (log-off, shut-down, restart). The program
    // never vetoes: WM_QUERYENDSESSION answers TRUE and changes nothing, as
    // another program may still cancel the end. WM_ENDSESSION with TRUE is
    // the last word: the process may be ended as soon as the handler
    // returns, so while an attempt runs the handler asks it to stop (the
    // flag the loop polls every second) and returns only once the worker's
    // stop sequence has written the resume and DHT state files
    // (m_bStateSaved), the worker has ended, or kEndSessionWaitMs passed:
    // Windows gives a program about 5 s before it offers to end it.
    // The worker sends synchronous messages to this window all along the
    // stop sequence (labels, WM_REFRESH_STATUS, the list's rows), so a plain
    // wait here would hold it for good. The handler waits instead with
    // MsgWaitForMultipleObjects on the worker's handle, waking for every
    // message another thread sends, and serves those sends in place
    // (PeekMessageW with PM_QS_SENDMESSAGE dispatches them and takes no
    // posted message): the worker never waits for a GUI thread that waits
    // for it. Posted messages (WM_WORKER_FINISHED among them) stay queued
    // for the modal loop, which handles them as usual if the process lives.
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnEndSession(WPARAM wParam, LPARAM lParam);

    // Worker thread, the three phases of RunDownload (DownloadAttempt's).
    void AddGameTorrent(lt::session& session, tg::direct_http_engine& sources, const tollgrove::SessionOptions& options,
                        tg::torrent_handle& torrent, std::string& sourceUrl)
    {
        m_download.AddGameTorrent(session, sources, options, torrent, sourceUrl);
    }
    lt::torrent_status RunDownloadLoop(lt::session& session, tg::torrent_handle& torrent, const std::string& sourceUrl,
                                       tollgrove::PeriodicResumeSaver& saver, bool& storageFailed)
    {
        return m_download.RunDownloadLoop(session, torrent, sourceUrl, saver, storageFailed);
    }
    int StopDownload(lt::session& session, tg::direct_http_engine& sources, tg::torrent_handle& torrent,
                     const lt::torrent_status& last, tollgrove::PeriodicResumeSaver& saver, bool storageFailed)
    {
        return m_download.StopDownload(session, sources, torrent, last, saver, storageFailed);
    }

    // Worker thread, inside RunDownload.
    void ShowState(const lt::torrent_status& st, int dhtNodes, const tg::torrent_handle& torrent, bool& headlineShown,
                   bool& running)
    {
        m_download.ShowState(st, dhtNodes, torrent, headlineShown, running);
    }

    // IDownloadView, called by the attempt on its worker thread: each a
    // message sent to this window (or posted, for the last two).
    void SetLabel(int controlId, const std::wstring& text) override { SetDlgItemText(controlId, text.c_str()); }
    void SetProgress(int percent) override { m_progress.SetPos(percent); }
    void SendRefresh(unsigned mask) override { SendMessage(WM_REFRESH_STATUS, 0, mask); }
    void ClearPeerRows() override { m_peerList.DeleteAllItems(); }
    void MarkPeerRowsFinished() override;
    bool AskInstallFolder(const std::wstring& gameFolderName, std::wstring& chosen) override;
    void PostFinished(int result) override { PostMessage(WM_WORKER_FINISHED, 0, result); }
    void PostQuit() override { ::PostMessageW(m_hWnd, WM_QUIT, 0, 0); }

    // GUI thread, inside WM_REFRESH_STATUS: reconciles the rows with
    // the attempt's peer records (which it shrinks); writes one row's columns.
    void SyncPeerList();
    void FillPeerRow(const tg::peer_record& record, int row);

    // GUI thread, after a completed download: deletes the four work files;
    // makes m_strRunFile absolute and replaces the desktop shortcut (FALSE
    // when there is no desktop folder). OnPlay is the Play branch of the
    // action button: starts m_strRunFile, then ends the modal loop.
    void DeleteWorkFiles();
    BOOL CreateGameShortcut();
    void OnPlay();

    DECLARE_MESSAGE_MAP()

    CStatusCallback m_statusCallback; // progress sink; owner set by OnInitDialog
    CProgressCtrl m_progress;         // control 1002, range 0 to 100
    CStatusBar m_statusBar;           // four panes along the bottom
    CListCtrl m_peerList;             // control 1014, peers and sources
    BOOL m_bInTray;                   // the notification-area icon is shown
    CPictureEx m_picture;             // control 1017
    HICON m_hIcon;                    // icon 128: window and notification area
    NOTIFYICONDATAW m_trayData;       // the notification-area icon, its tip and balloon
    BOOL m_bExpanded;                 // the peer list part of the window is shown
};

// Any thread (COM is set up and ended around the call): a shell link at
// `link` to the full path of `target`, starting in `workingDirectory`.
// E_FAIL when the full path cannot be had; else the first failing COM
// call's result, else IPersistFile::Save's. Paths of MAX_PATH characters or
// more are refused with E_INVALIDARG.
HRESULT CreateShellLink(const std::wstring& target, const std::wstring& link, const std::wstring& workingDirectory);

// The program's file version, "3.0.0.2"; empty when it cannot be read.
std::wstring GetExeVersionString();
