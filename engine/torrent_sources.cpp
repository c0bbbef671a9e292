/*
 * Works on one torrent's torrent_sources record. It adds the sources' traffic and connections to
 * an engine status and to peer rows, tells whether the engine lets the sources fetch, counts a
 * URL's outstanding pieces and gives a URL up with its sources, connections and pending verdicts.
 * give_up_url and the row builder change the registry and expect the component lock held;
 * engine_allows_requests calls into the engine.
 */
#include "engine/torrent_sources.hpp"

#include "engine/engine_core.hpp"
#include "engine/url_components.hpp"
#include "engine/web_peer_connection.hpp"

#include <chrono>
#include <iterator>

#include <algorithm>
#include <map>

namespace tg {

// Adds to the engine's numbers rather than replacing them: with 1000 payload and 200 protocol
// bytes, total_download grows by 1200 and total_payload_download by 1000. Calling it twice on one
// status counts the sources twice.
void fold_source_traffic(lt::torrent_status& st, torrent_sources const& t)
{
    http_traffic const& h = t.traffic;
    st.total_download += h.payload_download + h.protocol_download;
    st.total_payload_download += h.payload_download;
    st.total_upload += h.upload;
    st.download_rate += h.download_rate;
    st.download_payload_rate += h.download_payload_rate;
    st.upload_rate += h.upload_rate;
    // Every live connection counts as a peer and a connection, only established ones as seeds:
    // three connections with two established add 3 to num_peers and 2 to num_seeds.
    int const live = int(t.connections.size());
    int const established =
        int(std::count_if(t.connections.begin(), t.connections.end(),
                          [](std::shared_ptr<web_peer_connection> const& c) { return c->established(); }));
    // The file server counts as a seed once connected: it has every piece.
    st.num_peers += live;
    st.num_seeds += established;
    st.num_connections += live;
    st.list_peers += live;
    st.list_seeds += established;
}

bool engine_allows_requests(lt::session& s, lt::torrent_handle const& h)
{
    try {
        if (s.is_paused())
            return false;
        lt::torrent_flags_t const f = h.flags();
        return !(f & (lt::torrent_flags::paused | lt::torrent_flags::upload_mode));
    } catch (std::exception const&) {
        return false; // the engine dropped the torrent
    }
}

void give_up_url(engine_core& core, torrent_sources& t, std::string const& url, std::string const& why)
{
    // The index operator creates the URL's health entry when it has none yet.
    url_state& u = t.health[url];
    u.given_up_until = core.now() + give_up_time;
    core.write_log("Direct HTTP URL " + loggable_url(url) + " given up for " +
                   std::to_string(std::chrono::duration_cast<std::chrono::minutes>(give_up_time).count()) +
                   " minutes: " + why);
    // The matching IDs are gathered first, so the registry's map is not changed while it is
    // walked.
    std::vector<std::int32_t> ids;
    for (auto const& [id, s] : t.registry.sources())
        if (s.origin_url == url)
            ids.push_back(id);
    // The loop walks a copy, so a disconnect that changes t.connections cannot upset the
    // iteration.
    auto const connections = t.connections;
    for (auto const& c : connections)
        if (std::find(ids.begin(), ids.end(), c->source_id()) != ids.end())
            c->disconnect_quietly(lt::errors::http_error, 2);
    for (std::int32_t id : ids)
        t.registry.remove_direct_http_source(id);
    // Verdicts still to come on its pieces are part of what gave it up: one
    // arriving after the wait must not give it up again at once.
    for (auto it = t.delivered_by.begin(); it != t.delivered_by.end();)
        it = it->second == url ? t.delivered_by.erase(it) : std::next(it);
}

// Counts each connection's claims for the URL plus its pieces awaiting a verdict: connections with
// 1 and 2 claims and one pending piece give 4.
int url_pieces_under_way(torrent_sources const& t, std::string const& url)
{
    int n = 0;
    for (auto const& c : t.connections)
        if (c->origin_url() == url)
            n += int(c->claims().size());
    for (auto const& [piece, by] : t.delivered_by)
        n += by == url;
    return n;
}

void append_live_connection_rows(torrent_sources& t, std::vector<peer_record>& v)
{
    // Read once, so every row and rate sample of this call uses the same instant.
    time_point const now = t.registry.clock().now();
    for (auto const& c : t.connections) {
        peer_record& p = v.emplace_back();
        clear_numeric_fields(p);
        p.ip = c->remote();
        // A source connection is opened here, never unchokes the server
        // (choked) and never uploads; the server unchokes it (remote_choked
        // cleared) and has every piece once connected.
        p.flags = lt::peer_info::choked | lt::peer_info::local_connection | lt::peer_info::upload_only;
        if (c->established())
            p.flags |= lt::peer_info::interesting | lt::peer_info::seed;
        else
            p.flags |= lt::peer_info::remote_choked;
        // Queued wins over connecting: a queued connection shows only peer_queued.
        if (c->queued())
            p.flags |= peer_queued;
        else if (c->connecting() || c->handshaking())
            p.flags |= lt::peer_info::connecting;
        p.client = c->client_label();
        p.connection_type = lt::peer_info::web_seed;
        p.source_id = c->source_id();
        // The connection's totals stand when no source record matches its ID; otherwise the
        // source's totals, which span all its connections, replace them.
        p.total_download = c->total_download();
        p.total_upload = c->total_upload();
        web_protocol::piece_progress pr;
        if (c->protocol().downloading_piece_progress(pr)) {
            p.downloading_piece_index = pr.piece;
            p.downloading_block_index = pr.block_index;
            p.downloading_progress = pr.bytes_downloaded;
            p.downloading_total = pr.full_block_bytes;
        }
        // The row also writes back to the source: its current endpoint and label, a new rate
        // sample and the reported mark.
        if (direct_http_source* s = t.registry.find_direct_http_source(c->source_id())) {
            p.total_download = s->total_download;
            p.total_upload = s->total_upload;
            // Rates are read before the new sample is taken, so they cover the time since the
            // previous sample.
            p.down_speed = int(s->download_rate(now));
            p.up_speed = int(s->upload_rate(now));
            s->endpoint = p.ip;
            s->client = c->client_label();
            s->take_rate_sample(now);
            s->reported = true;
        }
    }
}

} // namespace tg
