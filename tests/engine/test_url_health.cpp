// The waits a URL's answers ask for: Retry-After in both its forms, the
// back-off without one, and how many unproven pieces a URL may have.
#include "engine/url_health.hpp"

#include <gtest/gtest.h>

namespace tg {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::int64_t nov_1994 = 784111777;

TEST(UrlHealth, RetryAfterInSecondsOrAsADate)
{
    struct row
    {
        char const* retry_after;
        char const* date;
        std::int64_t now;
        int seconds;
    } const rows[] = {
        {"", "", nov_1994, -1},
        {"20", "", nov_1994, 20},
        {" 0 ", "", nov_1994, 0},
        {"3600", "", nov_1994, 3600},
        {"3601", "", nov_1994, 3600},
        {"99999999999999999999999", "", nov_1994, 3600}, // no overflow
        {"-5", "", nov_1994, -1},
        {"20s", "", nov_1994, -1},
        {"soon", "", nov_1994, -1},
        // A date is taken against the server's own Date when it sent one...
        {"Sun, 06 Nov 1994 08:50:07 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 0, 30},
        {"Sunday, 06-Nov-94 08:50:07 GMT", "Sun Nov  6 08:49:37 1994", 0, 30},
        // ...else against the system clock.
        {"Sun, 06 Nov 1994 08:50:07 GMT", "", nov_1994, 30},
        {"Sun, 06 Nov 1994 08:50:07 GMT", "not a date", nov_1994, 30},
        {"Sun, 06 Nov 1994 08:49:00 GMT", "", nov_1994, 0},    // already past
        {"Mon, 07 Nov 1994 08:49:37 GMT", "", nov_1994, 3600}, // a day: bounded to an hour
        {"Sun, 06 Nov 1994 08:50:07 XYZ", "", nov_1994, -1},
    };
    for (auto const& r : rows)
        EXPECT_EQ(retry_after_seconds(r.retry_after, r.date, r.now), r.seconds) << r.retry_after << " / " << r.date;
}

TEST(UrlHealth, BusyWaitBacksOffWithoutRetryAfter)
{
    struct row
    {
        int retry_after;
        int wait_retry;
        int in_a_row;
        int seconds;
    } const rows[] = {
        {-1, 0, 1, 5},   {-1, 0, 2, 10},     {-1, 0, 3, 20},      {-1, 0, 6, 160},
        {-1, 0, 7, 300}, {-1, 0, 1000, 300}, {-1, 30, 1, 30},     {-1, 30, 4, 40}, // never less than urlseed_wait_retry
        {20, 0, 1, 20},  {20, 0, 9, 20},                          // the server's word, whatever the count
        {20, 30, 1, 30}, {0, 0, 1, 0},       {-1, 7200, 1, 3600}, // bounded to an hour
    };
    for (auto const& r : rows)
        EXPECT_EQ(busy_wait_seconds(r.retry_after, r.wait_retry, r.in_a_row), r.seconds)
            << r.retry_after << " " << r.wait_retry << " " << r.in_a_row;
}

TEST(UrlHealth, UnprovenPiecesAreFewAndFewerThanTheGame)
{
    EXPECT_EQ(untrusted_piece_limit(1), 1);
    EXPECT_EQ(untrusted_piece_limit(7), 1);
    EXPECT_EQ(untrusted_piece_limit(10), 2);
    EXPECT_EQ(untrusted_piece_limit(16), 4);
    EXPECT_EQ(untrusted_piece_limit(100000), 4);
}

TEST(UrlHealth, WaitEndIsTheLaterOfGiveUpAndBusy)
{
    url_health h;
    EXPECT_EQ(url_wait_end(h, "http://a/"), time_point{});
    time_point const t0 = lt::clock_type::now();
    h["http://a/"].busy_until = t0 + std::chrono::seconds(20);
    h["http://a/"].given_up_until = t0 + std::chrono::seconds(600);
    h["http://b/"].busy_until = t0 + std::chrono::seconds(20);
    EXPECT_EQ(url_wait_end(h, "http://a/"), t0 + std::chrono::seconds(600));
    EXPECT_EQ(url_wait_end(h, "http://b/"), t0 + std::chrono::seconds(20));
    EXPECT_EQ(url_wait_end(h, "http://c/"), time_point{});
}

TEST(UrlHealth, RequestLimitLearntFromHowTheServerEndedAConnection)
{
    struct row
    {
        char const* what;
        connection_end end;
        int requests;
        bool known;
    } const rows[] = {
        // answered, unanswered, announced, cut mid-answer
        {"announced after 3", {3, 2, true, false}, 3, true},
        {"announced after 3, nothing more asked", {3, 0, true, false}, 3, true},
        {"announced on every answer", {1, 4, true, false}, 1, true},
        {"clean end after 3 with 2 asked past them", {3, 2, false, false}, 3, true},
        {"clean end after all that was asked", {3, 0, false, false}, 0, true},
        {"cut in the 2nd answer, 2 more asked", {1, 3, false, true}, 2, false},
        {"cut in the 1st answer, 3 more asked", {0, 4, false, true}, 1, false},
        {"cut in the only answer under way", {2, 1, false, true}, 0, false},
        {"cut in a lone request", {0, 1, false, true}, 0, false},
    };
    for (auto const& r : rows) {
        request_limit const l = learnt_request_limit(r.end);
        EXPECT_EQ(l.requests, r.requests) << r.what;
        if (l.requests > 0)
            EXPECT_EQ(l.known, r.known) << r.what;
    }
}

// A lower bound grows one at a time while the server keeps the connections
// it is given, and stays once an end shows it too high; a known limit never
// grows.
TEST(UrlHealth, RequestLimitGrowsFromALowerBoundUntilTheServerShowsIt)
{
    url_state u;
    EXPECT_TRUE(take_request_limit(u, {1, false}));
    EXPECT_EQ(u.requests_per_connection, 1);
    grow_request_limit(u, 1);
    grow_request_limit(u, 1); // a second connection of the same allowance
    EXPECT_EQ(u.requests_per_connection, 2);
    grow_request_limit(u, 2);
    EXPECT_EQ(u.requests_per_connection, 3);
    EXPECT_FALSE(take_request_limit(u, {4, false})); // never raised by an end
    // A server that says it closes after 3 settles it there.
    EXPECT_FALSE(take_request_limit(u, {3, true}));
    grow_request_limit(u, 3);
    EXPECT_EQ(u.requests_per_connection, 3);

    // A silent server: grown to 4, an end in the 3rd answer of 4 brings it
    // back to 3, for good.
    url_state s;
    take_request_limit(s, {2, false});
    grow_request_limit(s, 2);
    grow_request_limit(s, 3);
    EXPECT_EQ(s.requests_per_connection, 4);
    EXPECT_TRUE(take_request_limit(s, {3, false}));
    grow_request_limit(s, 3);
    EXPECT_EQ(s.requests_per_connection, 3);

    // Learnt from a clean end: known from the start.
    url_state k;
    take_request_limit(k, {2, true});
    grow_request_limit(k, 2);
    EXPECT_EQ(k.requests_per_connection, 2);
}

} // namespace
} // namespace tg
