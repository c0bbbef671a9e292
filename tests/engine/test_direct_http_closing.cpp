// Direct-HTTP sources against servers that end keep-alive connections by
// themselves (after a number of requests, by a clean close, a reset or
// "Connection: close"): the game completes, nothing that arrived is asked for
// again, and the source reconnects without counting a failure.
#include "engine/direct_http_engine.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace tg {
namespace {

using namespace std::chrono_literals;

using test::wait_until;
using ending = test::http_test_server::ending;

class DirectHttpClosing : public ::testing::Test
{
protected:
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    test::http_test_server server{served.path()};
    test::source_session sources;
    direct_http_engine& engine = sources.engine;
    test::recorded_log& log = sources.log;
    bool complete(torrent_handle const& h) { return wait_until([&] { return h.status().is_seeding; }, 90s); }
};

char const* name(ending how)
{
    switch (how) {
    case ending::fin: return "clean close";
    case ending::reset: return "reset";
    case ending::connection_close: return "Connection: close";
    }
    return "?";
}

TEST_F(DirectHttpClosing, ServerEndingConnectionsAfterNAnswers)
{
    constexpr int piece = 16 * 1024;
    constexpr int pieces = 48;
    int round = 0;
    for (ending const how : {ending::fin, ending::reset, ending::connection_close}) {
        for (int const n : {1, 2, 3, 100}) {
            std::string const what = std::string(name(how)) + " after " + std::to_string(n);
            std::string const file_name = "g" + std::to_string(round++) + ".bin";
            auto const file = test::make_torrent(served.path(), file_name, {{"", pieces * piece - 99}}, piece);
            server.end_connections_after(n, how);
            std::size_t const requests_before = server.requests().size();
            int const connections_before = server.connections();
            std::size_t const lines_before = log.lines().size();
            torrent_handle h = test::add_with_sources(engine, file, leech.path(), {server.url("/" + file_name)});
            ASSERT_TRUE(complete(h)) << what << "\n" << log.text();
            EXPECT_EQ(test::read_file(leech / file_name), test::read_file(served / file_name)) << what;

            // Every range asked once: what arrived before a close was kept.
            // A reset throws away the answers the server had not sent yet,
            // those of one connection at most: they are asked again.
            auto const all = server.requests();
            std::map<std::string, int> asked;
            for (std::size_t i = requests_before; i < all.size(); ++i) ++asked[all[i].range];
            int repeated = 0;
            for (auto const& [range, times] : asked) {
                EXPECT_LE(times, 2) << what << ": " << range;
                repeated += times - 1;
            }
            EXPECT_LE(repeated, how == ending::reset ? n : 0) << what;
            int const reconnects = server.connections() - connections_before - 1;
            EXPECT_LE(int(all.size() - requests_before), pieces + reconnects) << what;
            // Each connection asks at most what the server answers: no
            // answer is lost to a close, so none is asked twice.
            if (n < pieces) EXPECT_GE(reconnects, pieces / n - 1) << what;

            // No failure logged; the limit learnt once, when the server left
            // requests unanswered.
            auto const lines = log.lines();
            int learnt = 0;
            for (std::size_t i = lines_before; i < lines.size(); ++i) {
                bool const failure = lines[i].find("disconnected") != std::string::npos
                    && lines[i].find("torrent finished") == std::string::npos;
                EXPECT_FALSE(failure) << what << ": " << lines[i];
                learnt += lines[i].find("closes connections after") != std::string::npos;
            }
            EXPECT_LE(learnt, 1) << what << "\n" << log.text();
            engine.remove_torrent(h);
            if (HasFailure()) return;
        }
    }
}

TEST_F(DirectHttpClosing, HalfReceivedPieceResumesFromItsFirstMissingBlock)
{
    constexpr int piece = 64 * 1024;
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 4 * piece}}, piece);
    // The first answer brings three whole blocks and part of the fourth,
    // then the server resets the connection.
    server.set_script([&](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        if (r.index != 0) return std::nullopt;
        std::string const whole = server.serve(r);
        std::size_t const body = whole.find("\r\n\r\n") + 4;
        return std::vector<std::string>{whole.substr(0, body + 3 * 16384 + 100), test::http_test_server::cut_reset};
    });
    torrent_handle h = test::add_with_sources(engine, file, leech.path(), {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log.text();
    EXPECT_EQ(test::read_file(leech / "game.bin"), test::read_file(served / "game.bin"));
    auto const reqs = server.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].range, "bytes=0-65535");
    auto const again = std::find_if(reqs.begin() + 1, reqs.end(), [](auto const& r) { return r.range.find("bytes=0-") == 0; });
    EXPECT_EQ(again, reqs.end()) << "the first blocks were asked for again";
    auto const rest = std::find_if(reqs.begin() + 1, reqs.end(), [](auto const& r) { return r.range == "bytes=49152-65535"; });
    EXPECT_NE(rest, reqs.end()) << "no request for the rest of the first piece";
}

} // namespace
} // namespace tg
