// Piece picking for the Direct-HTTP connections and the verdicts on the
// pieces handed to the engine.
#include "engine/http_piece_picker.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace tg {
namespace {

constexpr lt::piece_index_t operator""_p(unsigned long long i)
{
    return lt::piece_index_t(int(i));
}

struct engine_view
{
    lt::typed_bitfield<lt::piece_index_t> have;
    std::set<lt::piece_index_t> queue;
    std::vector<lt::download_priority_t> priorities;

    explicit engine_view(int n) : priorities(std::size_t(n), lt::default_priority) { have.resize(n, false); }
};

class HttpPiecePicker : public ::testing::Test
{
protected:
    http_piece_picker picker;
    engine_view view{6};
    void SetUp() override { picker.init(6, 32, 20, 16); }
    std::vector<lt::piece_index_t> refresh() { return picker.refresh(view.have, view.queue, view.priorities); }
    // The piece pick gives `owner`, or no_piece.
    lt::piece_index_t pick(int owner = 0) { return picker.pick(owner).piece; }
};

lt::peer_request run(lt::piece_index_t piece, int start, int length)
{
    lt::peer_request r;
    r.piece = piece;
    r.start = start;
    r.length = length;
    return r;
}

TEST_F(HttpPiecePicker, LowestFreePieceFirstSkippingWhatOthersHold)
{
    view.have.set_bit(lt::piece_index_t(0));
    view.queue = {1_p};                     // a peer is fetching it
    view.priorities[2] = lt::dont_download; // not wanted
    refresh();
    EXPECT_EQ(pick(), 3_p);
    EXPECT_EQ(pick(), 4_p);
    EXPECT_EQ(pick(), 5_p);
    // Only the peers' piece is left: taken as a last resort, once.
    EXPECT_EQ(pick(), 1_p);
    EXPECT_EQ(pick(), http_piece_picker::no_piece);
    picker.release(4_p);
    EXPECT_EQ(pick(), 4_p);
}

TEST_F(HttpPiecePicker, BlocksBecomeAPieceOnceAndAwaitTheVerdict)
{
    refresh();
    lt::peer_request const r = picker.pick();
    ASSERT_EQ(r.piece, 0_p);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.length, 32); // begun afresh: the whole piece
    piece_buffer piece;
    std::string const a(16, 'a'), b(16, 'b');
    EXPECT_FALSE(picker.block_received(0_p, 16, b.data(), 16, piece));
    EXPECT_FALSE(picker.block_received(0_p, 16, a.data(), 16, piece)); // arrived before: ignored
    EXPECT_FALSE(picker.block_received(1_p, 0, a.data(), 16, piece));  // piece not taken
    EXPECT_FALSE(picker.block_received(0_p, 8, a.data(), 16, piece));  // not a block start
    ASSERT_TRUE(picker.block_received(0_p, 0, a.data(), 16, piece));
    EXPECT_EQ(std::string(piece.data(), 32), a + b);
    EXPECT_TRUE(picker.waiting_for_verdict(0_p));
    EXPECT_TRUE(picker.block_arrived(0_p, 0));
    EXPECT_FALSE(picker.taken(0_p));
    EXPECT_EQ(pick(), 1_p); // not picked again while it waits

    // The last piece is shorter.
    ASSERT_EQ(picker.piece_size(5_p), 20);
    EXPECT_EQ(picker.blocks_in(5_p), 2);
}

TEST_F(HttpPiecePicker, RejectedPiecesAreFetchedAgain)
{
    refresh();
    piece_buffer piece;
    std::string const block(16, 'x');
    for (lt::piece_index_t p : {0_p, 1_p, 2_p}) {
        ASSERT_EQ(pick(), p);
        picker.block_received(p, 0, block.data(), 16, piece);
        picker.block_received(p, 16, block.data(), 16, piece);
    }
    // Piece 0 passed; 1 is still being checked; 2 vanished from the engine.
    view.have.set_bit(lt::piece_index_t(0));
    view.queue = {1_p};
    EXPECT_TRUE(refresh().empty()); // one read without 2 is not yet a verdict
    EXPECT_EQ(refresh(), std::vector<lt::piece_index_t>{2_p});
    EXPECT_FALSE(picker.waiting_for_verdict(0_p));
    EXPECT_TRUE(picker.waiting_for_verdict(1_p));
    EXPECT_EQ(picker.rejected_pieces(), 1);
    view.queue.clear();
    EXPECT_EQ(pick(), 2_p);
    // A piece stuck in the engine's queue far longer than a check takes is
    // fetched again too.
    view.queue = {1_p};
    std::vector<lt::piece_index_t> again;
    for (int i = 0; i < 20 && again.empty(); ++i)
        again = refresh();
    EXPECT_EQ(again, std::vector<lt::piece_index_t>{1_p});
}

TEST_F(HttpPiecePicker, BlocksThatArrivedStayWithThePieceAndAreNotAskedAgain)
{
    // Piece 0 (two blocks of 16): its first block arrived, then owner 1's
    // connection ended.
    refresh();
    ASSERT_EQ(pick(1), 0_p);
    std::string const first(16, 'a'), second(16, 'b');
    piece_buffer whole;
    EXPECT_FALSE(picker.block_received(0_p, 0, first.data(), 16, whole, 1));
    EXPECT_FALSE(picker.claim_complete(0_p, 1));
    picker.release(0_p, 1);
    EXPECT_FALSE(picker.taken(0_p));
    EXPECT_EQ(picker.missing_blocks(0_p, 0, 2), 1);

    // The next owner asks only for the block that has not arrived.
    lt::peer_request const rest = picker.pick(2);
    ASSERT_EQ(rest.piece, 0_p);
    EXPECT_EQ(rest.start, 16);
    EXPECT_EQ(rest.length, 16);
    ASSERT_TRUE(picker.block_received(0_p, 16, second.data(), 16, whole, 2));
    EXPECT_EQ(std::string(whole.data(), 32), first + second);

    // A piece with no block that arrived keeps nothing; blocks of one the
    // engine got meanwhile go.
    ASSERT_EQ(pick(1), 1_p);
    picker.release(1_p, 1);
    ASSERT_EQ(pick(2), 1_p);
    EXPECT_FALSE(picker.block_received(1_p, 0, first.data(), 16, whole, 2));
    picker.release(1_p, 2);
    view.have.set_bit(0_p); // the piece delivered above passed
    view.have.set_bit(1_p);
    refresh();
    view.have.clear_bit(1_p);
    refresh();
    lt::peer_request const again = picker.pick(3);
    ASSERT_EQ(again.piece, 1_p);
    EXPECT_EQ(again.start, 0);
}

TEST_F(HttpPiecePicker, AHelperClaimsOnlyBlocksThatHaveNotArrivedAndEitherMayBringThem)
{
    // Pieces of four blocks of 8.
    picker.init(3, 32, 32, 8);
    refresh();
    ASSERT_EQ(pick(1), 0_p);
    std::string const a(8, 'a'), b(8, 'b'), c(8, 'c'), d(8, 'd');
    piece_buffer whole;
    EXPECT_FALSE(picker.block_received(0_p, 0, a.data(), 8, whole, 1));
    // Claims must be whole blocks of a piece under way that have not
    // arrived.
    EXPECT_FALSE(picker.claim(run(0_p, 0, 16), 2));  // block 0 arrived
    EXPECT_FALSE(picker.claim(run(0_p, 20, 12), 2)); // not a block start
    EXPECT_FALSE(picker.claim(run(0_p, 16, 12), 2)); // ends inside a block
    EXPECT_FALSE(picker.claim(run(1_p, 0, 8), 2));   // not under way
    ASSERT_TRUE(picker.claim(run(0_p, 16, 16), 2));  // the far end
    auto const claims = picker.claims(0_p);
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[1].owner, 2);
    EXPECT_EQ(claims[1].first, 2);
    EXPECT_EQ(claims[1].end, 4);
    EXPECT_EQ(pick(3), 1_p); // a claimed piece is not picked

    // The helper's blocks arrive first: its run is complete, the holder's
    // is not, and the holder's copy of them is no longer wanted.
    EXPECT_FALSE(picker.block_received(0_p, 16, c.data(), 8, whole, 2));
    EXPECT_FALSE(picker.block_received(0_p, 24, d.data(), 8, whole, 2));
    EXPECT_TRUE(picker.claim_complete(0_p, 2));
    EXPECT_FALSE(picker.claim_complete(0_p, 1));
    EXPECT_EQ(picker.block_destination(0_p, 24, 1), nullptr);
    EXPECT_FALSE(picker.block_received(0_p, 24, a.data(), 8, whole, 1)); // ignored
    picker.release(0_p, 2);
    // The holder brings the middle block and completes the piece.
    ASSERT_TRUE(picker.block_received(0_p, 8, b.data(), 8, whole, 1));
    EXPECT_EQ(std::string(whole.data(), 32), a + b + c + d);
    EXPECT_TRUE(picker.claims(0_p).empty());
    EXPECT_TRUE(picker.claim_complete(0_p, 1));
}

TEST_F(HttpPiecePicker, PieceBuffersAreReusedAndBytesWrittenInPlaceAreNotCopied)
{
    refresh();
    picker.set_spare_buffers(1);
    ASSERT_EQ(pick(), 0_p);
    // The body read straight into the piece's buffer: the block arrives
    // from where it already is.
    char* const at0 = picker.block_destination(0_p, 0);
    char* const at16 = picker.block_destination(0_p, 16);
    ASSERT_NE(at0, nullptr);
    EXPECT_EQ(at16, at0 + 16);                               // the blocks of a piece follow each other
    EXPECT_EQ(picker.block_destination(0_p, 8), nullptr);    // not a block start
    EXPECT_EQ(picker.block_destination(0_p, 32), nullptr);   // past the piece
    EXPECT_EQ(picker.block_destination(1_p, 0), nullptr);    // not taken
    EXPECT_EQ(picker.block_destination(0_p, 0, 7), nullptr); // not this owner's
    std::memset(at0, 'p', 32);
    piece_buffer piece;
    EXPECT_FALSE(picker.block_received(0_p, 0, at0, 16, piece));
    EXPECT_EQ(picker.block_destination(0_p, 0), nullptr); // arrived
    ASSERT_TRUE(picker.block_received(0_p, 16, at16, 16, piece));
    EXPECT_EQ(piece.data(), at0);
    EXPECT_EQ(std::string(piece.data(), 32), std::string(32, 'p'));

    // Handed back, the buffer serves the next piece; its old bytes are not
    // cleared, and the new piece's blocks overwrite them.
    picker.recycle(std::move(piece));
    EXPECT_EQ(picker.spare_buffers(), 1u);
    ASSERT_EQ(pick(), 1_p);
    EXPECT_EQ(picker.block_destination(1_p, 0), at0);
    EXPECT_EQ(picker.spare_buffers(), 0u);
    // An unfinished piece given back with nothing arrived returns its
    // buffer too.
    picker.release(1_p);
    EXPECT_EQ(picker.spare_buffers(), 1u);
    // No more are kept than asked for.
    ASSERT_EQ(pick(), 1_p);
    ASSERT_EQ(pick(), 2_p);
    picker.block_destination(1_p, 0);
    picker.block_destination(2_p, 0);
    picker.release(1_p);
    picker.release(2_p);
    EXPECT_EQ(picker.spare_buffers(), 1u);
}

TEST_F(HttpPiecePicker, ABufferAReadStillWritesIntoOutlivesItsPiece)
{
    refresh();
    ASSERT_EQ(pick(1), 0_p);
    char* const at = picker.block_destination(0_p, 0, 1);
    ASSERT_NE(at, nullptr);
    // A socket read of owner 1 writes there; owner 2 helps and completes
    // the piece meanwhile.
    std::shared_ptr<piece_buffer> const pin = picker.buffer_of(0_p);
    ASSERT_TRUE(picker.claim(run(0_p, 16, 16), 2));
    std::string const a(16, 'a'), b(16, 'b');
    piece_buffer whole;
    EXPECT_FALSE(picker.block_received(0_p, 0, a.data(), 16, whole, 1));
    ASSERT_TRUE(picker.block_received(0_p, 16, b.data(), 16, whole, 2));
    // The engine gets a copy; the read's buffer is still the read's.
    EXPECT_NE(whole.data(), pin->data());
    EXPECT_EQ(std::string(whole.data(), 32), a + b);
    EXPECT_EQ(pin.use_count(), 1);
    std::memset(pin->data(), 'x', 32); // the late read lands
    EXPECT_EQ(std::string(whole.data(), 32), a + b);
}

} // namespace
} // namespace tg
