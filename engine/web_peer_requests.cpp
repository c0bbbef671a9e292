// What a Direct-HTTP connection asks for: new pieces while its pipeline has
// room, the far blocks of a slow connection's run when it has nothing new to
// take, and nothing more once the rest of an answer is held already.
#include "engine/block_choice.hpp"
#include "engine/overtaken_answer.hpp"
#include "engine/web_peer_connection.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>

namespace tg {

namespace {

// The blocks of a run, as block indices [first, end).
int first_block(lt::peer_request const& r, int block)
{
    return r.start / block;
}
int end_block(lt::peer_request const& r, int block)
{
    return (r.start + r.length + block - 1) / block;
}

} // namespace

bool web_peer_connection::wants_more_pieces(torrent_sources const& t) const
{
    if (!m_established || m_disconnecting || m_in_receive)
        return false;
    if (t.removed || !t.picker.ready())
        return false;
    return int(m_claims.size()) < std::max(1, m_core.settings().urlseed_pipeline_size);
}

void web_peer_connection::request_pieces()
{
    auto t = torrent();
    if (!t || m_waiting_to_request || !wants_more_pieces(*t))
        return;
    m_waiting_to_request = true;
    m_core.request_after_handler(weak_from_this());
}

std::int64_t web_peer_connection::outstanding_bytes(torrent_sources const& t) const
{
    int const block = t.picker.block_size();
    std::int64_t n = 0;
    for (lt::peer_request const& r : m_claims)
        n += std::int64_t(t.picker.missing_blocks(r.piece, first_block(r, block), end_block(r, block))) * block;
    return n;
}

void web_peer_connection::request_now(bool allowed)
{
    m_waiting_to_request = false;
    auto t = torrent();
    if (!t || !wants_more_pieces(*t))
        return;
    if (!allowed || t->checking_or_finished) {
        // Paused (or nothing left to fetch) since the last tick: no new
        // request, and the connection ends as the tick would end it.
        disconnect(lt::errors::torrent_paused, 0);
        return;
    }
    int const pipeline = std::max(1, m_core.settings().urlseed_pipeline_size);
    url_state const& u = t->health[m_origin_url];
    int const untrusted = untrusted_piece_limit(t->picker.ready() ? t->geometry.num_pieces() : 1);
    // A server that closes connections after a number of requests gets no
    // more on one: requests past its limit would be lost with the close.
    int const cap = u.requests_per_connection;
    while (int(m_claims.size()) < pipeline && (cap <= 0 || m_requests_sent < cap) &&
           may_ask_more(outstanding_bytes(*t), t->geometry.piece_length, m_rate)) {
        // A URL whose pieces failed, and none passed since, gets only a few
        // at a time until one passes: wrong files cost a few pieces, not the
        // game, however many connections it has. The others wait; no copy
        // gets around the limit.
        // Helping a slow connection adds no piece: it costs a wrong server
        // nothing more.
        bool const may_take = u.trusted || url_pieces_under_way(*t, m_origin_url) < untrusted;
        lt::peer_request r;
        r.piece = http_piece_picker::no_piece;
        if (may_take)
            r = t->picker.pick(m_owner);
        if (r.piece == http_piece_picker::no_piece && m_claims.empty())
            r = help_run(*t);
        if (r.piece == http_piece_picker::no_piece) {
            if (!may_take) {
                t->waiting_for_trust = true;
                m_core.start_verdict_polls();
            }
            break;
        }
        if (m_claims.empty()) {
            // Idle until now: silence and the rate are measured from here.
            m_last_block = m_core.now();
            m_last_receive = m_core.now();
            m_rate_time = m_core.now();
            m_rate_total = m_total_download;
        }
        m_claims.push_back(r);
        // One send per request text, as the engine would send it.
        std::size_t const asked = m_protocol.http_requests().size();
        std::string text = m_protocol.write_request(r, m_core.settings().request);
        m_requests_sent += int(m_protocol.http_requests().size() - asked);
        if (!text.empty())
            send(std::move(text));
        // Pad bytes at the head of the queue are filled at once; a piece
        // of pad bytes alone completes here.
        if (!m_protocol.fill_pad_bytes(*this))
            return;
    }
}

lt::peer_request web_peer_connection::help_run(torrent_sources& t)
{
    http_piece_picker& picker = t.picker;
    int const block = picker.block_size();
    std::vector<held_run> runs;
    std::vector<web_peer_connection const*> live;
    for (auto const& c : t.connections)
        if (c->established() && !c->disconnecting())
            live.push_back(c.get());
    for (web_peer_connection const* c : live) {
        if (c == this)
            continue;
        std::vector<std::int64_t> others;
        for (web_peer_connection const* o : live)
            if (o != c)
                others.push_back(o->rate());
        std::int64_t const others_rate = typical_rate(std::move(others));
        std::int64_t ahead = 0;
        for (lt::peer_request const& r : c->claims()) {
            held_run h;
            h.piece = r.piece;
            h.end = end_block(r, block);
            h.first = picker.first_missing(r.piece, first_block(r, block), h.end);
            while (h.end > h.first && picker.block_arrived(r.piece, (h.end - 1) * block))
                --h.end;
            h.missing = picker.missing_blocks(r.piece, h.first, h.end);
            h.bytes_ahead = ahead;
            h.holder_rate = c->rate();
            h.others_rate = others_rate;
            h.claims_on_piece = int(picker.claims(r.piece).size());
            ahead += std::int64_t(h.missing) * block;
            runs.push_back(h);
        }
    }
    lt::peer_request run;
    run.piece = http_piece_picker::no_piece;
    help_choice const h = choose_help(runs, m_rate, block);
    if (h.piece == http_piece_picker::no_piece)
        return run;
    run.piece = h.piece;
    run.start = h.first * block;
    run.length = std::min(h.end * block, picker.piece_size(h.piece)) - run.start;
    if (!picker.claim(run, m_owner)) {
        run.piece = http_piece_picker::no_piece;
        return run;
    }
    m_core.write_log(source_label(m_source_id) + " helps with piece " + std::to_string(int(h.piece)) + ", blocks " +
                     std::to_string(h.first) + " to " + std::to_string(h.end - 1) + ": its holder would take " +
                     std::to_string(int(h.holder_seconds)) + " s more");
    return run;
}

bool web_peer_connection::answer_overtaken(torrent_sources& t)
{
    auto const& blocks = m_protocol.block_requests();
    if (blocks.empty())
        return false;
    // The rest of the answer under way: the run of blocks of the front
    // block's piece.
    lt::piece_index_t const piece = blocks.front().piece;
    bool const held = t.picker.held_by(piece, m_owner);
    std::int64_t rest = -std::int64_t(m_protocol.block_position());
    for (lt::peer_request const& b : blocks) {
        if (b.piece != piece)
            break;
        if (held && !t.picker.block_arrived(piece, b.start))
            return false; // still wanted: read on
        rest += b.length;
    }
    if (overtaken_answer_action(false, rest, m_rate) != answer_rest::reconnect)
        return false;
    // No failure of the source: it connects again at once, without the
    // answers this connection still had coming.
    m_core.write_log(source_label(m_source_id) + ": the rest of its answer for piece " + std::to_string(int(piece)) +
                     " (" + std::to_string(rest / 1024) + " KiB) came by another connection; connects again");
    m_reconnect_now = true;
    disconnect_quietly(boost::asio::error::operation_aborted, 0);
    return true;
}

void web_peer_connection::drop_piece(lt::piece_index_t piece)
{
    auto const gone = std::remove_if(m_claims.begin(), m_claims.end(),
                                     [piece](lt::peer_request const& r) { return r.piece == piece; });
    if (gone == m_claims.end())
        return;
    m_claims.erase(gone, m_claims.end());
    if (auto t = torrent())
        t->picker.release(piece, m_owner);
    request_pieces();
}

bool web_peer_connection::stalled(time_point now) const
{
    return m_established && !m_disconnecting && !m_claims.empty() && now - m_last_block >= stalled_piece_time;
}

void web_peer_connection::update_rate(time_point now)
{
    if (!m_established || m_disconnecting)
        return;
    if (m_rate_time == time_point{}) {
        m_rate_time = now;
        m_rate_total = m_total_download;
        return;
    }
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_rate_time).count();
    // A sample of a whole tick: one of a part of it would make a
    // connection that has just begun look slow.
    if (ms < 900)
        return;
    std::int64_t const received = m_total_download - m_rate_total;
    // What it brings while it has something to bring: an idle connection
    // keeps the rate it had (it is no slower for having nothing to do).
    // Smoothed over a few seconds: one slow second is not a slow source.
    if (received > 0 || !m_claims.empty()) {
        std::int64_t const r = received * 1000 / ms;
        m_rate = m_rate < 0 ? r : (m_rate + r) / 2;
    }
    m_rate_time = now;
    m_rate_total = m_total_download;
}

void web_peer_connection::pin_read_destination()
{
    m_read_pin.reset();
    if (m_read_placed == 0 || m_protocol.block_requests().empty())
        return;
    if (auto t = torrent())
        m_read_pin = t->picker.buffer_of(m_protocol.block_requests().front().piece);
}

} // namespace tg
