/*
 * Runs the Direct-HTTP component on one network thread that drives an io_context with three
 * timers: a one-second tick, a budget timer that refills rate limits each slice, and a 50 ms poll
 * that asks the engine whether pieces from untrusted URLs passed. Each handler works under the
 * component's recursive lock and then calls finish_handler, which hands completed pieces to the
 * engine and lets waiting connections request, making its engine calls outside the lock. stop
 * cancels the timers, disconnects the connections, joins the thread and only then drops the
 * torrents and the connect queue.
 */
#include "engine/engine_core.hpp"

#include "engine/torrent_sources.hpp"
#include "engine/web_peer_connection.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

namespace tg {

engine_core::engine_core(lt::session& s, source_clock const& c)
    : m_session(s), m_clock(c), m_tick_timer(m_ioc), m_budget_timer(m_ioc), m_verdict_timer(m_ioc)
{
}

engine_core::~engine_core() = default;

void engine_core::start()
{
    m_work.emplace(m_ioc.get_executor());
    {
        auto l = lock();
        // Scheduled before the thread starts, so run() finds the tick timer pending from its first
        // call.
        schedule_tick();
    }
    m_thread = std::thread([this] { run_network_thread(); });
}

namespace {

// One pass on the network thread. The tick takes the component's lock
// itself, around its own work but not around its calls into the engine.
void run_tick(engine_core& core)
{
    try {
        // Only std::exception is caught here; anything else leaves the handler and reaches
        // run_network_thread, which logs it.
        source_tick(core);
    } catch (std::exception const& e) {
        core.write_log(std::string("Direct HTTP tick: ") + e.what());
    }
}

} // namespace

void engine_core::schedule_tick()
{
    m_tick_timer.expires_after(std::chrono::seconds(1));
    m_tick_timer.async_wait([this](lt::error_code const& ec) {
        if (ec)
            return;
        run_tick(*this);
        {
            auto l = lock();
            // Stopping began between the tick and here: the timer is not armed again and
            // finish_handler is skipped.
            if (m_shutting_down)
                return;
            // Thrown from here, the tick is gone: the network thread ends.
            m_tick_scheduled = false;
            schedule_tick();
            m_tick_scheduled = true;
        }
        finish_handler();
    });
}

void engine_core::run_pass()
{
    std::promise<void> done;
    // The promise is captured by reference, which holds only because the caller waits below until
    // set_value has run.
    boost::asio::post(m_ioc, [this, &done] {
        run_tick(*this);
        finish_handler();
        done.set_value();
    });
    done.get_future().wait();
}

void engine_core::run_network_thread()
{
    for (;;) {
        try {
            m_ioc.run();
            return;
        } catch (std::exception const& e) {
            write_log(std::string("Direct HTTP network thread: ") + e.what());
        } catch (...) {
            write_log("Direct HTTP network thread: unknown exception");
        }
        // After a throw, run is entered again to go on with the remaining handlers while the tick
        // is still scheduled or the component is stopping; the thread ends only when re-arming the
        // tick failed during normal running.
        auto l = lock();
        if (!m_tick_scheduled && !m_shutting_down) {
            // Nothing would connect, reconnect or end the sources any more.
            m_network_failed = true;
            return;
        }
    }
}

void engine_core::stop()
{
    {
        auto l = lock();
        m_shutting_down = true;
        m_tick_timer.cancel();
        m_budget_timer.cancel();
        m_verdict_timer.cancel();
        for (auto const& t : m_torrents) {
            t->removed = true;
            // Connections are disconnected from a copy of the list, which keeps the loop valid if
            // a disconnect changes t->connections.
            auto const connections = t->connections;
            for (auto const& c : connections)
                c->disconnect(lt::errors::session_is_closing, 0);
        }
    }
    // The lock was released before the join because the network thread's handlers take it; holding
    // it across the join could deadlock.
    m_work.reset();
    m_ioc.stop();
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, so no handler can still reach the connect queue or a torrent while they
    // are destroyed.
    auto l = lock();
    m_connects.clear();
    m_torrents.clear();
}

void engine_core::write_log(std::string const& line) noexcept
{
    try {
        if (m_log)
            m_log(line);
    } catch (...) {
        // The line is lost; the caller's work goes on.
    }
}

void engine_core::add_torrent(std::shared_ptr<torrent_sources> const& t)
{
    // Every entry with the same handle is retired; with several, the new one keeps the health and
    // addresses of the last one met.
    for (auto const& old : m_torrents) {
        if (old->handle != t->handle)
            continue;
        t->health = old->health;
        t->addresses = old->addresses;
        old->removed = true;
        auto const connections = old->connections;
        for (auto const& c : connections)
            c->disconnect(lt::errors::duplicate_torrent, 0);
    }
    auto& v = m_torrents;
    // Removed by handle, not by pointer, so the old entries leave even though they are different
    // objects.
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto const& old) { return old->handle == t->handle; }), v.end());
    m_torrents.push_back(t);
}

void engine_core::remove_torrent(std::shared_ptr<torrent_sources> const& t)
{
    t->removed = true;
    auto const connections = t->connections;
    for (auto const& c : connections)
        c->disconnect(lt::errors::torrent_removed, 0);
    auto& v = m_torrents;
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
}

void engine_core::set_max_half_open(int n)
{
    m_connects.set_limit(n);
    // Pumped at once so a raised limit starts queued connections without waiting for another
    // connect to end.
    m_connects.pump();
}

void engine_core::queue_connect(std::weak_ptr<web_peer_connection> c)
{
    m_connects.push(std::move(c));
    m_connects.pump();
}

void engine_core::pump_connect_queue()
{
    m_connects.pump();
}

namespace {

struct handed_over
{
    std::shared_ptr<torrent_sources> torrent;
    std::vector<ready_piece> pieces;
};

void hand_to_engine(handed_over& h)
{
    for (ready_piece const& r : h.pieces) {
        // The engine copies the bytes into its disk buffers before this
        // returns (the vector form would copy them once more on the way),
        // checks the piece's hash and writes it. A piece it rejects is
        // picked again after the next reads of its state. It throws when
        // the torrent is gone.
        try {
            // Each piece has its own try, so one that throws does not stop the rest from being
            // handed over.
            h.torrent->handle.add_piece(r.piece, r.buffer.data());
        } catch (std::exception const&) {
        }
    }
}

} // namespace

void engine_core::finish_handler()
{
    // Handing pieces over or letting connections request can complete more
    // pieces (pad bytes alone): a few rounds take them; what is still left
    // waits for the next handler.
    for (int round = 0; round < 4; ++round) {
        std::vector<handed_over> pieces;
        std::vector<std::shared_ptr<web_peer_connection>> waiting;
        {
            auto l = lock();
            for (auto const& t : m_torrents) {
                if (t->ready_pieces.empty())
                    continue;
                pieces.push_back({t, std::move(t->ready_pieces)});
                // Cleared after the move because a moved-from vector is valid but in an
                // unspecified state.
                t->ready_pieces.clear();
            }
            for (auto const& w : m_want_requests)
                if (auto c = w.lock())
                    waiting.push_back(std::move(c));
            m_want_requests.clear();
        }
        if (pieces.empty() && waiting.empty())
            return;

        for (auto& h : pieces)
            hand_to_engine(h);
        // The engine is asked once per torrent: three waiting connections of one torrent cost one
        // engine_allows_requests call.
        std::map<torrent_sources const*, bool> allowed;
        for (auto const& c : waiting) {
            auto t = c->torrent();
            if (t && allowed.count(t.get()) == 0)
                allowed[t.get()] = engine_allows_requests(m_session, t->handle);
        }

        auto l = lock();
        for (auto& h : pieces)
            for (ready_piece& r : h.pieces)
                h.torrent->picker.recycle(std::move(r.buffer));
        for (auto const& c : waiting) {
            try {
                auto t = c->torrent();
                // A connection whose torrent is gone is told it may not request.
                c->request_now(t && allowed[t.get()]);
            } catch (std::exception const& e) {
                write_log(std::string("Direct HTTP requests: ") + e.what());
            }
        }
    }
}

void engine_core::start_budget_top_ups()
{
    if (m_budget_timer_running || m_shutting_down)
        return;
    m_budget_timer_running = true;
    m_budget_timer.expires_after(rate_budget::slice);
    m_budget_timer.async_wait([this](lt::error_code const& ec) {
        {
            auto l = lock();
            // Cleared first so the start_budget_top_ups call below can arm the timer again.
            m_budget_timer_running = false;
            if (ec || m_shutting_down)
                return;
            bool any = false;
            for (auto const& t : m_torrents) {
                if (!t->budget.limited())
                    continue;
                any = true;
                t->budget.top_up();
            }
            // Waiters of every torrent read on, not only those of limited budgets, so lifting a
            // limit releases its connections too.
            for (auto const& t : m_torrents) {
                auto const waiting = std::move(t->waiting_for_budget);
                t->waiting_for_budget.clear();
                for (auto const& w : waiting)
                    if (auto c = w.lock())
                        c->read_on();
            }
            if (any)
                start_budget_top_ups();
        }
        finish_handler();
    });
}

namespace {

// Pieces of untrusted URLs waiting for their verdict, of one torrent.
struct verdict_question
{
    std::shared_ptr<torrent_sources> torrent;
    std::vector<lt::piece_index_t> pieces;
};

} // namespace

void engine_core::start_verdict_polls()
{
    if (m_verdict_timer_running || m_shutting_down)
        return;
    m_verdict_timer_running = true;
    // Far shorter than the tick, far longer than a hash of a piece takes.
    m_verdict_timer.expires_after(std::chrono::milliseconds(50));
    m_verdict_timer.async_wait([this](lt::error_code const& ec) {
        std::vector<verdict_question> questions;
        {
            auto l = lock();
            m_verdict_timer_running = false;
            if (ec || m_shutting_down)
                return;
            for (auto const& t : m_torrents) {
                if (!t->waiting_for_trust || t->removed)
                    continue;
                verdict_question q{t, {}};
                // Only pieces from URLs not yet trusted are asked about; a torrent with none is
                // left out of this poll.
                for (auto const& [piece, url] : t->delivered_by)
                    if (!t->health[url].trusted)
                        q.pieces.push_back(piece);
                if (!q.pieces.empty())
                    questions.push_back(std::move(q));
            }
        }
        // The engine's answers, without the lock (each waits for its thread).
        std::vector<verdict_question> passed;
        // Each question's shared_ptr keeps its torrent alive while the lock is released, even if
        // it is removed meanwhile.
        for (auto const& q : questions) {
            verdict_question p{q.torrent, {}};
            for (lt::piece_index_t piece : q.pieces) {
                try {
                    if (q.torrent->handle.have_piece(piece))
                        p.pieces.push_back(piece);
                } catch (std::exception const&) {
                    // The torrent went: the tick drops it.
                }
            }
            passed.push_back(std::move(p));
        }
        {
            auto l = lock();
            bool again = false;
            for (auto const& p : passed) {
                torrent_sources& t = *p.torrent;
                // Example: pieces 3 and 7 asked and the engine has only 3: piece 3's URL is
                // credited, the torrent stops waiting and its connections request; with neither,
                // polling goes on in 50 ms.
                if (p.pieces.empty()) {
                    again = true;
                    continue;
                }
                for (lt::piece_index_t piece : p.pieces)
                    if (auto it = t.delivered_by.find(piece); it != t.delivered_by.end())
                        piece_passed(t.health[it->second]);
                t.waiting_for_trust = false;
                for (auto const& c : t.connections)
                    c->request_pieces();
            }
            if (again)
                start_verdict_polls();
        }
        finish_handler();
    });
}

void engine_core::set_host_addresses(std::string const& host, std::vector<lt::address> addresses)
{
    // An empty list erases the entry, so host_addresses then returns null rather than an empty
    // list.
    if (addresses.empty())
        m_host_addresses.erase(host);
    else
        m_host_addresses[host] = std::move(addresses);
}

std::vector<lt::address> const* engine_core::host_addresses(std::string const& host) const
{
    auto it = m_host_addresses.find(host);
    // The pointer refers into the map and holds only until that host is set or erased again.
    return it == m_host_addresses.end() ? nullptr : &it->second;
}

tls_client_context const& engine_core::tls_context()
{
    // If construction throws, m_tls stays null and the next call tries again.
    if (!m_tls)
        m_tls = std::make_unique<tls_client_context>();
    return *m_tls;
}

} // namespace tg
