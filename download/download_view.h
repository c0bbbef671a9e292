// What a download attempt sees of its window: the main window implements
// it (CTollgroveDlg), a test a recording view. Every call comes from the
// attempt's worker thread. The calls that change the window wait until
// the window's thread has handled them (sent messages), so the worker
// never runs ahead of what is shown; the two posts return at once and
// are the attempt's last calls.
#pragma once
#include <string>

class IDownloadView
{
public:
    // A label's text, by control id (res/resource.h).
    virtual void SetLabel(int controlId, const std::wstring& text) = 0;
    // The progress bar's position, 0 to 100.
    virtual void SetProgress(int percent) = 0;
    // WM_REFRESH_STATUS with its RefreshMask, sent: the window reads the
    // panes' texts and the peer records of the attempt's DownloadState
    // while the worker waits here, and at no other time.
    virtual void SendRefresh(unsigned mask) = 0;
    // The peer list's rows: all removed at the start of a download; each
    // row's state column set to its final text at the end.
    virtual void ClearPeerRows() = 0;
    virtual void MarkPeerRowsFinished() = 0;
    // The install-folder question, a modal dialog owned by the worker with
    // the window disabled, proposing C:\ + gameFolderName. False when the
    // user cancelled; else the folder chosen is in `chosen`.
    virtual bool AskInstallFolder(const std::wstring& gameFolderName, std::wstring& chosen) = 0;
    // WM_WORKER_FINISHED with the WorkerResult, posted.
    virtual void PostFinished(int result) = 0;
    // WM_QUIT, posted: the install-folder question was cancelled.
    virtual void PostQuit() = 0;

protected:
    ~IDownloadView() = default;
};
