// Whole downloads from Direct-HTTP sources alone, against our scriptable
// server on 127.0.0.1: every byte checked, the request texts captured, and
// each response path seen through a real connection.
#include "engine/direct_http_engine.hpp"
#include "tests/engine/endless_http_server.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

namespace tg {
namespace {

using namespace std::chrono_literals;

using test::wait_until;

class DirectHttpTransfer : public ::testing::Test
{
protected:
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    test::http_test_server server{served.path()};
    std::vector<std::string> log;
    std::mutex log_mutex;
    lt::session session{test::with_file_disk_io(settings())};
    direct_http_engine engine{session};

    static lt::settings_pack settings()
    {
        lt::settings_pack s = test::loopback_settings();
        s.set_int(lt::settings_pack::urlseed_wait_retry, 0);
        s.set_str(lt::settings_pack::user_agent, "Tollgrove-test");
        return s;
    }

    void SetUp() override
    {
        engine.set_log([this](std::string const& line) {
            std::lock_guard<std::mutex> l(log_mutex);
            log.push_back(line);
        });
    }

    torrent_handle add(std::vector<char> const& file, std::vector<std::string> const& urls)
    {
        return test::add_with_sources(engine, file, leech.path(), urls);
    }

    bool complete(torrent_handle const& h, std::chrono::seconds limit = 60s)
    {
        return wait_until([&] { return h.status().is_seeding; }, limit);
    }

    void expect_same_files(std::string const& rel)
    {
        EXPECT_EQ(test::read_file(leech / rel), test::read_file(served / rel)) << rel;
    }

    std::string log_text()
    {
        std::lock_guard<std::mutex> l(log_mutex);
        std::string s;
        for (auto const& line : log)
            s += line + "\n";
        return s;
    }
};

TEST_F(DirectHttpTransfer, SingleFileWithSeveralConnectionsToOneUrl)
{
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 3 * 1024 * 1024 + 777}}, 64 * 1024);
    torrent_handle h = add(file, {server.url("/game.bin"), server.url("/game.bin"), server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    EXPECT_EQ(h.num_url_seeds(), 3);
    EXPECT_GE(server.connections(), 3);

    // The first request of each connection carries the User-Agent, the later
    // ones do not; every one asks for a whole piece.
    auto const reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    std::set<int> seen;
    for (auto const& r : reqs) {
        bool const first = seen.insert(r.connection).second;
        EXPECT_EQ(r.text.find("\r\nUser-Agent: Tollgrove-test\r\n") != std::string::npos, first) << r.text;
        EXPECT_EQ(r.text.compare(0, 29, "GET /game.bin HTTP/1.1\r\nHost:"), 0) << r.text;
        EXPECT_NE(r.text.find("\r\nConnection: keep-alive\r\n\r\n"), std::string::npos) << r.text;
    }

    std::vector<peer_record> rows;
    lt::torrent_status st;
    EXPECT_TRUE(test::settled_rows(h, rows, st));
    EXPECT_GE(st.total_payload_download, std::int64_t(3 * 1024 * 1024 + 777));
    EXPECT_GT(st.total_download, st.total_payload_download);
    std::int64_t sum = 0;
    for (auto const& r : rows) {
        EXPECT_GE(r.source_id, 1);
        EXPECT_EQ(r.connection_type, lt::peer_info::web_seed);
        EXPECT_EQ(r.client, "Direct HTTP");
        sum += r.total_download;
    }
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(sum, st.total_payload_download);
}

TEST_F(DirectHttpTransfer, MultiFileWithBlocksAcrossFileBoundaries)
{
    auto const file = test::make_torrent(served.path(), "Game",
                                         {{"data/a b.pak", 300001}, {"c.bin", 5}, {"sub/d.bin", 700003}}, 32 * 1024);
    torrent_handle h = add(file, {server.url("/"), server.url("")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("Game/data/a b.pak");
    expect_same_files("Game/c.bin");
    expect_same_files("Game/sub/d.bin");
    for (auto const& r : server.requests())
        EXPECT_TRUE(r.target == "/Game/data/a%20b.pak" || r.target == "/Game/c.bin" || r.target == "/Game/sub/d.bin")
            << r.target;
}

TEST_F(DirectHttpTransfer, ServerThatNeverStopsSendingIsDroppedAndOthersFinish)
{
    // Every answer names a range that starts 8 bytes late and ends one byte
    // into the second piece, then the body runs on without end: delivered
    // whole, the first piece's blocks would carry the body past its range.
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 2 * 1024 * 1024 + 321}}, 64 * 1024);
    test::endless_http_server hostile("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 8-65536/2097473\r\n\r\n",
                                      64 * 1024 * 1024);
    torrent_handle h = add(file, {hostile.url("/game.bin"), server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    // Every hostile connection was ended by the client, none ran to the cap.
    ASSERT_TRUE(wait_until([&] { return hostile.closed_by_client() + hostile.reached_cap() >= 1; }, 60s));
    EXPECT_EQ(hostile.reached_cap(), 0) << log_text();
    EXPECT_NE(log_text().find("invalid HTTP range"), std::string::npos) << log_text();
    // The source is kept, as for a range that ends before the expected data.
    EXPECT_EQ(h.num_url_seeds(), 2);
}

TEST_F(DirectHttpTransfer, PauseEndsTheConnectionsAndSendsNoRequestUntilResumed)
{
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 1024 * 1024}}, 32 * 1024);
    lt::settings_pack one;
    one.set_int(lt::settings_pack::urlseed_pipeline_size, 1);
    session.apply_settings(one);
    // One piece outstanding at a time; the fourth answer waits until the
    // session is paused.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    server.set_script([&](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        if (r.index == 3) {
            std::unique_lock<std::mutex> l(m);
            held = true;
            cv.notify_all();
            cv.wait(l, [&] { return released; });
        }
        return std::nullopt;
    });
    torrent_handle h = add(file, {server.url("/game.bin")});
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return held; })) << log_text();
    }
    session.pause();
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
    }
    cv.notify_all();
    // The held answer arrives after the pause: no request follows it, and
    // the connection ends.
    ASSERT_TRUE(wait_until([&] { return h.status().num_connections == 0; }, 10s)) << log_text();
    auto const paused_requests = server.requests();
    EXPECT_EQ(paused_requests.size(), 4u);
    session.resume();
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    auto const reqs = server.requests();
    ASSERT_GT(reqs.size(), 4u);
    // The first request after the pause comes from a connection made after
    // the resume.
    EXPECT_GT(reqs[4].connection, reqs[3].connection);
}

TEST_F(DirectHttpTransfer, LogLinesAreRateLimitedPrintableAndWithoutCredentials)
{
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 100000}}, 32 * 1024);
    // A server that closes every connection without an answer: the source
    // is reconnected once a second.
    test::http_test_server closing(served.path());
    closing.set_script([](test::http_request const&) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{};
    });
    std::string reason = "Not\rFound\x01\x1b[2J";
    reason += std::string(5000, 'A');
    server.set_script([&](test::http_request const&) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"HTTP/1.1 404 " + reason + "\r\nContent-Length: 0\r\n\r\n"};
    });
    torrent_handle h =
        add(file,
            {closing.url("/game.bin"), "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/game.bin"});
    ASSERT_TRUE(wait_until([&] { return closing.connections() >= 4 && h.num_url_seeds() == 1; }, 30s)) << log_text();
    std::string const text = log_text();
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> l(log_mutex);
        lines = log;
    }
    int same_failure = 0;
    for (auto const& line : lines) {
        same_failure += line.find("source 1 disconnected") != std::string::npos;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_LT(line.size(), 400u) << line;
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c) << " in " << line;
    }
    EXPECT_EQ(same_failure, 1) << text;
    EXPECT_NE(text.find("404 Not?Found"), std::string::npos) << text;
    EXPECT_NE(text.find("http://127.0.0.1:" + std::to_string(server.port()) + "/game.bin"), std::string::npos) << text;
}

TEST_F(DirectHttpTransfer, ThrowingLogEndsNothing)
{
    engine.set_log([](std::string const&) { throw std::runtime_error("log full"); });
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 300000}}, 32 * 1024);
    torrent_handle h = add(file, {"ftp://127.0.0.1/game.bin", server.url("/game.bin")});
    ASSERT_TRUE(complete(h));
    expect_same_files("game.bin");
    EXPECT_EQ(h.num_url_seeds(), 1);
}

class DirectHttpStatusPaths : public DirectHttpTransfer
{
protected:
    std::vector<char> single = test::make_torrent(served.path(), "game.bin", {{"", 300000}}, 32 * 1024);
    std::vector<char> multi =
        test::make_torrent(served.path(), "Game", {{"a.bin", 50001}, {"c d.bin", 70000}}, 32 * 1024);

    // Answers the first request with `pieces`, the rest normally.
    void first_answer(std::vector<std::string> pieces)
    {
        server.set_script([pieces](test::http_request const& r) -> std::optional<std::vector<std::string>> {
            if (r.index == 0)
                return pieces;
            return std::nullopt;
        });
    }
    void every_answer(std::string text)
    {
        server.set_script([text](test::http_request const&) -> std::optional<std::vector<std::string>> {
            return std::vector<std::string>{text};
        });
    }
    bool erased(torrent_handle const& h)
    {
        return wait_until([&] { return h.num_url_seeds() == 0; }, 30s);
    }
};

TEST_F(DirectHttpStatusPaths, ServiceUnavailableRetriesUnderTheSameNumber)
{
    first_answer({test::http_test_server::status(503, "Service Unavailable")});
    torrent_handle h = add(single, {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    auto const s = h.sources();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, 1);
    EXPECT_NE(log_text().find("503 Service Unavailable"), std::string::npos) << log_text();
    // A new connection (the first one's pipelined requests died with it),
    // whose first request again names the User-Agent and the first piece.
    auto const reqs = server.requests();
    auto const next = std::find_if(reqs.begin(), reqs.end(), [](auto const& r) { return r.connection > 0; });
    ASSERT_NE(next, reqs.end());
    EXPECT_NE(next->text.find("User-Agent: "), std::string::npos);
    EXPECT_EQ(next->range, "bytes=0-32767");
}

TEST_F(DirectHttpStatusPaths, RefusalsEraseTheSource)
{
    struct row
    {
        char const* what;
        std::string answer;
        char const* logged; // empty: nothing logged for the answer itself
    } const rows[] = {
        {"404", test::http_test_server::status(404, "Not Found"), "404 Not Found"},
        {"301 without location", test::http_test_server::status(301, "Moved Permanently"), "missing location header"},
        {"206 with an impossible range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-100/300000\r\n\r\nxxxx", "invalid HTTP range"},
        {"200 without length", "HTTP/1.1 200 OK\r\n\r\nxxxx", "missing content-length"},
    };
    for (auto const& r : rows) {
        every_answer(r.answer);
        std::size_t const before = server.requests().size();
        auto const file = test::make_torrent(served.path(), std::string("g-") + std::to_string(&r - rows) + ".bin",
                                             {{"", 100000}}, 32 * 1024);
        torrent_handle h = add(file, {server.url("/game.bin")});
        EXPECT_TRUE(erased(h)) << r.what;
        EXPECT_NE(log_text().find(r.logged), std::string::npos) << r.what << "\n" << log_text();
        EXPECT_GT(server.requests().size(), before) << r.what;
        engine.remove_torrent(h);
    }
}

TEST_F(DirectHttpStatusPaths, RedirectSingleFileTakesTheWholeLocation)
{
    std::filesystem::create_directories(served / "mirror");
    std::filesystem::copy_file(served / "game.bin", served / "mirror" / "game.bin");
    first_answer(
        {test::http_test_server::status(302, "Found", "Location: " + server.url("/mirror/game.bin") + "\r\n")});
    torrent_handle h = add(single, {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    auto const s = h.sources();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, 1);
    EXPECT_EQ(s[0].url, server.url("/mirror/game.bin"));
    // The first connection's pipelined requests named the old URL; every
    // later connection names the new one.
    for (auto const& r : server.requests())
        EXPECT_EQ(r.target, r.connection == 0 ? "/game.bin" : "/mirror/game.bin");
    // The new URL does not retire it; the URL it was added with does.
    h.remove_url_seed(server.url("/mirror/game.bin"));
    EXPECT_NE(h.sources()[0].state, direct_http_source::removing);
    h.remove_url_seed(server.url("/game.bin"));
    EXPECT_EQ(h.sources()[0].state, direct_http_source::removing);
}

TEST_F(DirectHttpStatusPaths, RedirectMultiFileCutsAtTheFilePath)
{
    std::filesystem::create_directories(served / "m");
    std::filesystem::copy(served / "Game", served / "m" / "Game", std::filesystem::copy_options::recursive);
    first_answer({test::http_test_server::status(302, "Found", "Location: " + server.url("/m/Game/a.bin") + "\r\n")});
    torrent_handle h = add(multi, {server.url("/")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("Game/a.bin");
    expect_same_files("Game/c d.bin");
    EXPECT_EQ(h.sources()[0].url, server.url("/m/"));
    for (auto const& r : server.requests()) {
        if (r.connection > 0) {
            EXPECT_TRUE(r.target == "/m/Game/a.bin" || r.target == "/m/Game/c%20d.bin") << r.target;
        }
    }
}

TEST_F(DirectHttpStatusPaths, SplitStatusLineAndTwoResponsesInOneRead)
{
    server.set_script([this](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        std::string const full = server.serve(r);
        if (r.index == 0)
            return std::vector<std::string>{full.substr(0, 11), full.substr(11)}; // "HTTP/1.1 20" | "6 ..."
        if (r.index == 1)
            return std::vector<std::string>{test::http_test_server::hold};
        return std::nullopt; // answers 1 and 2 leave in one write
    });
    torrent_handle h = add(single, {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log_text();
    expect_same_files("game.bin");
    EXPECT_EQ(server.connections(), 1) << log_text();
    EXPECT_EQ(h.sources()[0].id, 1);
}

TEST_F(DirectHttpStatusPaths, CorruptedRangeIsRejectedAndFetchedAgain)
{
    std::atomic<int> corrupted{0};
    server.set_script([&](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        std::string text = server.serve(r);
        if (r.range == "bytes=65536-98303" && corrupted++ == 0)
            text[text.size() - 100] ^= 0x5a;
        return std::vector<std::string>{text};
    });
    torrent_handle h = add(single, {server.url("/game.bin")});
    ASSERT_TRUE(complete(h, 90s)) << log_text();
    expect_same_files("game.bin");
    EXPECT_NE(log_text().find("piece 2 rejected"), std::string::npos) << log_text();
    int asked = 0;
    for (auto const& r : server.requests())
        asked += r.range == "bytes=65536-98303";
    EXPECT_EQ(asked, 2);
}

TEST_F(DirectHttpTransfer, SlowConnectionOfThreeHandsItsPiecesOn)
{
    // The first connection trickles 200 bytes a second (6 bytes every 30 ms):
    // its pieces alone would take minutes.
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 1024 * 1024 + 123}}, 32 * 1024);
    server.set_script([this](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        if (r.connection != 0)
            return std::nullopt;
        std::string const full = server.serve(r);
        std::vector<std::string> drip;
        for (std::size_t i = 0; i < full.size(); i += 6)
            drip.push_back(full.substr(i, 6));
        return drip;
    });
    std::string const url = server.url("/game.bin");
    torrent_handle h = add(file, {url, url, url});
    ASSERT_TRUE(complete(h, 60s)) << log_text();
    expect_same_files("game.bin");
}

TEST_F(DirectHttpStatusPaths, ServerIgnoringRangeIsGivenUp)
{
    server.set_script([this](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        test::http_request whole = r;
        whole.range.clear();
        return std::vector<std::string>{server.serve(whole)}; // 200 with the whole file
    });
    torrent_handle h = add(single, {server.url("/game.bin")});
    ASSERT_TRUE(erased(h)) << log_text();
    std::string const text = log_text();
    auto const given_up = text.find("given up for 10 minutes: the server ignored Range 3 times");
    EXPECT_NE(given_up, std::string::npos) << text;
    EXPECT_EQ(text.find("given up", given_up + 1), std::string::npos) << text;
    EXPECT_LE(server.connections(), 3) << text;
}

TEST_F(DirectHttpStatusPaths, RedirectLoopEndsTheSourceAfterFive)
{
    server.set_script([this](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        std::string const to = r.target == "/a.bin" ? "/b.bin" : "/a.bin";
        return std::vector<std::string>{
            test::http_test_server::status(302, "Found", "Location: " + server.url(to) + "\r\n")};
    });
    torrent_handle h = add(single, {server.url("/a.bin")});
    ASSERT_TRUE(erased(h)) << log_text();
    EXPECT_NE(log_text().find("more than 5 redirects in a row"), std::string::npos) << log_text();
    // The first connection and one after each of the five redirects.
    EXPECT_EQ(server.connections(), 6) << log_text();
}

} // namespace
} // namespace tg
