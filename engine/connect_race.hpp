// A TCP connect to a server name with addresses of both families, raced
// as RFC 8305 ("Happy Eyeballs") says: the chosen address is tried first;
// when it has not connected after race_delay, or failed before that, the
// next address of the other family is tried beside it, and so on down the
// order. The first attempt that connects wins and the others are closed.
// Many players' IPv6 route drops packets: without the race a connection
// would wait out its whole connect time-out there. Addresses remembered
// dead come last, and only when every attempt before them has failed: a
// slow attempt may still work.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <libtorrent/error_code.hpp>
#include <libtorrent/socket.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tg {

// How long an attempt has before the next address joins in.
constexpr std::chrono::milliseconds race_delay{300};

struct connect_order
{
    std::vector<lt::tcp::endpoint> endpoints; // the chosen one first
    // How many at the end are last resorts: tried once every attempt
    // before them has failed, never beside a slow one.
    std::size_t last_resorts = 0;
};

// The attempts for a name's addresses `list`: `list[chosen]`, then the
// entries of the other family in the list's order, those passed over
// (`passed_over`, as the address choice gives it) as last resorts.
// Addresses of the chosen one's own family are left to the address choice
// of later connections. Empty when `chosen` is not in the list.
connect_order race_order(std::vector<lt::tcp::endpoint> const& list, std::size_t chosen,
                         std::vector<bool> const& passed_over);

// Leaves out the entries after the first that `drop` says, keeping the
// count of last resorts right.
template <class Pred> void leave_out(connect_order& o, Pred drop)
{
    auto& v = o.endpoints;
    for (std::size_t k = v.size(); k-- > 1;) {
        if (!drop(v[k]))
            continue;
        if (k >= v.size() - o.last_resorts)
            --o.last_resorts;
        v.erase(v.begin() + std::ptrdiff_t(k));
    }
}

// Threads: the io_context's thread runs the completions, each through the
// owner's step runner, which takes the owner's lock; the owner calls
// start, cancel and pending with that lock held. Each completion holds the
// race weakly: one that finds the race gone, cancelled or past the attempt
// it was for (a closed loser, a re-armed delay) does nothing.
class connect_race : public std::enable_shared_from_this<connect_race>
{
public:
    // Runs a completion's step, or drops it when the owner has gone.
    using step_runner = std::function<void(std::function<void()> const&)>;
    // An attempt failed (`ec`, never the close of a loser); others may
    // still connect.
    using failed_handler = std::function<void(lt::tcp::endpoint const&, lt::error_code const&)>;
    // The race's end, exactly once unless cancelled first: `ec` clear with
    // the winner's connected socket (the receiver takes it) and endpoint,
    // or every attempt failed and `ec` is the last failure.
    using ended_handler =
        std::function<void(lt::error_code const&, boost::asio::ip::tcp::socket&, lt::tcp::endpoint const&)>;

    // `order` holds at least one endpoint.
    connect_race(boost::asio::io_context& ioc, connect_order order, step_runner run, failed_handler failed,
                 ended_handler ended, std::chrono::milliseconds delay = race_delay);
    connect_race(connect_race const&) = delete;
    connect_race& operator=(connect_race const&) = delete;

    // Starts the first attempt. Its events come from later completions,
    // never from inside this call.
    void start();
    // Closes every attempt; no event follows.
    void cancel();
    // The endpoints whose attempts are still under way.
    std::vector<lt::tcp::endpoint> pending() const;

private:
    struct attempt
    {
        enum state_t { connecting, failed, closed };
        attempt(boost::asio::io_context& ioc, lt::tcp::endpoint ep) : endpoint(ep), socket(ioc) {}
        lt::tcp::endpoint endpoint;
        boost::asio::ip::tcp::socket socket;
        state_t state = connecting;
    };

    // Runs `f` on the race as a step of the owner, if the race still lives.
    template <class F> void post_step(F f);
    void start_next();
    // Arms the delay while an attempt that is no last resort is left.
    void arm_delay();
    // Attempts not yet started, and those of them that are no last resort.
    std::size_t left() const { return m_order.size() - m_attempts.size(); }
    bool racers_left() const { return left() > m_last_resorts; }
    void on_attempt(std::size_t i, lt::error_code const& ec);
    // No event follows: the delay stops and every attempt still connecting
    // but `winner` is closed.
    void end_race(attempt const* winner);
    void on_delay(std::uint64_t serial);

    boost::asio::io_context& m_ioc;
    std::vector<lt::tcp::endpoint> m_order;
    std::size_t m_last_resorts;
    step_runner m_run;
    failed_handler m_failed;
    ended_handler m_ended;
    std::chrono::milliseconds m_delay;
    // Never moved once made: their connects are under way.
    std::deque<attempt> m_attempts;
    boost::asio::steady_timer m_timer;
    // Tells the delay's current wait from one cancelled by re-arming, whose
    // completion may already be queued without an error.
    std::uint64_t m_delay_serial = 0;
    bool m_over = false; // ended or cancelled
};

} // namespace tg
