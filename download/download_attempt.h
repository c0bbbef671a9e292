// One download attempt and the state it shares with its window: the
// install folder, the .torrent fetch, the reports, and the BitTorrent
// download with its once-a-second loop and stop sequence. It reaches the
// window only through its IDownloadView.
//
// Threads: the GUI thread owns the object and writes its state only
// between attempts (see download_state.h for the sharing rules); Run and
// everything it calls run on the attempt's worker thread, and each of
// them sends messages to the window through the view.
#pragma once
#include <windows.h>

#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <string>

#include "download/download_state.h"
#include "download/download_view.h"

namespace libtorrent {
class session;
}
namespace tg {
class torrent_handle;
class direct_http_engine;
} // namespace tg
namespace tollgrove {
struct SessionOptions;
class PeriodicResumeSaver;
} // namespace tollgrove

class DownloadAttempt
{
public:
    explicit DownloadAttempt(IDownloadView& view) : m_view(view) {}
    DownloadAttempt(const DownloadAttempt&) = delete;
    DownloadAttempt& operator=(const DownloadAttempt&) = delete;

    DownloadState& State() { return m_state; }
    const DownloadState& State() const { return m_state; }

    // Worker thread: the whole attempt. Ends by posting WM_WORKER_FINISHED
    // with the WorkerResult (or WM_QUIT when the install-folder question
    // was cancelled). Returns the posted result (4 after a failed .torrent
    // fetch, 0 after a cancel).
    DWORD Run();

    // Worker thread: the attempt's BitTorrent download (set-up, loop, stop
    // sequence); returns the WorkerResult.
    int RunDownload();

    // Worker thread, the three phases of RunDownload: the torrent added
    // with its limits and first source (engine failures leave it invalid);
    // the once-a-second loop until a stop request, seeding or a storage
    // failure, returning the last status; the stop sequence, returning the
    // WorkerResult.
    void AddGameTorrent(lt::session& session, tg::direct_http_engine& sources, const tollgrove::SessionOptions& options,
                        tg::torrent_handle& torrent, std::string& sourceUrl);
    lt::torrent_status RunDownloadLoop(lt::session& session, tg::torrent_handle& torrent, const std::string& sourceUrl,
                                       tollgrove::PeriodicResumeSaver& saver, bool& storageFailed);
    int StopDownload(lt::session& session, tg::direct_http_engine& sources, tg::torrent_handle& torrent,
                     const lt::torrent_status& last, tollgrove::PeriodicResumeSaver& saver, bool storageFailed);

    // Worker thread, inside RunDownload: one second's status shown.
    void ShowState(const lt::torrent_status& st, int dhtNodes, const tg::torrent_handle& torrent, bool& headlineShown,
                   bool& running);

    // Worker thread: the progress bar and labels 1007, 1005, 1006.
    void ShowProgress(double percent);
    void ShowSpeed(uint32_t bytesPerSecond);
    void ShowRemainingTime(uint32_t seconds);

private:
    // Step 3 of an attempt: the install folder. False when the user cancelled.
    bool ObtainInstallFolder(const std::wstring& foldedGameName);
    void ReadSettings();

    IDownloadView& m_view;
    DownloadState m_state;
};
