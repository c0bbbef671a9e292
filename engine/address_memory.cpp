/*
 * Keeps, per URL, a list of server addresses whose connects failed, each with an expiry time, and
 * sorts connect errors into refused, unreachable and timed out. remember_failed keeps at most one
 * entry per address and prunes expired ones first; forget removes an address after a successful
 * connect; passed_over marks which endpoints the address choice skips at a given moment.
 */
#include "engine/address_memory.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>

namespace tg {

namespace {

namespace error = boost::asio::error;

enum class failure { none, refused, unreachable, timed_out };

failure failure_kind(lt::error_code const& ec)
{
    if (ec == error::connection_refused)
        return failure::refused;
    // A family without a route here fails at once, before any packet: no
    // address of it will answer either.
    if (ec == error::host_unreachable || ec == error::network_unreachable || ec == error::network_down ||
        ec == error::address_family_not_supported || ec == boost::system::errc::address_not_available)
        return failure::unreachable;
    if (ec == error::timed_out || ec == lt::errors::timed_out)
        return failure::timed_out;
    return failure::none;
}

void drop_expired(address_memory& m, time_point now)
{
    auto& v = m.dead;
    // An entry expires at exactly until, matching remembered_dead, which requires until > now.
    v.erase(std::remove_if(v.begin(), v.end(), [now](dead_address const& d) { return d.until <= now; }), v.end());
}

} // namespace

bool failure_of_address(lt::error_code const& ec)
{
    return failure_kind(ec) != failure::none;
}

std::string failure_word(lt::error_code const& ec)
{
    switch (failure_kind(ec)) {
    case failure::refused:
        return "refused";
    case failure::unreachable:
        return "unreachable";
    case failure::timed_out:
        return "timed out";
    case failure::none:
        break;
    }
    // Other errors are logged with the error's own message.
    return ec.message();
}

bool remember_failed(address_memory& m, lt::address const& a, time_point now)
{
    // Pruning first means an address whose time has run out is added as new and returns true, so
    // it is logged again.
    drop_expired(m, now);
    time_point const until = now + dead_address_time;
    for (dead_address& d : m.dead) {
        if (d.address == a) {
            d.until = until;
            return false;
        }
    }
    m.dead.push_back({a, until});
    return true;
}

void forget(address_memory& m, lt::address const& a)
{
    auto& v = m.dead;
    v.erase(std::remove_if(v.begin(), v.end(), [&](dead_address const& d) { return d.address == a; }), v.end());
}

bool remembered_dead(address_memory const& m, lt::address const& a, time_point now)
{
    return std::any_of(m.dead.begin(), m.dead.end(),
                       [&](dead_address const& d) { return d.address == a && d.until > now; });
}

std::vector<bool> passed_over(address_memory const& m, std::vector<lt::tcp::endpoint> const& list, time_point now)
{
    std::vector<bool> over(list.size(), false);
    bool any_alive = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        over[i] = remembered_dead(m, list[i].address(), now);
        any_alive = any_alive || !over[i];
    }
    // Example: with two endpoints, one dead gives [true, false]; both dead gives [false, false],
    // so one is still tried. An empty list gives an empty result.
    if (!any_alive)
        over.assign(list.size(), false);
    return over;
}

} // namespace tg
