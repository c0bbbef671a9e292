// Which blocks a connection with nothing new to take helps with, how far
// ahead a connection asks, and what it does with an answer whose rest is
// held already.
#include "engine/block_choice.hpp"
#include "engine/overtaken_answer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tg {
namespace {

constexpr int block = 16 * 1024;
constexpr std::int64_t MiB = 1024 * 1024;

// A holder's run of `missing` blocks from block `first`, nothing ahead of
// it, at `rate`, among others at `others`.
held_run run_of(int piece, int first, int missing, std::int64_t rate, std::int64_t others)
{
    held_run h;
    h.piece = lt::piece_index_t(piece);
    h.first = first;
    h.end = first + missing;
    h.missing = missing;
    h.holder_rate = rate;
    h.others_rate = others;
    return h;
}

TEST(BlockChoice, HelpsOnlyWhereTheHolderIsSlowOrFarBehind)
{
    int const piece32 = int(32 * MiB / block); // blocks of a 32 MiB piece
    struct row
    {
        char const* what;
        held_run run;
        std::int64_t helper_rate;
        int piece; // -1: no help
        int first;
    } rows[] = {
        // 32 MiB at 10 MiB/s takes 3.2 s, as long as any connection would.
        {"a holder as fast as the others", run_of(0, 0, piece32, 10 * MiB, 10 * MiB), 10 * MiB, -1, 0},
        // Slow, but done within two seconds: not worth a second request.
        {"a slow holder nearly done", run_of(0, 100, 8, 64 * 1024, 10 * MiB), 10 * MiB, -1, 0},
        {"a rate not measured yet", run_of(0, 0, piece32, -1, 10 * MiB), 10 * MiB, -1, 0},
        // Stalled: the helper takes every block that has not arrived.
        {"a stalled holder", run_of(3, 40, 24, 0, 10 * MiB), 10 * MiB, 3, 40},
        // A quarter of the others' rate: the helper brings the far four
        // fifths while the holder brings the rest.
        {"a slow holder", run_of(1, 0, piece32, 2 * MiB, 8 * MiB), 8 * MiB, 1, piece32 / 5},
        // Nothing known of anyone else: only a holder that would take far
        // longer than the usual is helped, with all it still lacks.
        {"no other rate known", run_of(2, 0, 64, 64 * 1024, 0), 0, 2, 0},
        {"no other rate known, nearly done", run_of(2, 0, 64, 256 * 1024, 0), 0, -1, 0},
    };
    for (auto const& r : rows) {
        help_choice const h = choose_help({r.run}, r.helper_rate, block);
        EXPECT_EQ(int(h.piece), r.piece) << r.what;
        if (r.piece < 0)
            continue;
        EXPECT_EQ(h.first, r.first) << r.what;
        EXPECT_EQ(h.end, r.run.end) << r.what;
        EXPECT_GT(h.holder_seconds, help_after_seconds) << r.what;
    }
}

TEST(BlockChoice, TheHolderThatWouldTakeLongestIsHelpedOnce)
{
    held_run near = run_of(0, 0, 64, 100 * 1024, 10 * MiB);
    held_run behind = run_of(1, 0, 64, 100 * 1024, 10 * MiB);
    behind.bytes_ahead = 4 * MiB; // queued behind another run of its holder
    held_run helped = run_of(2, 0, 64, 0, 10 * MiB);
    helped.claims_on_piece = 2;
    held_run split = run_of(3, 0, 64, 0, 10 * MiB);
    split.missing = 10; // blocks in the middle arrived: not one run
    help_choice const h = choose_help({near, behind, helped, split}, 10 * MiB, block);
    EXPECT_EQ(int(h.piece), 1);
    // Its holder reaches it only after its 4 MiB ahead: the helper takes it all.
    EXPECT_EQ(h.first, 0);
    EXPECT_EQ(h.end, 64);
    EXPECT_EQ(int(choose_help({helped, split}, 10 * MiB, block).piece), -1);
}

TEST(BlockChoice, PipelineHoldsAboutTwoSecondsOfTheConnectionsRate)
{
    struct row
    {
        std::int64_t outstanding;
        std::int64_t next; // the run it would ask for
        std::int64_t rate;
        bool more;
    } rows[] = {
        {0, 32 * MiB, 0, true}, // nothing outstanding: always one more run
        {0, 32 * MiB, 50 * MiB, true},
        {1, 32 * MiB, 10 * MiB, false},      // one piece at a time at 32 MiB and 10 MiB/s
        {16 * MiB, 4 * MiB, 10 * MiB, true}, // 4 MiB pieces: five of them within 2 s
        {17 * MiB, 4 * MiB, 10 * MiB, false},
        {7 * MiB, 1 * MiB, -1, true}, // rate unknown: 8 MiB ahead
        {8 * MiB, 16 * 1024, -1, false},
        {1, 32 * MiB, -1, false},
        {32 * MiB, 32 * MiB, 40 * MiB, true}, // fast: two big pieces
        {49 * MiB, 32 * MiB, 40 * MiB, false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(may_ask_more(r.outstanding, r.next, r.rate), r.more)
            << r.outstanding << " + " << r.next << " at " << r.rate;
}

TEST(BlockChoice, TypicalRateIsTheMiddleOfTheKnownOnes)
{
    EXPECT_EQ(typical_rate({}), 0);
    EXPECT_EQ(typical_rate({-1, 0}), 0);
    EXPECT_EQ(typical_rate({5, -1, 1, 9}), 5);
    EXPECT_EQ(typical_rate({7}), 7);
}

TEST(OvertakenAnswer, ALongRestIsNotReadOutAShortOneIsDropped)
{
    struct row
    {
        bool wanted;
        std::int64_t rest;
        std::int64_t rate;
        answer_rest action;
    } rows[] = {
        {true, 30 * MiB, 10 * MiB, answer_rest::read_on},
        {false, 0, 10 * MiB, answer_rest::read_on},
        {false, 256 * 1024, 0, answer_rest::drop}, // the floor when the rate is not known
        {false, 256 * 1024 + 1, -1, answer_rest::reconnect},
        {false, 5 * MiB, 10 * MiB, answer_rest::drop}, // half a second of its rate
        {false, 11 * MiB, 10 * MiB, answer_rest::reconnect},
        {false, 100 * 1024, 200, answer_rest::drop}, // a trickle: under the floor
    };
    for (auto const& r : rows)
        EXPECT_EQ(overtaken_answer_action(r.wanted, r.rest, r.rate), r.action)
            << r.wanted << " " << r.rest << " at " << r.rate;
}

} // namespace
} // namespace tg
