// Internal: what the component keeps per torrent, and the steps over it that
// the tick and the connections share. Not for the download job (it uses
// torrent_handle).
#pragma once

#include "engine/address_memory.hpp"
#include "engine/http_piece_picker.hpp"
#include "engine/rate_budget.hpp"
#include "engine/source_registry.hpp"
#include "engine/url_health.hpp"
#include "engine/web_protocol.hpp"

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tg {

class engine_core;
class web_peer_connection;

// The sources' own traffic of one torrent, over all connections that ever
// served it (erased sources included), and its rates of the last second.
struct http_traffic
{
    std::int64_t payload_download = 0;  // body bytes inside response ranges
    std::int64_t protocol_download = 0; // headers and refused bodies
    std::int64_t upload = 0;            // request texts
    int download_rate = 0;
    int download_payload_rate = 0;
    int upload_rate = 0;
    // Totals and time at the last rate update.
    std::int64_t last_download = 0;
    std::int64_t last_payload = 0;
    std::int64_t last_upload = 0;
    time_point last_update{};
};

// A piece whose blocks are all in: its bytes go to the engine once the
// component's lock is released, then its buffer goes back to the picker.
struct ready_piece
{
    lt::piece_index_t piece{-1};
    piece_buffer buffer;
};

struct torrent_sources
{
    torrent_sources(lt::torrent_handle h, source_clock const& clock) : handle(h), registry(clock) {}

    lt::torrent_handle handle;
    source_registry registry;
    http_traffic traffic;
    // Every Direct-HTTP connection of the torrent from its creation (before
    // its TCP connect) until it ends.
    std::vector<std::shared_ptr<web_peer_connection>> connections;
    // The torrent's metadata and the geometry the connections share; set
    // when the torrent has its metadata.
    std::shared_ptr<lt::torrent_info const> info;
    torrent_geometry geometry;
    http_piece_picker picker;
    bool removed = false;
    // The tick's last view: the torrent is checking its files or finished
    // (nothing to request from a source then).
    bool checking_or_finished = false;
    // The tick's last view: the torrent or the session is paused.
    bool paused = false;
    // A connection waits for a piece of an untrusted URL to pass its hash
    // (or for one of its pieces to be released) before it asks.
    bool waiting_for_trust = false;
    // Completed pieces not yet handed to the engine.
    std::vector<ready_piece> ready_pieces;
    // What each URL the sources were added with has done so far, and which
    // URL delivered each piece still waiting for its verdict.
    url_health health;
    std::map<lt::piece_index_t, std::string> delivered_by;
    // The addresses of each URL's server whose connects failed lately.
    std::map<std::string, address_memory> addresses;
    // The sources' share of the download rate limit, and the connections
    // waiting for its next top-up before they read on.
    rate_budget budget;
    std::vector<std::weak_ptr<web_peer_connection>> waiting_for_budget;
};

// Gives the URL up for give_up_time (`why` says what it did, logged once):
// its sources are erased, their connections end, and sources added for it
// meanwhile wait until then. Component lock held.
void give_up_url(engine_core& core, torrent_sources& t, std::string const& url, std::string const& why);

// Pieces of the URL's connections under way or waiting for their verdict.
int url_pieces_under_way(torrent_sources const& t, std::string const& url);

// Whether the engine lets the sources of a torrent fetch now: neither the
// session nor the torrent is paused, and the torrent is not in upload mode.
// Blocks until the engine's thread answers: never under the component's
// lock. False when the torrent is gone.
bool engine_allows_requests(lt::session& s, lt::torrent_handle const& h);

// Adds the sources' traffic, rates and live connections to an engine status.
void fold_source_traffic(lt::torrent_status& st, torrent_sources const& t);

// Appends one row per live source connection (each marks its source
// reported and takes a rate sample). Component lock held.
void append_live_connection_rows(torrent_sources& t, std::vector<peer_record>& v);

// The once-a-second work: settings, the engine's view of each torrent,
// verdicts on delivered pieces, rates, the connections' time-outs, and the
// source section. Network
// thread; takes the component's lock for its own work, not for its calls
// into the engine.
void source_tick(engine_core& core);

// Connects source `id` of `t` (the tick has just set it connect_pending).
void connect_to_url_seed(engine_core& core, std::shared_ptr<torrent_sources> const& t, std::int32_t id);

// Connects a source again at once, as the next pass would, when its
// connection ended after whole answers (the server closes connections as a
// matter of course). Does nothing when the pass would not connect it now.
// Network thread, component lock held.
void reconnect_now(engine_core& core, std::shared_ptr<torrent_sources> const& t, std::int32_t id);

// The process-wide start point of the address choice.
extern std::int16_t s_url_seed_address_rotation;

// The address choice: from the rotating start point on, the first entry no
// source that is not removing holds; when every entry from there on is
// held, the first free entry before the start point, else the start point.
// Entries `passed_over` marks (address_memory's passed_over: remembered
// dead while another works) count as held, and the fallback is the first
// entry from the start point on that is not passed over.
std::size_t choose_url_seed_address(source_registry& reg, std::vector<lt::tcp::endpoint> const& list,
                                    std::vector<bool> const& passed_over = {});

} // namespace tg
