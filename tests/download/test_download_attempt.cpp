// The download attempt without a window: a recording view in the main
// window's place, a real engine session on 127.0.0.1 and the scriptable
// HTTP server as the publisher (the .torrent, the game file as the one
// Direct-HTTP source, the reports). The attempt runs on a worker thread of
// its own through WorkerThreadProc, as the program starts it.
#include <gtest/gtest.h>

#include <windows.h>

#include <libtorrent/file_storage.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/support_routines.h"
#include "base/win_handles.h"
#include "download/download_attempt.h"
#include "download/download_error.h"
#include "download/worker_thread.h"
#include "res/resource.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_http_server.h"
#include "tests/support/torrent_maker.hpp"
#include "tests/support/win_test_files.h"

namespace {

// The window's part, recorded. Every call comes from the attempt's thread;
// the test reads what was recorded under the lock, or after the thread ended.
class RecordingView : public IDownloadView
{
public:
    void SetLabel(int controlId, const std::wstring& text) override
    {
        Record([&] { labels[controlId] = text; });
    }
    void SetProgress(int percent) override
    {
        Record([&] { progress.push_back(percent); });
    }
    void SendRefresh(unsigned mask) override
    {
        // Inside the send, as the window does: the only time the peer
        // records are read.
        Record([&] {
            refreshes.push_back(mask);
            if (mask & REFRESH_PEER_LIST)
                mostPeerRecords = std::max(mostPeerRecords, attempt->State().m_peerInfoList.size());
        });
    }
    void ClearPeerRows() override
    {
        Record([&] { ++peerRowClears; });
    }
    void MarkPeerRowsFinished() override
    {
        Record([&] { ++peerRowMarks; });
    }
    bool AskInstallFolder(const std::wstring& gameFolderName, std::wstring& chosen) override
    {
        Record([&] { questions.push_back(gameFolderName); });
        if (answer.empty())
            return false; // cancelled
        chosen = answer;
        return true;
    }
    void PostFinished(int result) override
    {
        Record([&] { finished.push_back(result); });
    }
    void PostQuit() override
    {
        Record([&] { ++quits; });
    }

    // Waits until `pred` holds over what was recorded, at most `limit`.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, pred);
    }

    const DownloadAttempt* attempt = nullptr;
    std::wstring answer; // the install-folder question's answer; empty: Cancel

    std::map<int, std::wstring> labels; // the last text of each label
    std::vector<int> progress;
    std::vector<unsigned> refreshes;
    size_t mostPeerRecords = 0;
    int peerRowClears = 0;
    int peerRowMarks = 0;
    std::vector<std::wstring> questions;
    std::vector<int> finished;
    int quits = 0;

private:
    template <class F> void Record(F change)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            change();
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
};

std::string Hex(const std::vector<char>& bytes)
{
    std::string out;
    char two[3];
    for (char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

constexpr int kGameSize = 1024 * 1024 + 4321; // a last piece shorter than the others
constexpr int kPieceSize = 64 * 1024;

class DownloadAttemptRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << "test HTTP server did not start";
        view.attempt = &attempt;
        attempt.State().m_strModuleDir = moduleDir.Path();
        attempt.State().m_strVersion = L"3.0.0.2";
        // The game's bytes are the server's pattern; the .torrent is made
        // over a copy of them.
        WriteAll(publishDir / L"game.bin", TestHttpServer::PatternBytes(kGameSize));
        lt::file_storage fs;
        fs.add_file("game.bin", kGameSize);
        torrent = tg::test::bencoded_torrent(fs, std::filesystem::path(publishDir.Path()), kPieceSize);
        ASSERT_TRUE(server.Route(R"({"path": "/r.php", "body": "ok"})"));
    }

    void TearDown() override
    {
        // The attempt made the install folder current; leave it, so that
        // it can be removed.
        ::SetCurrentDirectoryW(std::filesystem::temp_directory_path().c_str());
    }

    // The configuration beside the program, and the install folder an
    // earlier run kept in the cache file (none: the question is asked).
    void Publish(bool keptInstallFolder)
    {
        const std::wstring base = Widen("127.0.0.1:" + std::to_string(server.Port()));
        WriteUtf16Ini(moduleDir / L"tollgrove.dat",
                      L"[Setting]\r\nLinkTorrent=http://" + base + L"/game.torrent\r\nLinkHttp=" + base +
                          L"/game.bin\r\nLinkReport=" + base + L"/r.php\r\nGameCode=TG\r\nGameName=Trò chơi Demo\r\n" +
                          L"RunFile=game.exe\r\n");
        if (keptInstallFolder)
            WriteUtf16Ini(moduleDir / L"tollgrove.cache", L"[Setup]\r\nInstallPath=" + installDir.Path() + L"\r\n");
    }

    // Starts the attempt's thread as the main window does.
    void Start()
    {
        worker = ThreadHandle(::CreateThread(nullptr, 0, WorkerThreadProc, &attempt, 0, nullptr));
        ASSERT_TRUE(worker.IsValid());
    }

    // The thread's exit code once it ended (the bound is for a broken
    // attempt only: the test then fails instead of hanging).
    DWORD Join()
    {
        if (::WaitForSingleObject(worker.Get(), 180000) != WAIT_OBJECT_0) {
            attempt.State().m_bStopRequested = TRUE;
            ::WaitForSingleObject(worker.Get(), INFINITE);
            ADD_FAILURE() << "the attempt did not end";
        }
        DWORD code = 99;
        ::GetExitCodeThread(worker.Get(), &code);
        return code;
    }

    int ReportsSeen()
    {
        int n = 0;
        for (const auto& r : server.Requests())
            n += r.target.rfind("/r.php?", 0) == 0;
        return n;
    }

    TestHttpServer server;
    ScratchFolder moduleDir{"attempt-module"};
    ScratchFolder installDir{"attempt-install"};
    ScratchFolder publishDir{"attempt-publish"};
    std::vector<char> torrent;
    RecordingView view;
    DownloadAttempt attempt{view};
    ThreadHandle worker;
};

} // namespace

TEST_F(DownloadAttemptRun, SmallGameDownloadsToCompletionFromOneHttpSource)
{
    ASSERT_TRUE(server.Route(R"({"path": "/game.torrent", "body_hex": ")" + Hex(torrent) + R"("})"));
    ASSERT_TRUE(
        server.Route(R"({"path": "/game.bin", "body_size": )" + std::to_string(kGameSize) + R"(, "ranges": true})"));
    Publish(true);
    Start();
    EXPECT_EQ(Join(), static_cast<DWORD>(WR_COMPLETED));

    EXPECT_EQ(view.finished, std::vector<int>{WR_COMPLETED});
    EXPECT_EQ(view.quits, 0);
    EXPECT_TRUE(view.questions.empty()) << "the kept install folder is used";
    ASSERT_FALSE(view.progress.empty());
    EXPECT_EQ(view.progress.back(), 100);
    EXPECT_EQ(view.labels[IDC_TXT_PERCENT], L"100.00 %");
    EXPECT_EQ(view.labels[IDC_TXT_TOTAL_SIZE], ByteSizeText(kGameSize));
    EXPECT_EQ(view.labels[IDC_TXT_DOWNLOADED], ByteSizeText(kGameSize));
    ASSERT_FALSE(view.refreshes.empty());
    EXPECT_EQ(view.refreshes.front(), static_cast<unsigned>(REFRESH_PANE_PORT));
    EXPECT_EQ(view.peerRowClears, 1);
    EXPECT_EQ(view.peerRowMarks, 1);

    const DownloadState& state = attempt.State();
    EXPECT_TRUE(state.m_bStateSaved);
    EXPECT_EQ(state.m_strInstallPath, installDir.Path());
    EXPECT_EQ(state.m_strTorrentFileName, L"game.torrent");
    EXPECT_EQ(state.m_strGameName, L"Trò chơi Demo");
    EXPECT_FALSE(state.m_strPaneText[0].empty());
    EXPECT_EQ(state.m_strPaneText[0].find_first_not_of(L"0123456789"), std::wstring::npos) << "the listen port";
    EXPECT_EQ(ReadAll(installDir / L"game.bin"), TestHttpServer::PatternBytes(kGameSize));
    EXPECT_TRUE(FileExists(state.m_strResumePath));
    EXPECT_EQ(ReportsSeen(), 3) << "started, the outcome and the final status";
}

TEST_F(DownloadAttemptRun, StopRequestEndsTheAttemptAsStopped)
{
    ASSERT_TRUE(server.Route(R"({"path": "/game.torrent", "body_hex": ")" + Hex(torrent) + R"("})"));
    // A slow line: the game cannot be complete before the stop.
    ASSERT_TRUE(server.Route(R"({"path": "/game.bin", "body_size": )" + std::to_string(kGameSize) +
                             R"(, "ranges": true, "rate": 16384})"));
    Publish(true);
    Start();
    // Downloading: the whole status was shown, with the source among the
    // peer records.
    EXPECT_TRUE(
        view.WaitFor([&] { return view.mostPeerRecords > 0 || !view.finished.empty(); }, std::chrono::seconds(120)));
    attempt.State().m_bStopRequested = TRUE; // what Exit does while an attempt runs
    EXPECT_EQ(Join(), static_cast<DWORD>(WR_STOPPED));

    EXPECT_EQ(view.finished, std::vector<int>{WR_STOPPED});
    EXPECT_GE(view.mostPeerRecords, 1u);
    EXPECT_NE(std::find(view.refreshes.begin(), view.refreshes.end(), static_cast<unsigned>(REFRESH_ALL)),
              view.refreshes.end());
    EXPECT_EQ(view.peerRowMarks, 1);
    ASSERT_FALSE(view.progress.empty());
    EXPECT_LT(view.progress.back(), 100);
    EXPECT_TRUE(attempt.State().m_bStateSaved);
    EXPECT_TRUE(FileExists(attempt.State().m_strResumePath)) << "a stopped attempt resumes later";
    EXPECT_EQ(ReportsSeen(), 3);
}

// The two roads that end before any download: the install-folder question
// cancelled (the program ends), and a .torrent that cannot be fetched.
TEST_F(DownloadAttemptRun, CancelledQuestionPostsQuitAndNothingElse)
{
    Publish(false);
    Start();
    EXPECT_EQ(Join(), 0u);
    EXPECT_EQ(view.questions, std::vector<std::wstring>{L"Tro choi Demo"});
    EXPECT_EQ(view.quits, 1);
    EXPECT_TRUE(view.finished.empty());
    EXPECT_TRUE(attempt.State().m_strInstallPath.empty());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadAttemptRun, TorrentThatCannotBeFetchedEndsTheAttempt)
{
    ASSERT_TRUE(server.Route(R"({"path": "/game.torrent", "status": 404})"));
    Publish(false);
    view.answer = installDir.Path();
    Start();
    EXPECT_EQ(Join(), static_cast<DWORD>(WR_FAILED));
    EXPECT_EQ(view.finished, std::vector<int>{WR_TORRENT_FETCH_FAILED});
    EXPECT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(attempt.State().m_strInstallPath, installDir.Path());
    EXPECT_EQ(view.peerRowClears, 0) << "no download was started";
    EXPECT_EQ(ReportsSeen(), 0);
}
