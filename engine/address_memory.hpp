// What the Direct-HTTP sources of one torrent remember of a URL's server
// addresses: an address whose connect failed (refused, unreachable, timed
// out) is passed over by the address choice while another address of the
// name works, until a connect to it succeeds or dead_address_time passes.
// Many players have a broken IPv6 route while the server's name has an IPv6
// address: without the memory, each new connection would choose it again
// and wait there. Plain data and free functions; used under the component's
// lock.
#pragma once

#include "engine/source_clock.hpp"

#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/socket.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace tg {

// How long an address that failed is passed over.
constexpr std::chrono::minutes dead_address_time{10};

struct dead_address
{
    lt::address address;
    time_point until; // by the component's clock
};

// One URL's memory.
struct address_memory
{
    std::vector<dead_address> dead;
};

// Whether a connect's failure tells against the address: refused,
// unreachable (host or network, or no route for its family here) or timed
// out. A local failure (no socket left, a cancelled connect) does not.
bool failure_of_address(lt::error_code const& ec);

// How the log says such a failure: "refused", "unreachable" or "timed out".
std::string failure_word(lt::error_code const& ec);

// Remembers `a` dead until dead_address_time after `now` (from now again
// when it already was). True when it was not remembered dead before: worth
// one log line, where a repeat is not.
bool remember_failed(address_memory& m, lt::address const& a, time_point now);

// A connect to `a` succeeded: it is no longer passed over.
void forget(address_memory& m, lt::address const& a);

// Whether `a` is remembered dead at `now`; one whose time has passed is not.
bool remembered_dead(address_memory const& m, lt::address const& a, time_point now);

// Which entries of `list` the address choice passes over at `now`: those
// remembered dead while another entry is not; none when every entry is
// (something must still be tried).
std::vector<bool> passed_over(address_memory const& m, std::vector<lt::tcp::endpoint> const& list, time_point now);

} // namespace tg
