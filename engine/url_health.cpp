/*
 * Updates per-URL health: it resets failures after a good piece, learns a per-connection request
 * limit from how servers end connections, and computes waits for busy URLs. The output of
 * learnt_request_limit is meant to be passed to take_request_limit.
 */
#include "engine/url_health.hpp"

#include "engine/http_date.hpp"

#include <algorithm>

namespace tg {

void piece_passed(url_state& u)
{
    u.failed_pieces = 0;
    u.trusted = true;
}

int untrusted_piece_limit(int num_pieces)
{
    // This is a quarter of the pieces, between 1 and 4: 2 pieces give 1, 10 give 2 and 100 give 4.
    return std::clamp(num_pieces / 4, 1, 4);
}

request_limit learnt_request_limit(connection_end const& e)
{
    if (e.announced)
        return {e.answered, true};
    if (e.cut_mid_answer)
        return {e.unanswered >= 2 ? e.answered + 1 : 0, false};
    return {e.unanswered > 0 ? e.answered : 0, true};
}

bool take_request_limit(url_state& u, request_limit learnt)
{
    if (learnt.requests <= 0)
        return false;
    if (learnt.known)
        u.request_limit_settled = true;
    // A learnt value not below the current limit changes nothing, so learning 5 against 5 returns
    // false.
    if (u.requests_per_connection > 0 && learnt.requests >= u.requests_per_connection)
        return false;
    // Grown past what the server takes: no more guessing upwards.
    if (u.request_limit_grown)
        u.request_limit_settled = true;
    u.requests_per_connection = learnt.requests;
    return true;
}

void grow_request_limit(url_state& u, int sent)
{
    // Connections of the same allowance end about together: the first grows it.
    if (u.request_limit_settled || u.requests_per_connection <= 0 || sent != u.requests_per_connection)
        return;
    // With a limit of 4 and 4 sent, the limit becomes 5 until a connection end settles it.
    ++u.requests_per_connection;
    u.request_limit_grown = true;
}

time_point url_wait_end(url_health const& h, std::string const& url)
{
    auto it = h.find(url);
    if (it == h.end())
        return time_point{};
    return std::max(it->second.given_up_until, it->second.busy_until);
}

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

int retry_after_seconds(std::string_view retry_after, std::string_view date, std::int64_t now_epoch)
{
    retry_after = trimmed(retry_after);
    if (retry_after.empty())
        return -1;
    if (std::all_of(retry_after.begin(), retry_after.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Digits past what an hour needs only make it longer: no overflow.
        std::int64_t v = 0;
        for (char c : retry_after) {
            v = v * 10 + (c - '0');
            if (v > max_retry_after_seconds)
                return max_retry_after_seconds;
        }
        return int(v);
    }
    http_date when;
    if (!parse_http_date(retry_after, when))
        return -1;
    http_date server_now;
    // A wait given as a date is measured against the server's own Date when that is readable.
    std::int64_t const now = parse_http_date(date, server_now) ? seconds_since_epoch(server_now) : now_epoch;
    std::int64_t const wait = seconds_since_epoch(when) - now;
    return int(std::clamp<std::int64_t>(wait, 0, max_retry_after_seconds));
}

int busy_wait_seconds(int retry_after, int wait_retry, int in_a_row)
{
    int wait = retry_after;
    if (wait < 0) {
        // Capping at 16 doublings keeps the shift from overflowing; the third 503 in a row gives 5
        // << 2 = 20 seconds.
        int const doublings = std::clamp(in_a_row - 1, 0, 16);
        wait = std::min(max_busy_backoff_seconds, 5 << doublings);
    }
    return std::min(max_retry_after_seconds, std::max(wait, wait_retry));
}

} // namespace tg
