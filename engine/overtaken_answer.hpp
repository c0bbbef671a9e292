// What a Direct-HTTP connection does with an answer whose rest is already
// held: the blocks it still brings arrived from another connection, or
// their piece is complete. The server sends what is asked whether or not it
// is read, and the publisher pays for it: a long rest is not read out, the
// connection ends and its source connects again at once (no failure, no
// back-off); a short rest is read and dropped, cheaper than a new
// connection.
#pragma once

#include <cstdint>

namespace tg {

enum class answer_rest {
    read_on,   // some of it is still wanted
    drop,      // read and drop it
    reconnect, // end the connection and connect again at once
};

// Rests above about one second of the connection's rate, and above this
// however slow it is, are not read out.
constexpr std::int64_t rest_to_read_floor = 256 * 1024;

// `rest_wanted`: a block of the rest is still wanted; `rest_bytes`: the bytes
// still to come of it; `rate`: the connection's, bytes a second (0 or less
// when not known).
answer_rest overtaken_answer_action(bool rest_wanted, std::int64_t rest_bytes, std::int64_t rate);

} // namespace tg
