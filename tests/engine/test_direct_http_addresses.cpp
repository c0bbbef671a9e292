// A server name with an IPv6 and an IPv4 address where only the IPv4 one
// serves, as for players whose IPv6 route is broken: the game is served on
// 127.0.0.1, and [::1] at the same port either refuses connects or never
// answers them. The name is "localhost" with both loopback addresses, as
// Windows resolves it; no resolver here gives both (the host's hosts file
// maps it to 127.0.0.1 alone, Wine asks the host's), so the component is
// given that answer in place of its lookup.
#include "engine/direct_http_engine.hpp"
#include "engine/torrent_sources.hpp"
#include "tests/engine/dead_ports.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"
#include "tests/engine/tls_test_certs.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tg {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

enum class v6_side { refusing, silent };

struct server_case
{
    char const* name;
    bool tls;
    v6_side v6;
    int sources;
};

void PrintTo(server_case const& c, std::ostream* os)
{
    *os << c.name;
}

class DirectHttpAddresses : public ::testing::TestWithParam<server_case>
{
protected:
    // Before any session or component makes its TLS context.
    static void SetUpTestSuite() { ASSERT_TRUE(test::trust_test_ca()); }

    static lt::settings_pack settings()
    {
        lt::settings_pack s = test::source_session::settings();
        // Far beyond what the test waits: a connect that gets through has
        // been overtaken, not timed out.
        s.set_int(lt::settings_pack::peer_connect_timeout, 600);
        return s;
    }

    void SetUp() override
    {
        ip::tcp::endpoint const at(ip::make_address("::1"), std::uint16_t(server.port()));
        if (GetParam().v6 == v6_side::silent)
            silent.emplace(ioc, at);
        else
            refusing.emplace(ioc, at);
        engine.set_host_addresses("localhost", {lt::make_address("::1"), lt::make_address("127.0.0.1")});
        // Each connection asks twice and ends: many connects, each with an
        // address choice.
        server.end_connections_after(2, test::http_test_server::ending::fin);
    }

    std::string url() const
    {
        return std::string(GetParam().tls ? "https" : "http") + "://localhost:" + std::to_string(server.port()) +
            "/big.bin";
    }

    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    // 64 pieces of 16 KiB.
    std::vector<char> game = test::make_torrent(served.path(), "big.bin", {{"", 1024 * 1024}}, 16 * 1024);
    test::http_test_server server = GetParam().tls
        ? test::http_test_server(served.path(), test::test_identity("server"))
        : test::http_test_server(served.path());
    boost::asio::io_context ioc;
    std::optional<test::refusing_port> refusing;
    std::optional<test::silent_port> silent;
    test::recorded_log log;
    lt::session session{test::with_file_disk_io(settings())};
    direct_http_engine engine{session};
};

TEST_P(DirectHttpAddresses, GameCompletesOverTheAddressThatWorks)
{
    log.attach(engine);
    // The first source chooses [::1], the list's first address: with one
    // source, nothing is fetched unless its connect there is overtaken.
    s_url_seed_address_rotation = 0;
    int const sources = GetParam().sources;
    torrent_handle h = test::add_with_sources(engine, game, leech.path(), std::vector<std::string>(sources, url()));
    // Every connection that got through shows the address that answered,
    // whichever its source chose.
    lt::tcp::endpoint const v4(lt::make_address("127.0.0.1"), std::uint16_t(server.port()));
    int established_rows = 0;
    std::vector<lt::tcp::endpoint> elsewhere;
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::vector<peer_record> rows;
            h.get_peer_info(rows);
            for (auto const& r : rows) {
                bool const live = bool(r.flags & lt::peer_info::local_connection);
                if (r.source_id == 0 || !live || !(r.flags & lt::peer_info::seed))
                    continue;
                ++established_rows;
                if (r.ip != v4)
                    elsewhere.push_back(r.ip);
            }
            return h.status().is_seeding;
        },
        120s))
        << log.text();
    EXPECT_EQ(test::read_file(leech / "big.bin"), test::read_file(served / "big.bin"));
    EXPECT_GT(established_rows, 0);
    EXPECT_TRUE(elsewhere.empty()) << elsewhere.front();
    EXPECT_EQ(log.lines_with("timed out"), 0) << log.text();
    // The name, not the address, is what the certificate is checked
    // against. (A connection still in its handshake when the game
    // completes is closed there: that is no refusal.)
    if (GetParam().tls) {
        EXPECT_EQ(server.refused_handshakes(), 0);
    }
    int failed = 0;
    for (auto const& s : h.sources())
        failed += s.failed_connects;

    std::string const remembered = "[::1]:" + std::to_string(server.port()) + " refused; other addresses first";
    // Many connects, each with its own address choice: 64 pieces, two a
    // connection.
    EXPECT_GE(server.connections(), 16);
    if (GetParam().v6 == v6_side::refusing) {
        // Refused once, remembered, one line; only the connects that chose
        // it before the first refusal was known tried it.
        EXPECT_EQ(log.lines_with(remembered), 1) << log.text();
        EXPECT_GE(failed, 1);
        EXPECT_LE(failed, sources);
    } else {
        // Overtaken, not failed: nothing remembered against it.
        EXPECT_EQ(log.lines_with("other addresses first"), 0) << log.text();
        EXPECT_EQ(failed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DirectHttpAddresses,
                         ::testing::Values(server_case{"HttpV6Refused", false, v6_side::refusing, 4},
                                           server_case{"HttpV6Silent", false, v6_side::silent, 1},
                                           server_case{"HttpsV6Refused", true, v6_side::refusing, 4},
                                           server_case{"HttpsV6Silent", true, v6_side::silent, 1}),
                         [](::testing::TestParamInfo<server_case> const& i) { return std::string(i.param.name); });

// Neither address answers: the connect time-out still ends the race, and
// both addresses are remembered, each with one line however often the
// source tries again (every pass: it waits no time).
TEST(DirectHttpAddressesSilent, ConnectTimeOutEndsTheRaceAndRemembersBoth)
{
    boost::asio::io_context ioc;
    test::silent_port v4(ioc, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    int const port = v4.endpoint().port();
    test::silent_port v6(ioc, ip::tcp::endpoint(ip::make_address("::1"), std::uint16_t(port)));
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    auto const game = test::make_torrent(served.path(), "big.bin", {{"", 64 * 1024}}, 16 * 1024);
    lt::settings_pack s = test::source_session::settings();
    s.set_int(lt::settings_pack::peer_connect_timeout, 1);
    test::recorded_log log;
    lt::session session{test::with_file_disk_io(s)};
    direct_http_engine engine{session};
    log.attach(engine);
    engine.set_host_addresses("localhost", {lt::make_address("::1"), lt::make_address("127.0.0.1")});
    torrent_handle h =
        test::add_with_sources(engine, game, leech.path(), {"http://localhost:" + std::to_string(port) + "/big.bin"});
    std::string const p = std::to_string(port);
    std::string const later = "other addresses first for 10 minutes";
    // Three connects timed out, each trying both addresses.
    ASSERT_TRUE(test::wait_until([&] { return h.sources().at(0).failed_connects >= 6; }, 60s)) << log.text();
    EXPECT_EQ(log.lines_with("[::1]:" + p + " timed out; " + later), 1) << log.text();
    EXPECT_EQ(log.lines_with("127.0.0.1:" + p + " timed out; " + later), 1) << log.text();
    // And the connection failed as a connect that times out does.
    EXPECT_EQ(log.lines_with("disconnected: " + lt::error_code(lt::errors::timed_out).message()), 1) << log.text();
}

} // namespace
} // namespace tg
