// The race of a connect over a name's addresses of both families, on real
// loopback sockets: 127.0.0.1 listening, and [::1] refusing connects or
// never answering them.
#include "engine/connect_race.hpp"
#include "tests/engine/dead_ports.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <libtorrent/address.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tg {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;
using tcp = ip::tcp;

lt::tcp::endpoint ep(char const* a, int port)
{
    return lt::tcp::endpoint(lt::make_address(a), std::uint16_t(port));
}

TEST(RaceOrder, TheOtherFamilyFollowsTheChosenAddress)
{
    // Two endpoints of each family; port 80 is only compared here, never connected to.
    auto const a6 = ep("::1", 80), b6 = ep("::2", 80), a4 = ep("127.0.0.1", 80), b4 = ep("127.0.0.2", 80);
    struct row
    {
        char const* name;
        std::vector<lt::tcp::endpoint> list;
        // An index into list; one past its end gives an empty order, as the last row shows.
        std::size_t chosen;
        // Indexed like list; empty means no entry was passed over.
        std::vector<bool> passed_over;
        std::vector<lt::tcp::endpoint> order;
        // How many entries at the end of order are last resorts; in row six a6 is passed over, so
        // it goes last and the count is 1.
        std::size_t last_resorts;
    } const rows[] = {
        {"v6 chosen, v4 races it", {a6, a4}, 0, {}, {a6, a4}, 0},
        {"v4 chosen, v6 races it", {a6, a4}, 1, {}, {a4, a6}, 0},
        {"one family: no race", {a4, b4}, 0, {}, {a4}, 0},
        {"one address", {a4}, 0, {}, {a4}, 0},
        {"the other family in list order", {a6, a4, b6, b4}, 3, {}, {b4, a6, b6}, 0},
        {"dead ones of the other family last, as last resorts", {a6, b6, a4}, 2, {true, false, false}, {a4, b6, a6}, 1},
        {"the chosen one's own family is not raced", {a6, a4, b4}, 1, {true, false, false}, {a4, a6}, 1},
        {"no such entry", {a4}, 1, {}, {}, 0},
    };
    for (auto const& r : rows) {
        connect_order const o = race_order(r.list, r.chosen, r.passed_over);
        EXPECT_EQ(o.endpoints, r.order) << r.name;
        EXPECT_EQ(o.last_resorts, r.last_resorts) << r.name;
    }
}

TEST(RaceOrder, LeftOutEntriesKeepTheLastResortsRight)
{
    auto const a6 = ep("::1", 80), b6 = ep("::2", 80), c6 = ep("::3", 80), a4 = ep("127.0.0.1", 80);
    // The last two entries, b6 and c6, are the last resorts.
    connect_order o{{a4, a6, b6, c6}, 2};
    // The first entry stays whatever the filter says: the caller checked it.
    leave_out(o, [&](lt::tcp::endpoint const& e) { return e == a4 || e == c6; });
    // a4 matched the filter but stayed; c6 was one of the two last resorts, so the count falls
    // from 2 to 1.
    EXPECT_EQ(o.endpoints, (std::vector<lt::tcp::endpoint>{a4, a6, b6}));
    EXPECT_EQ(o.last_resorts, 1u);
    leave_out(o, [&](lt::tcp::endpoint const& e) { return e == a6; });
    // a6 stood before the last resorts, so removing it leaves the count at 1.
    EXPECT_EQ(o.endpoints, (std::vector<lt::tcp::endpoint>{a4, b6}));
    EXPECT_EQ(o.last_resorts, 1u);
}

// What one race reported.
struct outcome
{
    // Each endpoint the failure callback reported, in order, with its error.
    std::vector<std::pair<lt::tcp::endpoint, lt::error_code>> failed;
    // Calls of the end callback; every race is expected to end exactly once.
    int ended = 0;
    lt::error_code ec;
    lt::tcp::endpoint winner;
    bool socket_open = false;
    // Taken inside the end callback: the attempts still connecting at the moment the race ends.
    std::vector<lt::tcp::endpoint> pending_after_end;
};

class ConnectRace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        listening.open(tcp::v4());
        listening.bind(tcp::endpoint(ip::make_address("127.0.0.1"), 0));
        listening.listen();
        // The system picks the port; the other endpoints are built from it.
        port = listening.local_endpoint().port();
        // At the listener's port, so v6_refused() and v4() differ only in address family.
        refusing.emplace(ioc, tcp::endpoint(ip::make_address("::1"), std::uint16_t(port)));
        silent.emplace(ioc, tcp::endpoint(ip::make_address("::1"), 0));
        closed.emplace(ioc, tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    }

    lt::tcp::endpoint v4() const { return ep("127.0.0.1", port); }
    // [::1] at the v4 listener's port.
    lt::tcp::endpoint v6_refused() const { return refusing->endpoint(); }
    lt::tcp::endpoint v6_silent() const { return silent->endpoint(); }
    lt::tcp::endpoint v4_refused() const { return closed->endpoint(); }

    // Runs a race to its end (bounded: the race has no time-out of its own).
    outcome run(connect_order order, std::chrono::milliseconds delay = race_delay)
    {
        outcome out;
        std::shared_ptr<connect_race> r;
        // The end callback reads r, so r must be set before start() can reach it; the step runner
        // calls each step at once.
        r = std::make_shared<connect_race>(
            ioc, std::move(order), [](std::function<void()> const& step) { step(); },
            [&](lt::tcp::endpoint const& e, lt::error_code const& ec) { out.failed.emplace_back(e, ec); },
            [&](lt::error_code const& ec, tcp::socket& s, lt::tcp::endpoint const& e) {
                ++out.ended;
                out.ec = ec;
                out.winner = e;
                out.socket_open = s.is_open();
                // Moving the socket out keeps the winner's connection for the check of its remote
                // endpoint after the callback returns.
                kept.emplace(std::move(s));
                out.pending_after_end = r->pending();
            },
            delay);
        r->start();
        // The previous run left the io_context stopped once it ran out of work; without restart()
        // this run would return at once.
        ioc.restart();
        ioc.run_for(30s);
        return out;
    }

    boost::asio::io_context ioc;
    tcp::acceptor listening{ioc};
    std::optional<test::refusing_port> refusing;
    std::optional<test::silent_port> silent;
    std::optional<test::refusing_port> closed;
    int port = 0;
    // Kept across rows; each row resets it before the next.
    std::optional<tcp::socket> kept; // the winner's socket, as its owner takes it
};

TEST_F(ConnectRace, FirstToConnectWinsAndFailuresAreReported)
{
    // Only refusals are ever reported: a silent port's attempt is overtaken, not failed.
    auto const refused = lt::error_code(boost::asio::error::connection_refused);
    struct row
    {
        char const* name;
        connect_order order;
        std::optional<lt::tcp::endpoint> winner; // none: every attempt failed
        std::vector<lt::tcp::endpoint> failed;
    } const rows[] = {
        {"one address that answers", {{v4()}}, v4(), {}},
        {"the chosen one answers: no race", {{v4(), v6_silent()}}, v4(), {}},
        {"refused: the other family at once", {{v6_refused(), v4()}}, v4(), {v6_refused()}},
        {"no answer: overtaken by the other family", {{v6_silent(), v4()}}, v4(), {}},
        {"refused: a last resort next", {{v6_refused(), v4()}, 1}, v4(), {v6_refused()}},
        {"every attempt refused", {{v6_refused(), v4_refused()}}, std::nullopt, {v6_refused(), v4_refused()}},
        {"every attempt refused, the last resort too",
         {{v4_refused(), v6_refused()}, 1},
         std::nullopt,
         {v4_refused(), v6_refused()}},
        {"one address, refused", {{v4_refused()}}, std::nullopt, {v4_refused()}},
    };
    for (auto const& r : rows) {
        outcome const o = run(r.order);
        EXPECT_EQ(o.ended, 1) << r.name;
        // An ASSERT here ends the whole test, not just the row, so the index loop below never
        // reads past o.failed.
        ASSERT_EQ(o.failed.size(), r.failed.size()) << r.name;
        for (std::size_t i = 0; i < r.failed.size(); ++i) {
            EXPECT_EQ(o.failed[i].first, r.failed[i]) << r.name;
            EXPECT_EQ(o.failed[i].second, refused) << r.name << ": " << o.failed[i].second.message();
        }
        if (r.winner) {
            EXPECT_FALSE(o.ec) << r.name << ": " << o.ec.message();
            EXPECT_EQ(o.winner, *r.winner) << r.name;
            EXPECT_TRUE(o.socket_open) << r.name;
            ASSERT_TRUE(kept) << r.name;
            // The socket really is connected, to the endpoint the race named.
            EXPECT_EQ(lt::tcp::endpoint(kept->remote_endpoint()), *r.winner) << r.name;
        } else {
            EXPECT_EQ(o.ec, refused) << r.name << ": " << o.ec.message();
            EXPECT_FALSE(o.socket_open) << r.name;
        }
        // The losers are closed with the end: nothing is left connecting.
        EXPECT_TRUE(o.pending_after_end.empty()) << r.name;
        kept.reset();
    }
}

TEST_F(ConnectRace, BothConnectingEndsTheRaceOnce)
{
    // No delay: both attempts start together and both connect; the later
    // one is closed and its completion changes nothing.
    tcp::acceptor v6_listening(ioc);
    v6_listening.open(tcp::v6());
    v6_listening.bind(tcp::endpoint(ip::make_address("::1"), 0));
    v6_listening.listen();
    auto const v6 = lt::tcp::endpoint(v6_listening.local_endpoint());
    // With 0ms delay both attempts start together, so both can connect.
    outcome const o = run({{v6, v4()}}, 0ms);
    EXPECT_EQ(o.ended, 1);
    EXPECT_TRUE(o.failed.empty());
    EXPECT_FALSE(o.ec);
    // Which one connects first is not fixed.
    EXPECT_TRUE(o.winner == v6 || o.winner == v4()) << o.winner;
    EXPECT_TRUE(o.socket_open);
}

TEST_F(ConnectRace, CancelledOrDroppedRacesReportNothing)
{
    int events = 0;
    // Each race gets 0ms delay and callbacks that only count, so any report at all shows up in
    // events.
    auto make = [&](connect_order order) {
        return std::make_shared<connect_race>(
            ioc, std::move(order), [](std::function<void()> const& step) { step(); },
            [&](lt::tcp::endpoint const&, lt::error_code const&) { ++events; },
            [&](lt::error_code const&, tcp::socket&, lt::tcp::endpoint const&) { ++events; }, 0ms);
    };
    // Cancelled at once: its connects end aborted, unreported.
    auto cancelled = make({{v6_silent(), v4_refused()}});
    cancelled->start();
    // Right after start only the first endpoint is connecting.
    EXPECT_EQ(cancelled->pending(), std::vector<lt::tcp::endpoint>{v6_silent()});
    cancelled->cancel();
    // Cancel empties pending() at once, before any handler has run.
    EXPECT_TRUE(cancelled->pending().empty());
    // Dropped by its owner while connecting: its completions find it gone.
    auto dropped = make({{v6_silent(), v4()}});
    dropped->start();
    dropped.reset();
    // A runner whose owner has gone drops every step.
    auto orphan = std::make_shared<connect_race>(
        ioc, connect_order{{v6_refused(), v4()}}, [](std::function<void()> const&) {},
        [&](lt::tcp::endpoint const&, lt::error_code const&) { ++events; },
        [&](lt::error_code const&, tcp::socket&, lt::tcp::endpoint const&) { ++events; });
    orphan->start();
    // Gives the orphan's refusal and connect time to complete while its runner discards every
    // step.
    ioc.run_for(2s);
    orphan.reset();
    ioc.restart();
    ioc.run_for(30s);
    EXPECT_EQ(events, 0);
    // stopped() means the run ended for lack of work, not at 30 s: no connect or timer of any race
    // was left.
    EXPECT_TRUE(ioc.stopped());
}

TEST_F(ConnectRace, LastResortWaitsWhileAnAttemptMayStillConnect)
{
    // The chosen address gives no answer; the other is remembered dead:
    // however long the chosen one takes, the dead one is not tried beside it
    // (with no delay the next racer would start at once).
    std::vector<lt::tcp::endpoint> failed;
    int ended = 0;
    // The trailing 1 makes v4() a last resort even though it would accept.
    auto r = std::make_shared<connect_race>(
        ioc, connect_order{{v6_silent(), v4()}, 1}, [](std::function<void()> const& step) { step(); },
        [&](lt::tcp::endpoint const& e, lt::error_code const&) { failed.push_back(e); },
        [&](lt::error_code const&, tcp::socket&, lt::tcp::endpoint const&) { ++ended; }, 0ms);
    r->start();
    ioc.run_for(500ms);
    // After 500 ms only the silent attempt is out; the last resort has not been started beside it.
    EXPECT_EQ(r->pending(), std::vector<lt::tcp::endpoint>{v6_silent()});
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(ended, 0);
    // Cancelling ends the silent connect so the following run can finish for lack of work.
    r->cancel();
    ioc.restart();
    ioc.run_for(30s);
    EXPECT_TRUE(ioc.stopped());
}

} // namespace
} // namespace tg
