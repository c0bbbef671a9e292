// The memory of a URL's addresses whose connects failed, and the address
// choice that passes over them while another address works.
#include "engine/address_memory.hpp"
#include "engine/torrent_sources.hpp"
#include "tests/engine/manual_clock.hpp"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tg {
namespace {

using namespace std::chrono_literals;

lt::address const v6 = lt::make_address("::1");
lt::address const v4 = lt::make_address("127.0.0.1");
lt::address const v4b = lt::make_address("127.0.0.2");

TEST(AddressMemory, WhichFailuresTellAgainstTheAddress)
{
    namespace error = boost::asio::error;
    struct row
    {
        lt::error_code ec;
        char const* word; // nullptr: the address is not to blame
    } const rows[] = {
        {error::connection_refused, "refused"},
        {error::host_unreachable, "unreachable"},
        {error::network_unreachable, "unreachable"},
        {error::network_down, "unreachable"},
        {error::address_family_not_supported, "unreachable"},
        {make_error_code(boost::system::errc::address_not_available), "unreachable"},
        {error::timed_out, "timed out"},
        {lt::errors::timed_out, "timed out"},
        // Failures of this side, or a connect closed as the slower one.
        {error::operation_aborted, nullptr},
        {error::no_buffer_space, nullptr},
        {error::no_descriptors, nullptr},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(failure_of_address(r.ec), r.word != nullptr) << r.ec.message();
        if (r.word) {
            EXPECT_EQ(failure_word(r.ec), r.word);
        }
    }
}

TEST(AddressMemory, RememberedUntilASuccessOrTenMinutes)
{
    test::manual_clock clock;
    address_memory m;
    time_point const t0 = clock.now();
    // The first failure is news; a repeat is not.
    EXPECT_TRUE(remember_failed(m, v6, t0));
    EXPECT_FALSE(remember_failed(m, v6, t0 + 1s));
    EXPECT_TRUE(remembered_dead(m, v6, t0 + 1s));
    EXPECT_FALSE(remembered_dead(m, v4, t0 + 1s));
    // Ten minutes from the last failure.
    EXPECT_TRUE(remembered_dead(m, v6, t0 + 1s + 10min - 1ms));
    EXPECT_FALSE(remembered_dead(m, v6, t0 + 1s + 10min));
    // Past its time, a failure is news again.
    EXPECT_TRUE(remember_failed(m, v6, t0 + 11min));
    EXPECT_EQ(m.dead.size(), 1u);
    // A connect that succeeds ends it at once.
    forget(m, v6);
    EXPECT_FALSE(remembered_dead(m, v6, t0 + 11min));
    EXPECT_TRUE(m.dead.empty());
    EXPECT_TRUE(remember_failed(m, v6, t0 + 12min));
    // Forgetting one address keeps the others.
    EXPECT_TRUE(remember_failed(m, v4, t0 + 12min));
    forget(m, v4);
    EXPECT_TRUE(remembered_dead(m, v6, t0 + 12min));
}

// The choice over a name's addresses (port 80), with sources holding some
// of them and some remembered dead, from a given rotation start.
TEST(AddressMemory, ChoicePassesOverDeadAddressesWhileAnotherWorks)
{
    struct row
    {
        char const* name;
        std::vector<lt::address> list;
        std::vector<lt::address> dead; // remembered at the start
        lt::time_duration later;       // when the choice is made
        std::vector<lt::address> held; // by connected sources
        int rotation;                  // s_url_seed_address_rotation before
        std::size_t chosen;
        int rotation_after;
    };
    auto const none = lt::time_duration(0);
    row const rows[] = {
        {"refused v6 passed over for v4", {v6, v4}, {v6}, none, {}, 0, 1, 1},
        {"v4 at the start point anyway", {v6, v4}, {v6}, none, {}, 1, 1, 2},
        {"counter wraps, v6 still passed over", {v6, v4}, {v6}, none, {}, 2, 1, 0},
        {"every address dead: chosen as without memory", {v6, v4}, {v6, v4}, none, {}, 0, 0, 1},
        {"every address dead, held one skipped as ever", {v6, v4}, {v6, v4}, none, {v6}, 0, 1, 1},
        {"the working address held: still not the dead one", {v6, v4}, {v6}, none, {v4}, 0, 1, 1},
        {"ten minutes later v6 is chosen again", {v6, v4}, {v6}, lt::minutes(10), {}, 0, 0, 1},
        {"nine minutes later it is not", {v6, v4}, {v6}, lt::minutes(9), {}, 0, 1, 1},
        {"the others rotate as before", {v6, v4, v4b}, {v6}, none, {}, 2, 2, 3},
        {"the others spread as before", {v6, v4, v4b}, {v6}, none, {v4}, 0, 2, 1},
        {"the others all held: the first from the start", {v6, v4, v4b}, {v6}, none, {v4, v4b}, 2, 2, 3},
        {"no memory: as ever", {v6, v4}, {}, none, {}, 0, 0, 1},
        {"no memory, v6 held: as ever", {v6, v4}, {}, none, {v6}, 0, 1, 1},
        {"a dead address not in the list changes nothing", {v4, v4b}, {v6}, none, {}, 0, 0, 1},
    };
    for (auto const& r : rows) {
        test::manual_clock clock;
        source_registry reg(clock);
        for (std::size_t i = 0; i < r.held.size(); ++i) {
            reg.add_url_seed("u");
            reg.find_direct_http_source(std::int32_t(i + 1))->endpoint = lt::tcp::endpoint(r.held[i], 80);
        }
        address_memory m;
        for (auto const& a : r.dead)
            remember_failed(m, a, clock.now());
        std::vector<lt::tcp::endpoint> list;
        for (auto const& a : r.list)
            list.emplace_back(a, 80);
        s_url_seed_address_rotation = std::int16_t(r.rotation);
        std::vector<bool> const over = passed_over(m, list, clock.now() + r.later);
        EXPECT_EQ(choose_url_seed_address(reg, list, over), r.chosen) << r.name;
        EXPECT_EQ(s_url_seed_address_rotation, r.rotation_after) << r.name;
    }
}

} // namespace
} // namespace tg
