/*
 * Runs one download attempt on the worker thread. Run derives the cache, config, torrent,
 * DHT-state and resume paths from the module folder and the install folder, fetches the .torrent,
 * reads the settings, reports the start, runs the download, and then reports the outcome and
 * status. The install folder comes from the cache file or, failing that, from the view's question,
 * and a cancel there posts quit and ends with 0. The window learns the end of the attempt from the
 * view's post calls.
 */
#include "download/worker_thread.h"

#include <shlwapi.h>

#include "download/attempt_outcome.h"
#include "download/download_attempt.h"
#include "download/attempt_paths.h"
#include "download/http_download.h"
#include "download/ini_file.h"
#include "download/report_urls.h"
#include "download/reports.h"
#include "base/support_routines.h"

using namespace tollgrove;

DWORD WINAPI WorkerThreadProc(LPVOID param)
{
    // param must point to a DownloadAttempt that stays alive while Run runs; Run's result becomes
    // the thread's exit code.
    return static_cast<DownloadAttempt*>(param)->Run();
}

bool DownloadAttempt::ObtainInstallFolder(const std::wstring& foldedGameName)
{
    if (!m_state.m_strInstallPath.empty())
        return true; // an earlier attempt of this run chose it: used unchecked
    // A relative folder in the cache file means the program's folder (the
    // current directory until the attempt changes into the install folder).
    m_state.m_strInstallPath = FullPathName(ReadInstallPath(m_state.m_strCachePath));
    // A folder from the cache that no longer exists is dropped, and the user is asked again.
    if (!m_state.m_strInstallPath.empty() && IsExistingFolder(m_state.m_strInstallPath))
        return true;
    m_state.m_strInstallPath.clear();
    std::wstring chosen;
    // False when the user cancels; m_strInstallPath is left empty then.
    if (!m_view.AskInstallFolder(foldedGameName, chosen))
        return false;
    m_state.m_strInstallPath = chosen;
    return true;
}

void DownloadAttempt::ReadSettings()
{
    const SettingValues v = ReadSettingValues(m_state.m_strConfigPath);
    m_state.m_strLinkHttp = v.linkHttp;
    m_state.m_nMinSpeed = v.minSpeed;
    m_state.m_nMaxSpeed = v.maxSpeed;
    m_state.m_nMaxHttpConn = v.maxHttpConn;
    m_state.m_strLinkReport = v.linkReport;
    m_state.m_strShortcutFile = v.shortcutFile;
    m_state.m_strShortcutName = v.shortcutName;
    m_state.m_strGameCode = v.gameCode;
    m_state.m_strGameName = v.gameName;
    m_state.m_strRunFile = v.runFile;
    m_state.m_strShortcutDelete = v.shortcutDelete;
    m_state.m_nTotalTimeDL = v.totalTimeDL;
    m_state.m_nTotalSizeDL = v.totalSizeDL;
}

DWORD DownloadAttempt::Run()
{
    m_state.m_strCachePath = m_state.m_strModuleDir + L"\\tollgrove.cache";
    m_state.m_strConfigPath = m_state.m_strModuleDir + L"\\tollgrove.dat";
    const std::wstring folded = ReadFoldedGameName(m_state.m_strConfigPath);

    if (!ObtainInstallFolder(folded)) {
        m_view.PostQuit();
        return 0;
    }
    // From here on, a relative path resolves inside the install folder.
    SetCurrentDirectoryW(m_state.m_strInstallPath.c_str());

    const std::wstring torrentUrl = ReadLinkTorrent(m_state.m_strConfigPath);
    m_state.m_strTorrentFileName = TorrentFileNameFromUrl(torrentUrl);
    // The .torrent, its .dhtstate and its .resume files all live in the install folder.
    m_state.m_strTorrentPath = m_state.m_strInstallPath + L"\\" + m_state.m_strTorrentFileName;
    m_state.m_strDhtStatePath = StatePathFor(m_state.m_strTorrentPath, L".dhtstate");
    m_state.m_strResumePath = StatePathFor(m_state.m_strTorrentPath, L".resume");

    DownloadJob job;
    job.path = m_state.m_strTorrentPath;
    job.url = torrentUrl;
    job.cancel = &m_state.m_bStopRequested; // a stop ends the fetch too, not only the download loop
    DownloadError fetchError = DLERR_OK;
    // A failed or stopped fetch ends the attempt before settings are read or any report is sent,
    // posting WR_TORRENT_FETCH_FAILED and returning WR_FAILED.
    if (!RunDownloadJob(job, fetchError)) {
        m_view.PostFinished(WR_TORRENT_FETCH_FAILED);
        return WR_FAILED;
    }

    ReadSettings();
    // The byte count starts from zero for this attempt.
    m_state.m_nBytesDownloaded = 0;

    // The same identity on every report of the attempt.
    const std::wstring fileName = GetExeFileName();
    const std::wstring machineCode = Md5Hex(GetMacAddressString());
    SendReport(StatusReportUrl(m_state.m_strLinkReport, machineCode, m_state.m_strGameCode, fileName, REPORT_STARTED));

    const uint32_t startTick = GetTickCount();
    // Whole seconds since system start, kept alongside the elapsed time measured from the same
    // ticks.
    m_state.m_nStartSec = startTick / 1000;
    const int result = RunDownload();
    const uint32_t endTick = GetTickCount();
    m_state.m_nEndSec = endTick / 1000;
    const uint32_t elapsed = ElapsedSeconds(startTick, endTick);

    // When PlanTotals gives nothing, no outcome or status report is sent, but the window is still
    // told the result.
    if (const auto totals =
            PlanTotals(result, elapsed, m_state.m_nBytesDownloaded, m_state.m_nTotalTimeDL, m_state.m_nTotalSizeDL)) {
        m_state.m_nBytesDownloaded = totals->totalBytes;
        // writeBack stores the running totals in the config file, narrowed to 32 bits.
        if (totals->writeBack)
            WriteStoppedTotals(m_state.m_strConfigPath, static_cast<int32_t>(totals->totalBytes),
                               static_cast<int32_t>(totals->totalSeconds));
        SendReport(OutcomeReportUrl(result, m_state.m_strLinkReport, m_state.m_strVersion, m_state.m_strGameCode,
                                    machineCode, totals->seconds, totals->bytes));
        SendReport(StatusReportUrl(m_state.m_strLinkReport, machineCode, m_state.m_strGameCode, fileName,
                                   ReportStatusFor(result)));
    }

    m_view.PostFinished(result);
    return static_cast<DWORD>(result);
}
