// Which blocks a Direct-HTTP connection takes beyond new pieces, and how far
// ahead it may ask. The publisher pays for every byte its server sends: a
// connection with nothing new to take helps another only where that one is
// slow or far behind, and only with the blocks that have not arrived, from
// the far end of the piece. Plain data and free functions.
#pragma once

#include <libtorrent/units.hpp>

#include <cstdint>
#include <vector>

namespace tg {

// A run of blocks another connection (the holder) is to bring, as the
// helper sees it.
struct held_run
{
    lt::piece_index_t piece{-1};
    int first = 0;                 // first block that has not arrived
    int end = 0;                   // after the last block that has not arrived
    int missing = 0;               // blocks in [first, end) that have not arrived
    std::int64_t bytes_ahead = 0;  // bytes the holder receives before `first`
    std::int64_t holder_rate = -1; // bytes a second; -1 while not yet measured
    // The middle rate of the other connections, what a connection usually
    // brings; 0 or less when none is known.
    std::int64_t others_rate = 0;
    int claims_on_piece = 1; // connections fetching blocks of the piece
};

struct help_choice
{
    lt::piece_index_t piece{-1}; // -1: help nobody
    int first = 0;               // the helper's blocks: [first, end)
    int end = 0;
    double holder_seconds = 0; // how long the holder would still take
};

// A holder is helped only when it would take longer than this, and longer
// than twice what a connection of the others' rate would take; when no
// other rate is known, only when it would take longer than the second.
constexpr double help_after_seconds = 2.0;
constexpr double help_unknown_after_seconds = 10.0;

// The run to help with, of the holder that would take longest, or none.
// `helper_rate` is bytes a second, 0 or less when not known. The helper's
// blocks are the far end of the run, as many as it brings while the holder
// brings the rest.
help_choice choose_help(std::vector<held_run> const& runs, std::int64_t helper_rate, int block_size);

// The bytes a connection keeps asked for ahead of what has arrived: about
// 2 s of its own rate (8 MiB while it is not known: a connection's first
// second is not one piece at a time when pieces are small), so that at big pieces
// one connection does not hold a large part of the game while others go
// idle. `next_bytes` is the size of the run it would ask for next; a
// connection with nothing outstanding may always ask for one.
constexpr std::int64_t pipeline_floor_bytes = 8 * 1024 * 1024;
bool may_ask_more(std::int64_t outstanding_bytes, std::int64_t next_bytes, std::int64_t rate);

// The middle of the known rates (those above 0); 0 when none is known.
std::int64_t typical_rate(std::vector<std::int64_t> rates);

} // namespace tg
