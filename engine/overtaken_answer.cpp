/*
 * Chooses read_on for a wanted or empty rest, else reconnect above max(rate, floor), else drop.
 */
#include "engine/overtaken_answer.hpp"

#include <algorithm>

namespace tg {

answer_rest overtaken_answer_action(bool rest_wanted, std::int64_t rest_bytes, std::int64_t rate)
{
    if (rest_wanted || rest_bytes <= 0)
        return answer_rest::read_on;
    return rest_bytes > std::max(rate, rest_to_read_floor) ? answer_rest::reconnect : answer_rest::drop;
}

} // namespace tg
