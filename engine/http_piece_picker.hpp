// Which pieces and blocks the Direct-HTTP connections of a torrent fetch, how
// their blocks become whole pieces, and what became of the pieces handed to
// the engine.
#pragma once

#include "engine/piece_buffer_pool.hpp"

#include <libtorrent/bitfield.hpp>
#include <libtorrent/download_priority.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/units.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tg {

// Threads: used under the component's lock only; never blocks.
//
// Each piece under way is assembled once, in one buffer, whichever
// connections bring its blocks: a block that has arrived is never wanted
// again. A connection fetches a run of whole blocks of a piece (a claim);
// a piece usually has one claim, two when a connection helps a slow one
// with the blocks at its far end.
class http_piece_picker
{
public:
    // Resets the picker for a torrent of `num_pieces` pieces.
    void init(int num_pieces, int piece_length, int last_piece_size, int block_size);
    bool ready() const { return m_num_pieces > 0; }

    // The engine's view, read once a second: the pieces it has, the pieces
    // in its download queue (peers are fetching them) and the priorities
    // (0: not wanted). Returns the pieces handed to the engine that it
    // neither has nor is still writing or checking: those it rejected. They
    // are free to be fetched again.
    std::vector<lt::piece_index_t> refresh(lt::typed_bitfield<lt::piece_index_t> const& have,
                                           std::set<lt::piece_index_t> const& engine_queue,
                                           std::vector<lt::download_priority_t> const& priorities);

    // What pick returns (as its piece) when there is nothing to take.
    static constexpr lt::piece_index_t no_piece{-1};

    // Claims are held by owners (the connections, by number); the callers
    // that have one connection may leave it at 0.
    // The lowest piece the torrent lacks, that no connection fetches, that
    // the engine neither holds nor is checking, and that no peer is
    // fetching; when only pieces peers are fetching remain, the lowest of
    // those (the engine skips the blocks peers finish). `owner` claims its
    // first run of blocks that have not arrived (the whole piece when it is
    // begun afresh), which is returned; piece no_piece when none.
    lt::peer_request pick(int owner = 0);
    // `owner` claims the blocks of `run` of a piece another owner fetches
    // (it helps a slow one). False, claiming nothing, when the run is not
    // whole blocks of a piece under way, or one of them has arrived.
    bool claim(lt::peer_request const& run, int owner);
    // The owner's claims on the piece end (their blocks arrived, or the
    // connection ended or gave them up); the blocks that arrived stay.
    void release(lt::piece_index_t piece, int owner = 0);

    struct claim_range
    {
        int owner = 0;
        int first = 0; // block index
        int end = 0;   // block index, exclusive
    };
    // The claims on a piece under way (empty for any other piece).
    std::vector<claim_range> claims(lt::piece_index_t piece) const;
    // Blocks of the piece in [first, end) that have not arrived: all of
    // them for a piece that is not under way and not had.
    int missing_blocks(lt::piece_index_t piece, int first, int end) const;
    // The first block in [first, end) that has not arrived; end when none.
    int first_missing(lt::piece_index_t piece, int first, int end) const;
    // The block of the piece at `start` is no longer wanted: it arrived, or
    // the piece is complete, had or waiting for its verdict.
    bool block_arrived(lt::piece_index_t piece, int start) const;
    // Every block of the owner's claims on the piece has arrived (also when
    // it holds none).
    bool claim_complete(lt::piece_index_t piece, int owner) const;

    // Where the block of a piece `owner` claims at `start` belongs in the
    // piece's buffer (the blocks after it follow): a connection may read
    // the body straight there. nullptr when the owner claims no such
    // block, `start` is not a block of it or the block has arrived.
    char* block_destination(lt::piece_index_t piece, int start, int owner = 0);
    // The buffer the piece is assembled in: a connection whose socket read
    // writes into it keeps it until that read has completed, so it outlives
    // the piece's hand-over or the connection's end.
    std::shared_ptr<piece_buffer> buffer_of(lt::piece_index_t piece) const;
    // A block of a piece `owner` claims arrived, copied into the piece's
    // buffer unless `data` already points there; a block that arrived
    // before is ignored. When it completes the piece, its bytes are moved
    // into `piece_data` (a copy, while a read may still be writing into
    // the buffer) and true is returned: the caller hands them to the
    // engine, then gives the buffer back with recycle; the piece's claims
    // end and it waits for its verdict.
    bool block_received(lt::piece_index_t piece, int start, char const* data, int length, piece_buffer& piece_data,
                        int owner = 0);
    void recycle(piece_buffer b) { m_buffers.give_back(std::move(b)); }
    // How many free piece buffers are kept for reuse.
    void set_spare_buffers(std::size_t n) { m_buffers.set_spare(n); }
    std::size_t spare_buffers() const { return m_buffers.free_buffers(); }

    int block_size() const { return m_block_size; }
    int piece_size(lt::piece_index_t piece) const
    {
        return int(piece) == m_num_pieces - 1 ? m_last_piece_size : m_piece_length;
    }
    int blocks_in(lt::piece_index_t piece) const { return (piece_size(piece) + m_block_size - 1) / m_block_size; }
    bool taken(lt::piece_index_t piece) const { return in_range(piece) && m_holders[slot(piece)] > 0; }
    bool held_by(lt::piece_index_t piece, int owner) const;
    // The engine had the piece at the last refresh.
    bool has(lt::piece_index_t piece) const { return in_range(piece) && m_have[slot(piece)]; }
    bool waiting_for_verdict(lt::piece_index_t piece) const { return m_delivered.count(piece) != 0; }
    int rejected_pieces() const { return m_rejected; }

private:
    bool in_range(lt::piece_index_t piece) const { return int(piece) >= 0 && int(piece) < m_num_pieces; }
    // The piece's place in the vectors of one entry a piece.
    static std::size_t slot(lt::piece_index_t piece) { return std::size_t(int(piece)); }
    lt::piece_index_t end_piece() const { return lt::piece_index_t(m_num_pieces); }
    bool wanted(lt::piece_index_t piece) const;
    bool is_block_start(lt::piece_index_t piece, int start) const;

    struct assembly
    {
        std::shared_ptr<piece_buffer> data; // from the pool once a block is to be written
        std::vector<bool> arrived;
        int received = 0;
        std::vector<claim_range> claims;
    };
    // The piece's assembly, made when it is first claimed.
    assembly& assembly_of(lt::piece_index_t piece);
    // Its buffer, taken from the pool when it has none yet.
    piece_buffer& buffer(assembly& a);
    void add_claim(lt::piece_index_t piece, assembly& a, claim_range c);
    // Drops the piece's assembly; its buffer goes back to the pool unless a
    // read still holds it.
    void drop(std::map<lt::piece_index_t, assembly>::iterator it);

    int m_num_pieces = 0;
    int m_piece_length = 0;
    int m_last_piece_size = 0;
    int m_block_size = 0;
    std::vector<bool> m_have;
    std::vector<int> m_holders; // claims on each piece
    std::vector<bool> m_unwanted;
    std::set<lt::piece_index_t> m_engine_queue;
    // Pieces with blocks claimed or arrived, not yet complete.
    std::map<lt::piece_index_t, assembly> m_assembling;
    std::map<lt::piece_index_t, int> m_delivered; // piece -> refreshes without a verdict
    int m_rejected = 0;
    piece_buffer_pool m_buffers;
};

} // namespace tg
