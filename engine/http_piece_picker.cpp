/*
 * Decides which pieces the HTTP connections fetch, assembles their blocks in one pooled buffer per
 * piece, and follows handed-over pieces until the engine has them or drops them. init sizes the
 * per-piece vectors. refresh copies the engine's state and ages the delivered pieces. pick and
 * claim add claim ranges to a piece's assembly in m_assembling. block_destination and
 * block_received fill that assembly's buffer. On the last block the bytes move out, the assembly
 * is dropped, and the piece enters m_delivered until a later refresh erases it or reports it
 * rejected. m_holders must equal the number of claims in each piece's assembly, and it changes
 * only in add_claim, release, drop and init.
 */
#include "engine/http_piece_picker.hpp"

#include <algorithm>
#include <cstring>

namespace tg {

// Assigning a fresh picker clears every claim, assembly and delivered entry left from earlier use.
// Buffers that reads still hold through shared_ptr stay alive with those reads.
void http_piece_picker::init(int num_pieces, int piece_length, int last_piece_size, int block_size)
{
    *this = http_piece_picker();
    m_num_pieces = num_pieces;
    m_piece_length = piece_length;
    m_last_piece_size = last_piece_size;
    m_block_size = block_size;
    m_have.assign(std::size_t(num_pieces), false);
    m_holders.assign(std::size_t(num_pieces), 0);
    m_unwanted.assign(std::size_t(num_pieces), false);
    m_buffers.reset(piece_length);
}

std::vector<lt::piece_index_t> http_piece_picker::refresh(lt::typed_bitfield<lt::piece_index_t> const& have,
                                                          std::set<lt::piece_index_t> const& engine_queue,
                                                          std::vector<lt::download_priority_t> const& priorities)
{
    std::vector<lt::piece_index_t> rejected;
    if (!ready())
        return rejected;
    for (lt::piece_index_t p(0); p < end_piece(); ++p) {
        // The have bitfield may be shorter than the torrent; pieces past its end keep their
        // earlier value.
        if (int(p) < have.size())
            m_have[slot(p)] = have.get_bit(p);
        // Pieces past the end of the priorities vector count as wanted.
        m_unwanted[slot(p)] = slot(p) < priorities.size() && priorities[slot(p)] == lt::dont_download;
    }
    m_engine_queue = engine_queue;
    // Blocks of a piece nobody fetches any more that the engine now has (or
    // no longer wants) are not kept for a next taker.
    for (auto it = m_assembling.begin(); it != m_assembling.end();) {
        std::size_t const i = slot(it->first);
        // Only assemblies without claims are dropped here. A claimed one stays until its owner
        // releases it.
        if (it->second.claims.empty() && (m_have[i] || m_unwanted[i]))
            drop(it++);
        else
            ++it;
    }
    // The counter gains exactly one per refresh, whichever branch runs, and it is not reset when
    // the piece enters or leaves the queue. A piece missing from the queue is kept at count 1 and
    // rejected at count 2. A piece that stays queued is rejected at count 15.
    for (auto it = m_delivered.begin(); it != m_delivered.end();) {
        lt::piece_index_t const p = it->first;
        if (m_have[slot(p)]) {
            it = m_delivered.erase(it);
        } else if (m_engine_queue.count(p) != 0 && ++it->second < 15) {
            ++it; // still being written or checked
        } else if (m_engine_queue.count(p) != 0 || ++it->second >= 2) {
            // A piece that stays in the queue far longer than a write and a
            // hash take is fetched again too: the engine skips what it has.
            // Neither had nor in the engine's queue at two reads in a row:
            // the hash check failed and the engine dropped the piece.
            rejected.push_back(p);
            ++m_rejected;
            it = m_delivered.erase(it);
        } else {
            ++it;
        }
    }
    return rejected;
}

bool http_piece_picker::wanted(lt::piece_index_t p) const
{
    // A piece with any claim is not wanted, so pick never adds a second claim; helpers join
    // through claim instead.
    return !m_have[slot(p)] && m_holders[slot(p)] == 0 && !m_unwanted[slot(p)] && m_delivered.count(p) == 0;
}

bool http_piece_picker::held_by(lt::piece_index_t piece, int owner) const
{
    auto it = m_assembling.find(piece);
    if (it == m_assembling.end())
        return false;
    auto const& c = it->second.claims;
    return std::any_of(c.begin(), c.end(), [owner](claim_range const& r) { return r.owner == owner; });
}

http_piece_picker::assembly& http_piece_picker::assembly_of(lt::piece_index_t piece)
{
    assembly& a = m_assembling[piece];
    // An empty vector means operator[] has just made the assembly, so arrived is sized to the
    // piece's block count.
    if (a.arrived.empty())
        a.arrived.assign(std::size_t(blocks_in(piece)), false);
    return a;
}

piece_buffer& http_piece_picker::buffer(assembly& a)
{
    // The buffer is taken lazily, so a claim that never receives a byte costs no buffer.
    if (!a.data)
        a.data = std::make_shared<piece_buffer>(m_buffers.take());
    return *a.data;
}

void http_piece_picker::add_claim(lt::piece_index_t piece, assembly& a, claim_range c)
{
    a.claims.push_back(c);
    ++m_holders[slot(piece)];
}

void http_piece_picker::drop(std::map<lt::piece_index_t, assembly>::iterator it)
{
    assembly& a = it->second;
    // Subtracts every claim of the assembly so that m_holders stays equal to the claims that
    // remain.
    m_holders[slot(it->first)] -= int(a.claims.size());
    // A read still under way keeps its buffer; the pool gets it only when
    // nobody else holds it.
    if (a.data && a.data.use_count() == 1)
        m_buffers.give_back(std::move(*a.data));
    m_assembling.erase(it);
}

lt::peer_request http_piece_picker::pick(int owner)
{
    lt::peer_request r;
    r.piece = no_piece;
    lt::piece_index_t chosen = no_piece;
    // Prefers the lowest wanted piece outside the engine's queue and falls back to the lowest
    // queued one. For example, with pieces 3 and 5 wanted and 3 queued, pick takes 5; if 5 is
    // queued too, it takes 3.
    for (lt::piece_index_t p(0); p < end_piece(); ++p) {
        if (!wanted(p))
            continue;
        if (m_engine_queue.count(p) == 0) {
            chosen = p;
            break;
        }
        if (chosen == no_piece)
            chosen = p;
    }
    if (chosen == no_piece)
        return r;
    // The assembly may already hold blocks from a released claim, and first_missing skips those.
    assembly& a = assembly_of(chosen);
    int const n = int(a.arrived.size());
    int const first = first_missing(chosen, 0, n);
    int end = first;
    // The run stops at the next block that has already arrived.
    while (end < n && !a.arrived[std::size_t(end)])
        ++end;
    add_claim(chosen, a, {owner, first, end});
    r.piece = chosen;
    r.start = first * m_block_size;
    // With a block size of 16384 and a last piece of 40000 bytes (3 blocks, none arrived), end is
    // 3 and the length is min(49152, 40000) - 0 = 40000.
    r.length = std::min(end * m_block_size, piece_size(chosen)) - r.start;
    return r;
}

bool http_piece_picker::claim(lt::peer_request const& run, int owner)
{
    auto it = m_assembling.find(run.piece);
    // A helper claim needs an assembly that already exists, that is, a piece under way.
    if (it == m_assembling.end() || run.length <= 0 || !is_block_start(run.piece, run.start))
        return false;
    int const first = run.start / m_block_size;
    int const end_byte = run.start + run.length;
    // The run must end on a block boundary or exactly at the piece end. For a 40000-byte piece
    // with 16384-byte blocks, start 32768 with length 7232 is accepted, but length 5000 is
    // refused.
    if (end_byte > piece_size(run.piece) || (end_byte % m_block_size != 0 && end_byte != piece_size(run.piece)))
        return false;
    int const end = (end_byte + m_block_size - 1) / m_block_size;
    // Every block in the run must still be missing, or nothing is claimed.
    if (missing_blocks(run.piece, first, end) != end - first)
        return false;
    add_claim(run.piece, it->second, {owner, first, end});
    return true;
}

void http_piece_picker::release(lt::piece_index_t piece, int owner)
{
    auto it = m_assembling.find(piece);
    if (it == m_assembling.end())
        return;
    auto& c = it->second.claims;
    // Removes every claim this owner holds on the piece, not just one.
    auto const gone = std::remove_if(c.begin(), c.end(), [owner](claim_range const& r) { return r.owner == owner; });
    m_holders[slot(piece)] -= int(c.end() - gone);
    c.erase(gone, c.end());
    // Blocks that arrived wait for the next taker; an assembly with none
    // goes.
    if (c.empty() && it->second.received == 0)
        drop(it);
}

std::vector<http_piece_picker::claim_range> http_piece_picker::claims(lt::piece_index_t piece) const
{
    auto it = m_assembling.find(piece);
    return it == m_assembling.end() ? std::vector<claim_range>{} : it->second.claims;
}

int http_piece_picker::missing_blocks(lt::piece_index_t piece, int first, int end) const
{
    // Out-of-range pieces return 0 before slot indexes the vectors.
    if (!in_range(piece))
        return 0;
    first = std::max(first, 0);
    end = std::min(end, blocks_in(piece));
    if (first >= end)
        return 0;
    // A piece that is had or waiting for its verdict has no missing blocks, even without an
    // assembly.
    if (m_have[slot(piece)] || m_delivered.count(piece) != 0)
        return 0;
    auto it = m_assembling.find(piece);
    if (it == m_assembling.end())
        return end - first;
    auto const& v = it->second.arrived;
    return int(std::count(v.begin() + first, v.begin() + end, false));
}

int http_piece_picker::first_missing(lt::piece_index_t piece, int first, int end) const
{
    first = std::max(first, 0);
    auto it = m_assembling.find(piece);
    // Without an assembly, every block counts as missing unless the piece is had or delivered, so
    // the answer is either first or end.
    if (it == m_assembling.end())
        return missing_blocks(piece, first, end) > 0 ? first : end;
    auto const& v = it->second.arrived;
    end = std::min(end, int(v.size()));
    for (int b = first; b < end; ++b)
        if (!v[std::size_t(b)])
            return b;
    return end;
}

bool http_piece_picker::block_arrived(lt::piece_index_t piece, int start) const
{
    // A start that is not a block start counts as arrived, which makes block_destination and
    // block_received refuse it.
    if (!is_block_start(piece, start))
        return true;
    return missing_blocks(piece, start / m_block_size, start / m_block_size + 1) == 0;
}

bool http_piece_picker::claim_complete(lt::piece_index_t piece, int owner) const
{
    auto it = m_assembling.find(piece);
    if (it == m_assembling.end())
        return true;
    for (claim_range const& c : it->second.claims)
        if (c.owner == owner && missing_blocks(piece, c.first, c.end) > 0)
            return false;
    return true;
}

bool http_piece_picker::is_block_start(lt::piece_index_t piece, int start) const
{
    return in_range(piece) && start >= 0 && start % m_block_size == 0 && start < piece_size(piece);
}

char* http_piece_picker::block_destination(lt::piece_index_t piece, int start, int owner)
{
    // The buffer is taken here if the piece has none yet, so a read can write into it before
    // block_received runs.
    if (!held_by(piece, owner) || block_arrived(piece, start))
        return nullptr;
    return buffer(m_assembling[piece]).data() + start;
}

std::shared_ptr<piece_buffer> http_piece_picker::buffer_of(lt::piece_index_t piece) const
{
    auto it = m_assembling.find(piece);
    return it == m_assembling.end() ? nullptr : it->second.data;
}

bool http_piece_picker::block_received(lt::piece_index_t piece, int start, char const* data, int length,
                                       piece_buffer& piece_data, int owner)
{
    // Refusing blocks that have already arrived means received counts distinct blocks.
    if (!held_by(piece, owner) || length <= 0 || start + length > piece_size(piece) || block_arrived(piece, start))
        return false;
    auto it = m_assembling.find(piece);
    assembly& a = it->second;
    char* const at = buffer(a).data() + start;
    // When the connection read straight into the buffer at block_destination, data already equals
    // the destination and nothing is copied.
    if (data != at)
        std::memmove(at, data, std::size_t(length));
    a.arrived[std::size_t(start / m_block_size)] = true;
    if (++a.received != int(a.arrived.size()))
        return false;
    // With only the assembly holding the buffer, the bytes move out without a copy. Another
    // reference, taken through buffer_of, forces the copy in the other branch.
    if (a.data.use_count() == 1) {
        piece_data = std::move(*a.data);
    } else {
        // A read of another connection may still be writing into the
        // buffer (the same bytes): the engine gets a copy, the buffer stays
        // with that read.
        piece_data = m_buffers.take();
        std::memcpy(piece_data.data(), a.data->data(), std::size_t(piece_size(piece)));
    }
    drop(it);
    // Count 0 starts the verdict wait. While the piece is in m_delivered, wanted is false and
    // missing_blocks is 0, so it is neither picked nor claimed again.
    m_delivered[piece] = 0;
    return true;
}

} // namespace tg
