// The source registry: numbering, retiring, erasing, address test, rates and
// the rows of sources without a live connection.
#include "engine/source_registry.hpp"
#include "tests/engine/manual_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>

namespace tg {
namespace {

using namespace std::chrono_literals;
using state = direct_http_source::state_t;

// Exercises source_registry, which keeps direct HTTP sources keyed by integer ids starting at 1,
// with time taken from an injected manual clock. The fixture shares one manual_clock with the
// registry, so time moves only on advance. ids lists the keys in iteration order, and state_of
// reads one source's state. Tests cover id reuse, retiring by the URL a source was added with, the
// address-in-use check, rates, the rows for sources with no live connection, the id cap, connect
// steps that throw, and lookups dropped on erase.
class SourceRegistry : public ::testing::Test
{
protected:
    test::manual_clock clock;
    // clock is declared before reg, so it is already built when reg is initialised from it.
    source_registry reg{clock};

    std::vector<std::int32_t> ids()
    {
        std::vector<std::int32_t> v;
        for (auto const& [id, s] : reg.sources())
            v.push_back(id);
        return v;
    }
    // No null check is made; callers pass only ids known to exist.
    state state_of(std::int32_t id) { return reg.find_direct_http_source(id)->state; }
};

TEST_F(SourceRegistry, NewSourceHasItsInitialValues)
{
    reg.add_url_seed("http://a/x");
    direct_http_source const* s = reg.find_direct_http_source(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 1);
    EXPECT_EQ(s->url, "http://a/x");
    EXPECT_EQ(s->state, direct_http_source::idle);
    // Until a source connects, it holds the unspecified IPv4 address with port 0.
    EXPECT_TRUE(s->endpoint.address().is_v4());
    EXPECT_EQ(s->endpoint, lt::tcp::endpoint(lt::address_v4(), 0));
    EXPECT_TRUE(s->client.empty());
    EXPECT_FALSE(s->reported);
    EXPECT_FALSE(s->was_connected);
    EXPECT_EQ(s->total_download + s->sampled_download + s->total_upload + s->sampled_upload, 0);
    // Rate sampling starts when the source is added, so its first rate covers the time since then.
    EXPECT_EQ(s->sample_time, clock.now());
    EXPECT_EQ(reg.find_direct_http_source(2), nullptr);
}

TEST_F(SourceRegistry, SameUrlTwiceGivesTwoSources)
{
    reg.add_url_seed("http://a/x");
    reg.add_url_seed("http://a/x");
    // URLs are not deduplicated; each add makes a new source with the next id.
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(reg.num_url_seeds(), 2);
}

TEST_F(SourceRegistry, ErasedNumbersAreHandedOutAgainLowestFirst)
{
    for (int i = 0; i < 3; ++i)
        reg.add_url_seed("u");
    // Worked case: ids 1, 2 and 3 exist, and removing 2 frees it. The next add takes 2 rather than
    // 4, and the add after that takes 4.
    reg.remove_direct_http_source(2);
    EXPECT_EQ(reg.num_url_seeds(), 2);
    reg.add_url_seed("v");
    EXPECT_EQ(reg.find_direct_http_source(2)->url, "v");
    reg.add_url_seed("w");
    EXPECT_EQ(ids(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    reg.remove_direct_http_source(9); // unknown: nothing happens
    EXPECT_EQ(reg.num_url_seeds(), 4);
}

TEST_F(SourceRegistry, RemoveUrlSeedMarksTheFirstMatchOnlyAndAgain)
{
    reg.add_url_seed("v");
    reg.add_url_seed("u");
    reg.add_url_seed("u");
    // remove_url_seed only marks the source removing and keeps it in the count, so num_url_seeds
    // still gives 3 below.
    reg.remove_url_seed("u");
    EXPECT_EQ(state_of(1), state::idle);
    EXPECT_EQ(state_of(2), state::removing);
    EXPECT_EQ(state_of(3), state::idle);
    // The second call finds source 2 again, already marked, and leaves 3 idle, so repeating a
    // removal never retires a second copy.
    reg.remove_url_seed("u");
    EXPECT_EQ(state_of(2), state::removing);
    EXPECT_EQ(state_of(3), state::idle);
    EXPECT_EQ(reg.num_url_seeds(), 3);
}

// The match is byte for byte: host case, path case and a trailing slash all count, and an empty
// URL matches only an empty one.
TEST_F(SourceRegistry, RemoveUrlSeedComparesBytesExactly)
{
    struct row
    {
        char const* stored;
        char const* asked;
        bool marks;
    } const rows[] = {
        {"http://h/game/", "http://h/game/", true},
        {"http://h/game/", "http://H/game/", false},
        {"http://h/game/", "http://h/Game/", false},
        {"http://h/game/", "http://h/game", false},
        {"http://h/game", "http://h/game/", false},
        {"http://h/game/", "", false},
        {"", "", true},
    };
    for (auto const& r : rows) {
        // A fresh registry for each row makes the stored URL always source 1.
        source_registry fresh(clock);
        fresh.add_url_seed(r.stored);
        fresh.remove_url_seed(r.asked);
        EXPECT_EQ(fresh.find_direct_http_source(1)->state == state::removing, r.marks) << r.stored << " / " << r.asked;
    }
}

TEST_F(SourceRegistry, RedirectedSourceIsRetiredByTheUrlItWasAddedWith)
{
    // The connection rule retires by the URL it added; a redirect must not
    // make a source it can never retire.
    reg.add_url_seed("http://old/");
    reg.add_url_seed("http://old/");
    reg.find_direct_http_source(1)->url = "http://new/";
    reg.remove_url_seed("http://new/");
    EXPECT_EQ(state_of(1), state::idle);
    reg.remove_url_seed("http://old/");
    EXPECT_EQ(state_of(1), state::removing);
    EXPECT_EQ(state_of(2), state::idle);
}

// A source counts while it is not removing and its address equals the one asked about, whatever
// the port. An IPv4-mapped IPv6 address is another family and does not match.
TEST_F(SourceRegistry, AddressInUseComparesAddressesNotPorts)
{
    reg.add_url_seed("a");
    direct_http_source* s = reg.find_direct_http_source(1);
    s->endpoint = lt::tcp::endpoint(lt::make_address("127.0.0.1"), 80);
    s->state = state::connected;
    struct row
    {
        char const* addr;
        int port;
        bool in_use;
    } const rows[] = {
        {"127.0.0.1", 80, true},  {"127.0.0.1", 8080, true},
        {"127.0.0.2", 80, false}, {"::ffff:127.0.0.1", 80, false}, // another family
        {"0.0.0.0", 0, false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(reg.direct_http_address_in_use(lt::tcp::endpoint(lt::make_address(r.addr), r.port)), r.in_use)
            << r.addr << ":" << r.port;
    // Once a source is marked removing, it no longer holds its address.
    s->state = state::removing;
    EXPECT_FALSE(reg.direct_http_address_in_use(lt::tcp::endpoint(lt::make_address("127.0.0.1"), 81)));
}

TEST_F(SourceRegistry, AddressInUseComparesIpv6ScopeIds)
{
    reg.add_url_seed("a");
    lt::address_v6 a = lt::make_address_v6("fe80::1");
    a.scope_id(2);
    reg.find_direct_http_source(1)->endpoint = lt::tcp::endpoint(a, 80);
    EXPECT_TRUE(reg.direct_http_address_in_use(lt::tcp::endpoint(a, 1)));
    lt::address_v6 b = a;
    b.scope_id(3);
    // The same IPv6 address with a different scope id is a different address here, while the port
    // still does not matter.
    EXPECT_FALSE(reg.direct_http_address_in_use(lt::tcp::endpoint(b, 80)));
}

TEST_F(SourceRegistry, NeverConnectedSourceHoldsTheAnyAddress)
{
    reg.add_url_seed("a");
    EXPECT_TRUE(reg.direct_http_address_in_use(lt::tcp::endpoint(lt::address_v4(), 5)));
    reg.remove_url_seed("a");
    EXPECT_FALSE(reg.direct_http_address_in_use(lt::tcp::endpoint(lt::address_v4(), 5)));
}

TEST(SourceRates, WholeMillisecondsWithAFloorOfOne)
{
    test::manual_clock clock;
    struct row
    {
        std::int64_t bytes;
        lt::time_duration elapsed;
        std::int64_t rate;
    } const rows[] = {
        {1500, 3ms, 500000},
        {1500, 0ms, 1500000},
        {1500, std::chrono::microseconds(999), 1500000}, // truncated to 0 ms
        {1000, 1500us, 1000000},                         // truncated to 1 ms
        {7, 3ms, 2333},                                  // division truncates
        {0, 1s, 0},
        {1 << 20, 1s, 1 << 20},
    };
    // Rate is bytes times 1000 over whole elapsed milliseconds, with at least 1 ms. For example, 7
    // bytes in 3 ms give 7000 / 3 = 2333, and 1500 bytes in 999 us give 0 ms, raised to 1, hence
    // 1500000.
    for (auto const& r : rows) {
        direct_http_source s("u", 1, clock.now());
        s.total_download = r.bytes;
        s.total_upload = r.bytes;
        time_point const later = clock.now() + r.elapsed;
        EXPECT_EQ(s.download_rate(later), r.rate) << r.bytes;
        EXPECT_EQ(s.upload_rate(later), r.rate) << r.bytes;
    }
}

TEST(SourceRates, SampleRestartsTheMeasurement)
{
    test::manual_clock clock;
    direct_http_source s("u", 1, clock.now());
    s.total_download = 5000;
    clock.advance(1s);
    EXPECT_EQ(s.download_rate(clock.now()), 5000);
    // The sample resets the baseline, so afterwards 100 new bytes over 100 ms give 1000 per second
    // and the earlier 5000 no longer count.
    s.take_rate_sample(clock.now());
    EXPECT_EQ(s.download_rate(clock.now()), 0);
    s.total_download += 100;
    clock.advance(100ms);
    EXPECT_EQ(s.download_rate(clock.now()), 1000);
}

TEST_F(SourceRegistry, RowsOfSourcesWithoutALiveConnection)
{
    reg.add_url_seed("never");    // 1: never connected: no row
    reg.add_url_seed("ended");    // 2: connected once, connection gone
    reg.add_url_seed("retiring"); // 3: connected once, removing: no row
    reg.add_url_seed("live");     // 4: its live connection reported itself
    reg.add_url_seed("idle");     // 5: connected once, no traffic
    for (int id = 2; id <= 5; ++id)
        reg.find_direct_http_source(id)->was_connected = true;
    direct_http_source* ended = reg.find_direct_http_source(2);
    ended->state = state::retry_wait;
    ended->endpoint = lt::tcp::endpoint(lt::make_address("127.0.0.1"), 8080);
    ended->client = "Direct HTTP";
    ended->total_download = 3000;
    ended->total_upload = 250;
    reg.find_direct_http_source(3)->state = state::removing;
    reg.find_direct_http_source(4)->reported = true;
    reg.find_direct_http_source(5)->state = state::resolving;

    // Advancing exactly one second makes each speed equal the bytes moved: 3000 bytes give
    // down_speed 3000.
    clock.advance(1s);
    std::vector<peer_record> v;
    reg.append_rows_without_connection(v);
    // Only sources 2 and 5 get rows: 1 never connected, 3 is removing and 4 was reported by its
    // live connection.
    ASSERT_EQ(v.size(), 2u);
    peer_record const& r = v[0];
    EXPECT_EQ(r.source_id, 2);
    EXPECT_EQ(r.ip, ended->endpoint);
    EXPECT_EQ(r.client, "Direct HTTP");
    EXPECT_EQ(r.connection_type, lt::peer_info::web_seed);
    EXPECT_EQ(r.total_download, 3000);
    EXPECT_EQ(r.total_upload, 250);
    EXPECT_EQ(r.down_speed, 3000);
    EXPECT_EQ(r.up_speed, 250);
    // The seed flag goes with bytes that arrived since the last sample; source 5 moved none and
    // gets no flags.
    EXPECT_EQ(r.flags, lt::peer_info::seed);
    EXPECT_EQ(r.payload_down_speed, 0);
    EXPECT_EQ(v[1].source_id, 5);
    EXPECT_EQ(v[1].flags, lt::peer_flags_t{});
    EXPECT_TRUE(v[1].client.empty());
    EXPECT_EQ(v[1].ip, lt::tcp::endpoint(lt::address_v4(), 0));

    // The row took a sample; no record keeps its reported flag.
    EXPECT_EQ(ended->sampled_download, 3000);
    EXPECT_EQ(ended->sample_time, clock.now());
    // Collecting clears reported on every source, so a live connection must report itself again
    // each round or get a row here.
    for (auto const& [id, s] : reg.sources())
        EXPECT_FALSE(s.reported) << id;

    // Next collection: no new bytes, so no seed flag; the live source now
    // gets a row of its own since nothing reported it.
    v.clear();
    reg.append_rows_without_connection(v);
    // Source 2 comes first again, now with no new bytes, followed by 4 and then 5.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].down_speed, 0);
    EXPECT_EQ(v[0].flags, lt::peer_flags_t{});
    EXPECT_EQ(v[1].source_id, 4);
}

TEST_F(SourceRegistry, CountStopsAtItsSixteenBitLimit)
{
    // Adds past max_sources do nothing: the count stays at the cap, and the highest id equals it.
    for (int i = 0; i < source_registry::max_sources + 5; ++i)
        reg.add_url_seed("u");
    EXPECT_EQ(reg.num_url_seeds(), source_registry::max_sources);
    EXPECT_EQ(reg.sources().rbegin()->first, source_registry::max_sources);
}

TEST_F(SourceRegistry, ConnectStepThatThrowsLeavesNoSourcePending)
{
    for (int i = 0; i < 4; ++i)
        reg.add_url_seed("http://a/x");
    for (auto& [id, s] : reg.sources())
        s.state = direct_http_source::connect_pending;
    std::vector<std::int32_t> called;
    // connect_each calls the step for every id, even after one throws. Each throw, std::bad_alloc
    // included, becomes one failure message naming the source, and that source is put in
    // retry_wait with retry_at 30 s later, replacing the state the step had set.
    auto const failures = reg.connect_each({1, 2, 3, 4}, 30, [&](std::int32_t id) {
        called.push_back(id);
        reg.find_direct_http_source(id)->state = direct_http_source::resolving;
        if (id == 2)
            throw std::bad_alloc();
        if (id == 3)
            throw std::runtime_error("resolver");
    });
    EXPECT_EQ(called, (std::vector<std::int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[1].find("source 3"), std::string::npos);
    EXPECT_EQ(state_of(1), direct_http_source::resolving);
    EXPECT_EQ(state_of(4), direct_http_source::resolving);
    for (std::int32_t id : {2, 3}) {
        EXPECT_EQ(state_of(id), direct_http_source::retry_wait) << id;
        EXPECT_EQ(reg.find_direct_http_source(id)->retry_at, clock.now() + 30s) << id;
    }
}

TEST_F(SourceRegistry, ErasingASourceDropsItsLookup)
{
    for (int i = 0; i < 3; ++i)
        reg.add_url_seed("u");
    // start_lookup records a token for each source, and lookup_current is true only for that
    // source's latest token.
    reg.start_lookup(1, 10);
    reg.start_lookup(2, 11);
    EXPECT_TRUE(reg.lookup_current(2, 11));
    EXPECT_FALSE(reg.lookup_current(2, 10));
    reg.remove_direct_http_source(2);
    reg.add_url_seed("v"); // number 2 again
    // Removing source 2 dropped its lookup, so the new source that reuses number 2 does not
    // inherit token 11.
    EXPECT_FALSE(reg.lookup_current(2, 11));
    reg.find_direct_http_source(1)->state = direct_http_source::removing;
    // erase takes an iterator and drops the lookup too, here on a source already marked removing.
    reg.erase(reg.sources().find(1));
    EXPECT_FALSE(reg.lookup_current(1, 10));
}

} // namespace
} // namespace tg
