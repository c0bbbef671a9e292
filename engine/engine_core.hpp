// Internal: the state the whole Direct-HTTP component shares (its torrents,
// network thread and timers, the engine's settings, the log, the connect
// queue) and the operations the handles, the tick and the connections use
// on it. Not for the download job (it uses torrent_handle).
#pragma once

#include "engine/connect_queue.hpp"
#include "engine/source_clock.hpp"
#include "engine/tls_context.hpp"
#include "engine/web_protocol.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tg {

struct torrent_sources;
class web_peer_connection;

// The engine's settings the component reads once a second.
struct session_snapshot
{
    request_settings request;
    int urlseed_pipeline_size = 5;
    int urlseed_timeout = 20;
    int urlseed_wait_retry = 30;
    int peer_connect_timeout = 15;
    int download_rate_limit = 0; // the session's, bytes a second; 0 for none
    std::string proxy_hostname;
    int proxy_port = 0;
    bool session_paused = false;
    lt::ip_filter ip_filter;
};

// What a source's report says (the component's log; the engine's alerts for
// these are not posted, the application's alert mask admits none of them).
using source_log = std::function<void(std::string const&)>;

// Locking: the component's lock (lock()) is held by every handle operation
// and every network callback; registry locks nest inside it. Calls into the
// engine block until the engine's thread answers, so they are made without
// it (finish_handler, the tick's reads). Unless a member says otherwise, it
// is called with the lock held.
class engine_core
{
public:
    engine_core(lt::session& s, source_clock const& c);
    ~engine_core();
    engine_core(engine_core const&) = delete;
    engine_core& operator=(engine_core const&) = delete;

    // Schedules the first tick and starts the network thread. The owner's
    // thread, lock not held.
    void start();
    // Ends every connection, lets the network thread finish and joins it,
    // then drops the torrents. The owner's thread, lock not held.
    void stop();
    // Runs one tick pass on the network thread now and returns once it has
    // run. Any thread but the network thread, lock not held.
    void run_pass();

    // The component's lock, held until the guard goes.
    [[nodiscard]] std::lock_guard<std::recursive_mutex> lock()
    {
        return std::lock_guard<std::recursive_mutex>(m_mutex);
    }

    lt::session& session() { return m_session; }
    source_clock const& clock() const { return m_clock; }
    time_point now() const { return m_clock.now(); }
    boost::asio::io_context& io_context() { return m_ioc; }
    bool shutting_down() const { return m_shutting_down; }
    // Set when the network thread had to end: every handle operation then
    // throws, so the download ends with an exception. Any thread.
    bool network_failed() const { return m_network_failed; }

    // The tick's last reading of the engine's settings.
    session_snapshot const& settings() const { return m_settings; }
    void set_settings(session_snapshot s) { m_settings = std::move(s); }

    void set_log(source_log log) { m_log = std::move(log); }
    // Never throws: a failing log must not end the network thread or the
    // step that reports.
    void write_log(std::string const& line) noexcept;

    std::vector<std::shared_ptr<torrent_sources>> const& torrents() const { return m_torrents; }
    // Adds `t`. The engine hands back the torrent it already has when the
    // same one is added again: `t` then takes the old torrent's place, so
    // no URL is served twice by two registries, and what the old sources
    // learnt of their URLs holds for the new ones.
    void add_torrent(std::shared_ptr<torrent_sources> const& t);
    // Ends the torrent's connections and drops it.
    void remove_torrent(std::shared_ptr<torrent_sources> const& t);

    // The most connections that may be connecting at once; 0 or less: no
    // limit. Starts queued connections the new limit lets through.
    void set_max_half_open(int n);
    // Queues a connection for a TCP connect slot; it connects at once while
    // one is free (connect_queue hands it the slot).
    void queue_connect(std::weak_ptr<web_peer_connection> c);
    // Starts queued connections while slots are free.
    void pump_connect_queue();

    // The picker's owner number of the next connection.
    int next_connection_number() { return m_next_connection_number++; }
    // The serial that tells a lookup's stale completion apart.
    std::uint64_t next_lookup_serial() { return m_next_lookup_serial++; }

    // The connection wants to send requests: it waits for the engine's word
    // that its torrent may fetch, which finish_handler asks for.
    void request_after_handler(std::weak_ptr<web_peer_connection> c) { m_want_requests.push_back(std::move(c)); }
    // What a network handler leaves for after its lock is released: hands
    // the completed pieces to the engine, asks the engine whether the
    // waiting connections may request, and lets them. The engine's calls
    // block until its own thread answers; made under the component's lock,
    // they would stall every other user of the lock behind a busy engine.
    // Network thread, lock not held.
    void finish_handler();

    // Starts the top-ups of the torrents' rate budgets, unless they run:
    // each slice, every limited budget gets its share and the connections
    // waiting on it read on; they stop once no torrent is limited.
    void start_budget_top_ups();

    // Starts asking the engine, a few times a second, whether the pieces
    // that untrusted URLs delivered have passed their hash, unless that
    // runs: a connection waiting to ask for more asks as soon as one has,
    // not at the next tick. It stops once no connection waits.
    void start_verdict_polls();
    // Addresses a host name resolves to in place of the system's resolver,
    // as a hosts file's line would give them (tests: a name with addresses
    // of both families on the loopback, which no resolver here gives).
    // Null for names without any.
    void set_host_addresses(std::string const& host, std::vector<lt::address> addresses);
    std::vector<lt::address> const* host_addresses(std::string const& host) const;

    // The TLS client context of https sources, made when the first one
    // connects; throws when it cannot be made (the source then waits and is
    // tried again). Network thread.
    tls_client_context const& tls_context();

private:
    // Keeps the network thread's io_context running while it has no work;
    // reset to let the thread finish.
    using work_guard = std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>;

    void schedule_tick();
    // The network thread's body: runs the component's handlers until the
    // component stops them. A handler that throws is logged and the others
    // go on; only when the tick can no longer be scheduled does the thread
    // end, marking the component failed.
    void run_network_thread();

    lt::session& m_session;
    source_clock const& m_clock;
    std::recursive_mutex m_mutex;
    // Before everything that holds connections: a connection destroyed with
    // them gives its connect slot back here.
    connect_queue m_connects;
    std::vector<std::shared_ptr<torrent_sources>> m_torrents;

    boost::asio::io_context m_ioc;
    work_guard m_work;
    boost::asio::steady_timer m_tick_timer;
    // Tops the torrents' rate budgets up while any is limited.
    boost::asio::steady_timer m_budget_timer;
    bool m_budget_timer_running = false;
    boost::asio::steady_timer m_verdict_timer;
    bool m_verdict_timer_running = false;
    std::thread m_thread;
    bool m_shutting_down = false;
    std::atomic<bool> m_network_failed{false};
    bool m_tick_scheduled = true; // false once scheduling the next tick failed
    session_snapshot m_settings;
    source_log m_log;

    std::uint64_t m_next_lookup_serial = 1;
    int m_next_connection_number = 1;
    std::vector<std::weak_ptr<web_peer_connection>> m_want_requests;
    std::unique_ptr<tls_client_context> m_tls;
    std::map<std::string, std::vector<lt::address>> m_host_addresses;
};

} // namespace tg
