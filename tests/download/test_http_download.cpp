/*
 * These tests check HttpDownloadToFile and RunDownloadJob against the scriptable TestHttpServer.
 * Each test routes a path to a JSON answer description and fetches into a ScratchFolder. It then
 * checks the return value, the DownloadError, the file's bytes, and that a failure leaves no
 * target and no ".part" file. RecordingSink records every progress call and can cancel at a chosen
 * call number. FastClock, passed with TorrentFetchLimits(), runs the fetch's time limits kScale
 * times faster, so timeouts take seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fast_clock.h"
#include "download/http_download.h"
#include "tests/support/test_http_server.h"
#include "tests/support/win_test_files.h"

namespace {

// Records every report; answers false on the call numbered cancelAt (0 = first).
class RecordingSink : public IStatusCallback
{
public:
    // The default of −1 never equals a call index, so this sink never cancels.
    explicit RecordingSink(int cancelAt = -1) : m_cancelAt(cancelAt) {}
    // The status callback always answers 1, so the fetch continues.
    int Notify(int32_t) override { return 1; }
    int OnProgress(uint32_t done, uint32_t total) override
    {
        calls.emplace_back(done, total);
        // The index of this call is its position in calls. Returning 0 on the matching call asks
        // the fetch to stop.
        return static_cast<int>(calls.size()) - 1 == m_cancelAt ? 0 : 1;
    }
    std::vector<std::pair<uint32_t, uint32_t>> calls;

private:
    int m_cancelAt;
};

class HttpDownload : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << "test HTTP server did not start"; }
    TestHttpServer server;
    ScratchFolder dir;
};

} // namespace

// The first progress call is (0, 0). After it every call carries the total of 150,000, and done
// grows strictly, by at most 65,536 per call, ending at (150,000, 150,000). The whole body comes
// from a single GET.
TEST_F(HttpDownload, WholeBodyWithProgressInChunks)
{
    ASSERT_TRUE(server.Route(R"({"path": "/g.torrent", "body_size": 150000})"));
    RecordingSink sink;
    DownloadError error = DLERR_HTTP;
    const std::wstring target = dir / L"g.torrent";
    EXPECT_TRUE(HttpDownloadToFile(server.Url("/g.torrent"), &sink, error, target));
    EXPECT_EQ(error, DLERR_OK);
    EXPECT_EQ(ReadAll(target), TestHttpServer::PatternBytes(150000));
    ASSERT_GE(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls.front(), std::make_pair(0u, 0u));
    EXPECT_EQ(sink.calls.back(), std::make_pair(150000u, 150000u));
    for (size_t i = 1; i < sink.calls.size(); ++i) {
        EXPECT_EQ(sink.calls[i].second, 150000u);
        EXPECT_GT(sink.calls[i].first, sink.calls[i - 1].first);
        EXPECT_LE(sink.calls[i].first - sink.calls[i - 1].first, 65536u);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/g.torrent");
}

// Each of these answers fails with DLERR_HTTP before the target exists: a non-2xx status, a
// missing Content-Length (chunked or omitted), one that is not a number or exceeds 32 bits, and a
// redirect to a path with no route.
TEST_F(HttpDownload, AnswersThatFailBeforeTheFileIsCreated)
{
    struct Case
    {
        const char* route;
        const char* what;
    } cases[] = {
        {R"({"path": "/x", "status": 404, "body": "missing"})", "404"},
        {R"({"path": "/x", "status": 500, "body": "oops"})", "500"},
        {R"({"path": "/x", "chunked": true, "body_size": 5000})", "chunked, no Content-Length"},
        {R"({"path": "/x", "content_length": "omit", "body": "abc", "close": true})", "no Content-Length"},
        {R"({"path": "/x", "content_length": "abc", "body": "abc", "close": true})", "Content-Length not a number"},
        {R"({"path": "/x", "content_length": 5000000000, "body": "abc", "close": true})",
         "Content-Length beyond 32 bits"},
        {R"({"path": "/x", "status": 302, "redirect": "/nowhere"})", "redirect to a 404"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server.Route(c.route));
        const std::wstring target = dir / L"x.torrent";
        DownloadError error = DLERR_OK;
        EXPECT_FALSE(HttpDownloadToFile(server.Url("/x"), nullptr, error, target)) << c.what;
        EXPECT_EQ(error, DLERR_HTTP) << c.what;
        EXPECT_FALSE(FileExists(target)) << c.what;
        DeleteFileW(target.c_str()); // keeps the cases apart should one fail
    }
}

// A 206 status counts as success, and a redirect is followed to the body of /real.
TEST_F(HttpDownload, PartialContentAndRedirectAreAccepted)
{
    ASSERT_TRUE(server.Route(R"({"path": "/part", "status": 206, "body": "0123456789"})"));
    ASSERT_TRUE(server.Route(R"({"path": "/moved", "redirect": "/real"})"));
    ASSERT_TRUE(server.Route(R"({"path": "/real", "body": "real body"})"));
    DownloadError error = DLERR_HTTP;
    EXPECT_TRUE(HttpDownloadToFile(server.Url("/part"), nullptr, error, dir / L"a"));
    EXPECT_EQ(error, DLERR_OK);
    EXPECT_EQ(ReadAll(dir / L"a"), "0123456789");
    EXPECT_TRUE(HttpDownloadToFile(server.Url("/moved"), nullptr, error, dir / L"b"));
    EXPECT_EQ(ReadAll(dir / L"b"), "real body");
}

// An empty body replaces an existing file's contents with an empty file.
TEST_F(HttpDownload, EmptyBodyGivesAnEmptyFile)
{
    ASSERT_TRUE(server.Route(R"({"path": "/empty", "body": ""})"));
    DownloadError error = DLERR_HTTP;
    WriteAll(dir / L"e", "old contents");
    EXPECT_TRUE(HttpDownloadToFile(server.Url("/empty"), nullptr, error, dir / L"e"));
    EXPECT_EQ(error, DLERR_OK);
    EXPECT_TRUE(FileExists(dir / L"e"));
    EXPECT_EQ(ReadAll(dir / L"e"), "");
}

// A truncated .torrent under its own name would be loaded as if whole: a
// failed body leaves the earlier file, and nothing beside it.
TEST_F(HttpDownload, BodyCutShortFailsWithErrorZeroAndKeepsTheEarlierFile)
{
    // A body cut off at 70,000 of 100,000 bytes makes the call return false while error stays
    // DLERR_OK, so the failure shows in the return value alone. The earlier "c" is kept, and no
    // file is made where none existed.
    ASSERT_TRUE(server.Route(R"({"path": "/cut", "body_size": 100000, "cut_after": 70000})"));
    DownloadError error = DLERR_HTTP;
    WriteAll(dir / L"c", "earlier");
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/cut"), nullptr, error, dir / L"c"));
    EXPECT_EQ(error, DLERR_OK);
    EXPECT_EQ(ReadAll(dir / L"c"), "earlier");
    EXPECT_FALSE(FileExists(dir / L"c.part"));
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/cut"), nullptr, error, dir / L"d"));
    EXPECT_FALSE(FileExists(dir / L"d"));
}

// Cancelling at call 0 ends the fetch before any connection, so the server records no requests.
// Cancelling at call 1 comes after the first chunk was written, and that partial file is removed
// too.
TEST_F(HttpDownload, SinkCancelsBeforeTheStartOrAfterAChunk)
{
    ASSERT_TRUE(server.Route(R"({"path": "/big", "body_size": 300000})"));
    const std::wstring target = dir / L"big";
    RecordingSink before(0);
    DownloadError error = DLERR_OK;
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/big"), &before, error, target));
    EXPECT_EQ(error, DLERR_CANCELLED);
    EXPECT_FALSE(FileExists(target));
    EXPECT_TRUE(server.Requests().empty()); // no connection was made

    RecordingSink after(1);
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/big"), &after, error, target));
    EXPECT_EQ(error, DLERR_CANCELLED);
    ASSERT_EQ(after.calls.size(), 2u);
    EXPECT_FALSE(FileExists(target)); // the chunk written went with the partial file
    EXPECT_FALSE(FileExists(target + L".part"));
}

// The engine loads no .torrent above 15,728,640 bytes: a bigger one is
// refused from its header, before a byte reaches the disk.
TEST_F(HttpDownload, ContentLengthAboveTheEngineCapIsRefused)
{
    // The cap is 15,728,640 bytes. One byte over is refused, and so is 4,294,967,295, which fits
    // in 32 bits. Error starts as DLERR_CANCELLED so that each row proves the call sets it.
    struct Case
    {
        const char* route;
        DownloadError error;
    } cases[] = {
        {R"({"path": "/x", "content_length": 15728641, "body": "abc", "close": true})", DLERR_HTTP},
        {R"({"path": "/x", "content_length": 4294967295, "body": "abc", "close": true})", DLERR_HTTP},
        // At the cap it is taken: this one then fails only for its short body.
        {R"({"path": "/x", "content_length": 15728640, "body": "abc", "close": true})", DLERR_OK},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server.Route(c.route));
        const std::wstring target = dir / L"x.torrent";
        DownloadError error = DLERR_CANCELLED;
        EXPECT_FALSE(HttpDownloadToFile(server.Url("/x"), nullptr, error, target)) << c.route;
        EXPECT_EQ(error, c.error) << c.route;
        EXPECT_FALSE(FileExists(target)) << c.route;
        EXPECT_FALSE(FileExists(target + L".part")) << c.route;
    }
}

// The program's time limits run ten times faster in these tests: a
// server's "every 10 s" is every 1 s here.
constexpr int kScale = 10;

// Converts program seconds to real seconds as text: 10 gives "1.000000".
std::string ScaledSeconds(double programSeconds)
{
    return std::to_string(programSeconds / kScale);
}

// A server that accepts and then goes quiet, trickles or stops fails like
// an unreachable one once a limit of the fetch ran out, and leaves the
// earlier file.
TEST_F(HttpDownload, SilentTricklingOrStoppedServerFailsByTheLimits)
{
    // The four routes are a server that accepts and then says nothing, one that stalls before the
    // first body byte, one that stalls after 50,000 bytes, and a trickle paced at
    // ScaledSeconds(10). Each must fail with DLERR_HTTP and keep the earlier file.
    for (const std::string& route : {std::string(R"({"path": "/q", "silent": true})"),
                                     std::string(R"({"path": "/q", "body_size": 100000, "stall_after": 0})"),
                                     std::string(R"({"path": "/q", "body_size": 100000, "stall_after": 50000})"),
                                     R"({"path": "/q", "body_size": 1000, "trickle": )" + ScaledSeconds(10) + "}"}) {
        ASSERT_TRUE(server.Route(route));
        const std::wstring target = dir / L"q.torrent";
        WriteAll(target, "earlier");
        // The limits run on this clock, so a program-time limit passes in a tenth of the real
        // time.
        const FastClock clock(kScale);
        DownloadError error = DLERR_OK;
        EXPECT_FALSE(
            HttpDownloadToFile(server.Url("/q"), nullptr, error, target, nullptr, TorrentFetchLimits(), &clock))
            << route;
        EXPECT_EQ(error, DLERR_HTTP) << route;
        EXPECT_EQ(ReadAll(target), "earlier") << route;
        EXPECT_FALSE(FileExists(target + L".part")) << route;
    }
}

// A large game's .torrent on a slow line: 1.3 MB at 32 KiB/s, 40 s on the
// program's clock, arrives whole.
TEST_F(HttpDownload, LargeTorrentOnASlowLineArrivesWhole)
{
    const uint32_t size = 1300000;
    // The server sends 327,680 real bytes per second, which is 32 KiB per second of program time.
    // 1,300,000 / 32,768 ≈ 39.7 program seconds, within the limits.
    ASSERT_TRUE(server.Route(R"({"path": "/big.torrent", "body_size": )" + std::to_string(size) + R"(, "rate": )" +
                             std::to_string(32 * 1024 * kScale) + "}"));
    const FastClock clock(kScale);
    RecordingSink sink;
    DownloadError error = DLERR_HTTP;
    const std::wstring target = dir / L"big.torrent";
    const auto start = clock.Now();
    EXPECT_TRUE(
        HttpDownloadToFile(server.Url("/big.torrent"), &sink, error, target, nullptr, TorrentFetchLimits(), &clock));
    EXPECT_EQ(error, DLERR_OK);
    // Over 30,000 ms passed on the scaled clock, so the limits allowed a long transfer that was
    // still making progress.
    EXPECT_GT((clock.Now() - start).count(), 30000);
    EXPECT_TRUE(ReadAll(target) == TestHttpServer::PatternBytes(size));
    EXPECT_EQ(sink.calls.back(), std::make_pair(size, size));
}

// The window's stop flag, raised while the server is silent or sends
// slowly, ends the fetch at once.
TEST_F(HttpDownload, StopFlagEndsAFetchFromASilentOrSlowServer)
{
    // There is no FastClock here, so the slow route needs about 40 real seconds. Both routes are
    // therefore still running when the stopper raises the job's cancel flag after 1.5 s.
    for (const char* route : {R"({"path": "/demo.torrent", "silent": true})",
                              R"({"path": "/demo.torrent", "body_size": 1300000, "rate": 32768})"}) {
        ASSERT_TRUE(server.Route(route));
        std::atomic<BOOL> stop{FALSE};
        DownloadJob job;
        job.path = dir / L"Games\\demo.torrent";
        job.url = server.Url("/demo.torrent");
        job.cancel = &stop;
        std::thread stopper([&] {
            Sleep(1500);
            stop = TRUE;
        });
        DownloadError error = DLERR_OK;
        const DWORD start = GetTickCount();
        EXPECT_EQ(RunDownloadJob(job, error), 0) << route;
        // The fetch must end within 3 s of its start, that is, soon after the flag is raised.
        EXPECT_LT(GetTickCount() - start, 3000u) << route;
        stopper.join();
        EXPECT_EQ(error, DLERR_CANCELLED) << route;
        EXPECT_FALSE(FileExists(job.path)) << route;
        EXPECT_FALSE(FileExists(job.path + L".part")) << route;
    }
}

// The server is started and then stopped, so its port no longer answers. The fetch fails with
// DLERR_HTTP and creates no file.
TEST_F(HttpDownload, UnreachableServerIsAnHttpFailure)
{
    TestHttpServer gone;
    ASSERT_TRUE(gone.Start());
    const std::wstring url = gone.Url("/g.torrent");
    gone.Stop();
    DownloadError error = DLERR_OK;
    EXPECT_FALSE(HttpDownloadToFile(url, nullptr, error, dir / L"u"));
    EXPECT_EQ(error, DLERR_HTTP);
    EXPECT_FALSE(FileExists(dir / L"u"));
}

// RunDownloadJob creates the missing Games\Demo folders, returns 1 and sets job.result to 1.
TEST_F(HttpDownload, JobCreatesMissingFoldersAndOverwritesAReadOnlyTarget)
{
    ASSERT_TRUE(server.Route(R"({"path": "/demo.torrent", "body": "torrent bytes"})"));
    DownloadJob job;
    job.path = dir / L"Games\\Demo\\demo.torrent";
    job.url = server.Url("/demo.torrent");
    DownloadError error = DLERR_HTTP;
    EXPECT_EQ(RunDownloadJob(job, error), 1);
    EXPECT_EQ(job.result, 1);
    EXPECT_EQ(ReadAll(job.path), "torrent bytes");

    ASSERT_TRUE(server.Route(R"({"path": "/demo.torrent", "body": "newer"})"));
    // A read-only target is still replaced, and the new file has no read-only attribute.
    SetFileAttributesW(job.path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(RunDownloadJob(job, error), 1);
    EXPECT_EQ(ReadAll(job.path), "newer");
    EXPECT_FALSE(GetFileAttributesW(job.path.c_str()) & FILE_ATTRIBUTE_READONLY);

    // A 404 makes the job return 0, set job.result to 0 and report DLERR_HTTP, with the file from
    // the previous run left as it was.
    ASSERT_TRUE(server.Route(R"({"path": "/demo.torrent", "status": 404})"));
    EXPECT_EQ(RunDownloadJob(job, error), 0);
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(error, DLERR_HTTP);
    EXPECT_EQ(ReadAll(job.path), "newer"); // untouched by a failed status
}

// MakeDirectoryPath accepts a trailing backslash and does nothing for a folder that already
// exists. A path of 300 characters or more creates nothing, not even its first new level.
TEST_F(HttpDownload, MakeDirectoryPathWalksEveryLevelAndRefusesLongPaths)
{
    MakeDirectoryPath(dir / L"a\\b\\c\\");
    EXPECT_TRUE(FileExists(dir / L"a\\b\\c"));
    MakeDirectoryPath(dir / L"a\\b\\c"); // exists: nothing to do
    std::wstring deep = dir.Path();
    while (deep.size() < 300)
        deep += L"\\level";
    MakeDirectoryPath(deep);
    EXPECT_FALSE(FileExists(dir / L"level"));
}

// HttpDownloadToFile creates no folders, unlike RunDownloadJob, so a missing parent folder gives
// DLERR_CREATE_FILE.
TEST_F(HttpDownload, CannotCreateTheTarget)
{
    ASSERT_TRUE(server.Route(R"({"path": "/x", "body": "abc"})"));
    DownloadError error = DLERR_OK;
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/x"), nullptr, error, dir / L"missing\\x"));
    EXPECT_EQ(error, DLERR_CREATE_FILE);
}
