// Whole downloads from Direct-HTTP sources alone against nginx's own range
// and keep-alive serving, several connections to one URL, every byte checked.
#include "engine/direct_http_engine.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/nginx_server.hpp"
#include "tests/engine/session_fixture.hpp"
#include "tests/engine/tls_test_certs.hpp"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

namespace tg {
namespace {

using namespace std::chrono_literals;

// Each test starts a real nginx over served/. Here the engine is built from the session alone,
// with no clock passed in.
class DirectHttpNginx : public ::testing::Test
{
protected:
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    lt::session session{test::with_file_disk_io(test::loopback_settings())};
    direct_http_engine engine{session};
    std::string error_log; // nginx's, kept after it stops

    // Before the component makes its TLS context.
    static void SetUpTestSuite() { ASSERT_TRUE(test::trust_test_ca()); }

    // The server sits in an optional so either the plain or the TLS variant can be built in place.
    // It stops when this function returns, after its error log has been copied into error_log.
    bool download(std::vector<char> const& file, std::string const& url, int connections, bool tls = false)
    {
        std::optional<test::nginx_server> server;
        if (tls)
            server.emplace(TG_NGINX, served.path(), test::test_cert("server.pem"), test::test_cert("server.key"));
        else
            server.emplace(TG_NGINX, served.path());
        test::nginx_server& nginx = *server;
        if (!nginx.running()) {
            ADD_FAILURE() << "nginx did not start";
            return false;
        }
        // Gives `connections` copies of one URL. Each copy is a separate source, with its own id
        // and its own connection.
        torrent_handle h = test::add_with_sources(engine, file, leech.path(),
                                                  std::vector<std::string>(std::size_t(connections), nginx.url(url)));
        // This wait's result is not checked here. st.is_seeding below carries the outcome,
        // together with nginx's error log.
        test::wait_until([&] { return h.status().is_seeding; }, 120s);
        // Every source was connected and has its own row and traffic.
        std::vector<peer_record> rows;
        lt::torrent_status st;
        EXPECT_TRUE(test::settled_rows(h, rows, st));
        std::set<std::int32_t> ids;
        // The per-source download totals must add up to the torrent's payload total, so no
        // source's traffic is missed or counted twice.
        std::int64_t sum = 0;
        for (auto const& r : rows) {
            ids.insert(r.source_id);
            sum += r.total_download;
        }
        error_log = nginx.error_log();
        EXPECT_TRUE(st.is_seeding) << error_log;
        EXPECT_EQ(h.num_url_seeds(), connections);
        EXPECT_EQ(int(ids.size()), connections);
        EXPECT_EQ(sum, st.total_payload_download);
        EXPECT_GE(st.total_payload_download, st.total_wanted);
        engine.remove_torrent(h);
        return st.is_seeding;
    }
};

TEST_F(DirectHttpNginx, SingleFileFromFourConnections)
{
    // 24 MiB plus 4321 bytes in 256 KiB pieces is 96 whole pieces plus a last piece of 4321 bytes.
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 24 * 1024 * 1024 + 4321}}, 256 * 1024);
    ASSERT_TRUE(download(file, "/game.bin", 4));
    // The removed torrent's last writes land in the disk I/O's time.
    test::wait_until([&] { return test::read_file(leech / "game.bin") == test::read_file(served / "game.bin"); }, 10s);
    EXPECT_EQ(test::read_file(leech / "game.bin"), test::read_file(served / "game.bin"));
}

TEST_F(DirectHttpNginx, MultiFileFromThreeConnections)
{
    // One path holds non-ASCII bytes and a space; nginx must still find it as a file in served/.
    std::vector<test::test_file> const files = {{"data/tr\xc3\xb2 ch\xc6\xa1i.pak", 5 * 1024 * 1024 + 17},
                                                {"readme.txt", 999},
                                                {"bin/game.exe", 3 * 1024 * 1024 + 1}};
    auto const file = test::make_torrent(served.path(), "Game", files, 128 * 1024);
    // The base URL is "/": each file is fetched from below it, under the torrent's name "Game".
    ASSERT_TRUE(download(file, "/", 3));
    auto const same = [&](test::test_file const& f) {
        return test::read_file(leech / ("Game/" + f.path)) == test::read_file(served / ("Game/" + f.path));
    };
    // Waits up to 10 s for late writes, then checks each file separately so a failure names its
    // path.
    test::wait_until([&] { return std::all_of(files.begin(), files.end(), same); }, 10s);
    for (auto const& f : files)
        EXPECT_TRUE(same(f)) << f.path;
}

TEST_F(DirectHttpNginx, MultiFileOverTlsFromThreeConnections)
{
    std::vector<test::test_file> const files = {{"data/tr\xc3\xb2 ch\xc6\xa1i.pak", 5 * 1024 * 1024 + 17},
                                                {"readme.txt", 999},
                                                {"bin/game.exe", 3 * 1024 * 1024 + 1}};
    auto const file = test::make_torrent(served.path(), "Game", files, 128 * 1024);
    // The last argument starts nginx with the test certificate. SetUpTestSuite has already made
    // the test CA trusted.
    ASSERT_TRUE(download(file, "/", 3, true));
    auto const same = [&](test::test_file const& f) {
        return test::read_file(leech / ("Game/" + f.path)) == test::read_file(served / ("Game/" + f.path));
    };
    test::wait_until([&] { return std::all_of(files.begin(), files.end(), same); }, 10s);
    for (auto const& f : files)
        EXPECT_TRUE(same(f)) << f.path;
}

TEST_F(DirectHttpNginx, HybridTorrentWithPadFiles)
{
    // The engine's default torrent: each file padded to the next piece with
    // pad files, which are not on the server and never asked for.
    std::vector<test::test_file> const files = {{"data/big.pak", 5 * 1024 * 1024 + 17},
                                                {"readme.txt", 999},
                                                {"bin/game.exe", 3 * 1024 * 1024 + 1},
                                                {"data/tail.bin", 64 * 1024 + 5}};
    // Empty create flags give the default torrent. There, the first three files are not multiples
    // of 64 KiB, so each is padded, which is why at least three pad files are required.
    auto const file = test::make_torrent(served.path(), "Game", files, 64 * 1024, {}, lt::create_flags_t{});
    lt::torrent_info const ti(file, lt::from_span);
    int pads = 0;
    for (auto const i : ti.files().file_range())
        pads += ti.files().pad_file_at(i) ? 1 : 0;
    ASSERT_GE(pads, 3) << "the torrent has no pad files";
    ASSERT_TRUE(download(file, "/", 3));
    // nginx logs requests for files it does not have. No ".pad" in that log means no pad file was
    // requested.
    EXPECT_EQ(error_log.find(".pad"), std::string::npos) << error_log;
    auto const same = [&](test::test_file const& f) {
        return test::read_file(leech / ("Game/" + f.path)) == test::read_file(served / ("Game/" + f.path));
    };
    test::wait_until([&] { return std::all_of(files.begin(), files.end(), same); }, 10s);
    for (auto const& f : files)
        EXPECT_TRUE(same(f)) << f.path;
}

} // namespace
} // namespace tg
