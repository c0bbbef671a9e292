/*
 * Builds the attempt order for a name's addresses and runs the race over it. race_order puts the
 * chosen address first, then the other family's addresses, with passed-over ones at the end as
 * last resorts. connect_race starts attempts from that order one at a time, each after the delay
 * or after a failure. Every completion holds the race weakly and re-enters through the owner's
 * step runner. Attempts are added in order, so an attempt's index is also its place in m_order.
 */
#include "engine/connect_race.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace tg {

connect_order race_order(std::vector<lt::tcp::endpoint> const& list, std::size_t chosen,
                         std::vector<bool> const& passed_over)
{
    connect_order o;
    if (chosen >= list.size())
        return o;
    o.endpoints.push_back(list[chosen]);
    bool const v6 = list[chosen].address().is_v6();
    // Entries beyond the end of passed_over count as not passed over.
    auto over = [&](std::size_t i) { return i < passed_over.size() && passed_over[i]; };
    // The first sweep takes the addresses not passed over, the second the passed-over ones, each
    // counted as a last resort. Example: list {v4 A, v6 B, v6 C}, chosen 0, passed_over {false,
    // false, true} gives A, B, C with last_resorts 1.
    for (bool const late : {false, true}) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].address().is_v6() == v6 || over(i) != late)
                continue;
            o.endpoints.push_back(list[i]);
            o.last_resorts += late;
        }
    }
    return o;
}

connect_race::connect_race(boost::asio::io_context& ioc, connect_order order, step_runner run, failed_handler failed,
                           ended_handler ended, std::chrono::milliseconds delay)
    : m_ioc(ioc), m_order(std::move(order.endpoints)), m_last_resorts(std::min(order.last_resorts, m_order.size())),
      m_run(std::move(run)), m_failed(std::move(failed)), m_ended(std::move(ended)), m_delay(delay), m_timer(ioc)
{
}

template <class F> void connect_race::post_step(F f)
{
    // The race lives through its own step even when the owner lets it go
    // there (the owner's handlers may end the connection).
    boost::asio::post(m_ioc, [w = weak_from_this(), f]() {
        if (auto r = w.lock())
            r->m_run([&] { f(*r); });
    });
}

void connect_race::start()
{
    // Starts at most once: a cancelled race, an already started one or an empty order does
    // nothing.
    if (m_over || !m_attempts.empty() || m_order.empty())
        return;
    start_next();
    arm_delay();
}

void connect_race::start_next()
{
    // The deque keeps earlier attempts' sockets in place while their connects run.
    std::size_t const i = m_attempts.size();
    attempt& a = m_attempts.emplace_back(m_ioc, m_order[i]);
    lt::error_code ec;
    a.socket.open(a.endpoint.protocol(), ec);
    if (ec) {
        // A family this machine cannot open fails like a connect would,
        // from a completion of its own.
        post_step([i, ec](connect_race& r) { r.on_attempt(i, ec); });
        return;
    }
    a.socket.async_connect(a.endpoint, [w = weak_from_this(), i](lt::error_code const& e) {
        if (auto r = w.lock())
            r->m_run([&] { r->on_attempt(i, e); });
    });
}

void connect_race::arm_delay()
{
    // Each arm bumps the serial, so a wait this cancels whose completion is already queued is
    // ignored by on_delay.
    std::uint64_t const serial = ++m_delay_serial;
    // With only last resorts or nothing left, no delay is kept; those start only from on_attempt,
    // once nothing else is connecting.
    if (!racers_left()) {
        m_timer.cancel();
        return;
    }
    m_timer.expires_after(m_delay);
    m_timer.async_wait([w = weak_from_this(), serial](lt::error_code const& ec) {
        if (ec)
            return;
        if (auto r = w.lock())
            r->m_run([&] { r->on_delay(serial); });
    });
}

void connect_race::on_delay(std::uint64_t serial)
{
    if (m_over || serial != m_delay_serial || !racers_left())
        return;
    start_next();
    arm_delay();
}

void connect_race::on_attempt(std::size_t i, lt::error_code const& ec)
{
    if (m_over || i >= m_attempts.size())
        return;
    attempt& a = m_attempts[i];
    if (a.state != attempt::connecting)
        return; // closed as a loser; its end says nothing
    if (!ec) {
        // The others were slower, not failed: closed without a word.
        end_race(&a);
        m_ended(ec, a.socket, a.endpoint);
        return;
    }
    a.state = attempt::failed;
    lt::error_code ignore;
    a.socket.close(ignore);
    m_failed(a.endpoint, ec);
    if (m_over)
        return; // the owner cancelled the race
    bool const others = std::any_of(m_attempts.begin(), m_attempts.end(),
                                    [](attempt const& o) { return o.state == attempt::connecting; });
    // Example: order A, B with last_resorts 1. A fails while alone: left() is 1, no racer is left,
    // but nothing else connects, so B starts now.
    if (racers_left() || (left() > 0 && !others)) {
        // Failed before its delay was out: the next address at once.
        start_next();
        arm_delay();
        return;
    }
    // A slower attempt may still win; the race ends only with its last failure.
    if (others)
        return;
    // Every attempt failed, so the ended handler gets the last failure with its socket and
    // endpoint.
    end_race(nullptr);
    m_ended(ec, a.socket, a.endpoint);
}

void connect_race::end_race(attempt const* winner)
{
    m_over = true;
    // Bumping the serial makes a delay completion that is already queued do nothing.
    ++m_delay_serial;
    m_timer.cancel();
    for (attempt& a : m_attempts) {
        if (&a == winner || a.state != attempt::connecting)
            continue;
        a.state = attempt::closed;
        lt::error_code ignore;
        a.socket.close(ignore);
    }
}

void connect_race::cancel()
{
    end_race(nullptr);
}

std::vector<lt::tcp::endpoint> connect_race::pending() const
{
    std::vector<lt::tcp::endpoint> v;
    // A race that is over reports nothing pending, even while closed losers' sockets finish.
    if (m_over)
        return v;
    for (attempt const& a : m_attempts)
        if (a.state == attempt::connecting)
            v.push_back(a.endpoint);
    return v;
}

} // namespace tg
