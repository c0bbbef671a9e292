// Direct-HTTP sources against servers that end keep-alive connections by
// themselves (after a number of requests, by a clean close, a reset or
// "Connection: close"): the game completes, nothing that arrived is asked for
// again, and the source reconnects without counting a failure.
#include "engine/direct_http_engine.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    bool complete(torrent_handle const& h)
    {
        return wait_until([&] { return h.status().is_seeding; }, 90s);
    }
    // The server's answer to `r` broken off after `blocks` whole blocks and a
    // few bytes more, then the connection ended by `end` (a cut marker).
    std::vector<std::string> answer_cut_after(test::http_request const& r, int blocks, char const* end)
    {
        std::string const whole = server.serve(r);
        std::size_t const body = whole.find("\r\n\r\n") + 4;
        return {whole.substr(0, body + std::size_t(blocks) * 16384 + 100), end};
    }
};

char const* name(ending how)
{
    switch (how) {
    case ending::fin:
        return "clean close";
    case ending::reset:
        return "reset";
    case ending::connection_close:
        return "Connection: close";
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
            for (std::size_t i = requests_before; i < all.size(); ++i)
                ++asked[all[i].range];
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
            if (n < pieces) {
                EXPECT_GE(reconnects, pieces / n - 1) << what;
            }

            // No failure logged; the limit learnt once, when the server left
            // requests unanswered.
            auto const lines = log.lines();
            int learnt = 0;
            for (std::size_t i = lines_before; i < lines.size(); ++i) {
                bool const failure = lines[i].find("disconnected") != std::string::npos &&
                    lines[i].find("torrent finished") == std::string::npos;
                EXPECT_FALSE(failure) << what << ": " << lines[i];
                learnt += lines[i].find("closes connections after") != std::string::npos;
            }
            EXPECT_LE(learnt, 1) << what << "\n" << log.text();
            engine.remove_torrent(h);
            if (HasFailure())
                return;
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
        if (r.index != 0)
            return std::nullopt;
        return answer_cut_after(r, 3, test::http_test_server::cut_reset);
    });
    torrent_handle h = test::add_with_sources(engine, file, leech.path(), {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log.text();
    EXPECT_EQ(test::read_file(leech / "game.bin"), test::read_file(served / "game.bin"));
    auto const reqs = server.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].range, "bytes=0-65535");
    auto const again =
        std::find_if(reqs.begin() + 1, reqs.end(), [](auto const& r) { return r.range.find("bytes=0-") == 0; });
    EXPECT_EQ(again, reqs.end()) << "the first blocks were asked for again";
    auto const rest =
        std::find_if(reqs.begin() + 1, reqs.end(), [](auto const& r) { return r.range == "bytes=49152-65535"; });
    EXPECT_NE(rest, reqs.end()) << "no request for the rest of the first piece";
    // Whole blocks came before the reset: no failure, and a lone answer cut
    // short teaches no limit.
    for (auto const& l : log.lines()) {
        EXPECT_EQ(l.find("disconnected"), std::string::npos) << l;
        EXPECT_EQ(l.find("closes connections after"), std::string::npos) << l;
    }
}

TEST_F(DirectHttpClosing, EndInTheMiddleOfAnAnswerTeachesTheAnswersThatBegan)
{
    constexpr int piece = 64 * 1024;
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 16 * piece}}, piece);
    // The first connection's second answer breaks off after two whole blocks
    // and the server closes, further requests asked: as the client sees a
    // server that reset a connection while its answers still waited in its
    // send buffer (a reset here could also throw away the bytes the test
    // means to send, so the close is a clean one).
    server.set_script([&](test::http_request const& r) -> std::optional<std::vector<std::string>> {
        if (r.connection != 0 || r.index != 1)
            return std::nullopt;
        return answer_cut_after(r, 2, test::http_test_server::cut_fin);
    });
    torrent_handle h = test::add_with_sources(engine, file, leech.path(), {server.url("/game.bin")});
    ASSERT_TRUE(complete(h)) << log.text();
    EXPECT_EQ(test::read_file(leech / "game.bin"), test::read_file(served / "game.bin"));

    auto const reqs = server.requests();
    ASSERT_GE(reqs.size(), 3u);
    ASSERT_EQ(reqs[1].range, "bytes=65536-131071");
    // The two whole blocks that came are kept: only the rest is asked again.
    for (std::size_t i = 2; i < reqs.size(); ++i)
        EXPECT_NE(reqs[i].range, "bytes=65536-131071");
    EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(), [](auto const& q) { return q.range == "bytes=98304-131071"; }),
              1);
    // The server had begun its second answer: two requests on the next
    // connection, learnt once, and no failure. As this server keeps every
    // connection it is given, the allowance grows one at a time after that.
    std::map<int, int> per_connection;
    for (auto const& q : reqs)
        if (q.connection > 0)
            ++per_connection[q.connection];
    ASSERT_FALSE(per_connection.empty());
    EXPECT_LE(per_connection.begin()->second, 2);
    int most = 2;
    for (auto const& [connection, asked] : per_connection) {
        EXPECT_LE(asked, most + 1) << "connection " << connection;
        most = std::max(most, asked);
    }
    EXPECT_EQ(log.lines_with("closes connections after 2 answers"), 1) << log.text();
    for (auto const& l : log.lines())
        EXPECT_EQ(l.find("disconnected"), std::string::npos) << l;
}

} // namespace
} // namespace tg
