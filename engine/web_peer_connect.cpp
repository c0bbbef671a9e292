// The connect path of a Direct-HTTP connection: the half-open queue, the
// connect time-out, the race over the name's addresses (connect_race) with
// what it teaches the URL's address memory, and the start of HTTP or of
// the TLS handshake on the socket that connected.
#include "engine/address_memory.hpp"
#include "engine/connect_race.hpp"
#include "engine/url_components.hpp"
#include "engine/web_peer_connection.hpp"

#include <algorithm>
#include <chrono>

namespace tg {

namespace {

// "[::1]:8080", "127.0.0.1:8080".
std::string endpoint_text(lt::tcp::endpoint const& ep)
{
    std::string const a = ep.address().to_string();
    return (ep.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(ep.port());
}

} // namespace

void web_peer_connection::start()
{
    if (m_disconnecting)
        return;
    m_queued = true;
    m_core.queue_connect(weak_from_this());
}

void web_peer_connection::connect(half_open_slot slot)
{
    if (m_disconnecting)
        return;
    m_queued = false;
    m_slot = std::move(slot);
    m_timer.expires_after(std::chrono::seconds(std::max(1, m_core.settings().peer_connect_timeout)));
    m_timer.async_wait([w = weak_from_this()](lt::error_code const& ec) {
        if (ec)
            return;
        auto c = w.lock();
        if (!c)
            return;
        c->guarded([&] {
            if (c->connecting())
                c->connect_timed_out();
        });
    });
    if (m_connect_order.endpoints.empty()) {
        // Behind an HTTP proxy: the one connect goes to the proxy, whose
        // failures say nothing of the server's addresses.
        auto self = shared_from_this();
        m_socket.async_connect(m_connect_to,
                               [self](lt::error_code const& ec) { self->guarded([&] { self->on_connected(ec); }); });
        return;
    }
    // The race's completions run under the component's lock, as every
    // handler of the connection does; they find the connection alive there,
    // so its reports may name it.
    auto run = [w = weak_from_this()](std::function<void()> const& step) {
        if (auto c = w.lock())
            c->guarded(step);
    };
    m_race = std::make_shared<connect_race>(
        m_core.io_context(), m_connect_order, run,
        [this](lt::tcp::endpoint const& ep, lt::error_code const& ec) { connect_attempt_failed(ep, ec); },
        [this](lt::error_code const& ec, boost::asio::ip::tcp::socket& s, lt::tcp::endpoint const& ep) {
            connect_race_ended(ec, s, ep);
        });
    m_race->start();
}

void web_peer_connection::connect_attempt_failed(lt::tcp::endpoint const& ep, lt::error_code const& ec)
{
    auto t = torrent();
    if (!t)
        return;
    if (direct_http_source* s = t->registry.find_direct_http_source(m_source_id))
        ++s->failed_connects;
    if (!failure_of_address(ec))
        return;
    if (!remember_failed(t->addresses[m_origin_url], ep.address(), m_core.now()))
        return;
    m_core.write_log("Direct HTTP URL " + loggable_url(m_origin_url) + ": " + endpoint_text(ep) + " " +
                     failure_word(ec) + "; other addresses first for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::minutes>(dead_address_time).count()) +
                     " minutes");
}

void web_peer_connection::connect_race_ended(lt::error_code const& ec, boost::asio::ip::tcp::socket& s,
                                             lt::tcp::endpoint const& ep)
{
    if (!ec && !m_disconnecting) {
        m_socket = std::move(s);
        // The address that answered is the one the source and its row show.
        m_remote = ep;
        if (auto t = torrent()) {
            forget(t->addresses[m_origin_url], ep.address());
            if (direct_http_source* src = t->registry.find_direct_http_source(m_source_id))
                src->endpoint = ep;
        }
    }
    // The race lives on through this, its own step.
    m_race.reset();
    on_connected(ec);
}

void web_peer_connection::connect_timed_out()
{
    if (m_race) {
        for (lt::tcp::endpoint const& ep : m_race->pending())
            connect_attempt_failed(ep, lt::errors::timed_out);
    }
    disconnect(lt::errors::timed_out, 1);
}

void web_peer_connection::on_connected(lt::error_code const& ec)
{
    if (connecting()) {
        m_slot = {};
        m_core.pump_connect_queue();
    }
    if (m_disconnecting)
        return;
    if (ec) {
        disconnect(ec, 1);
        return;
    }
    m_timer.cancel();
    lt::error_code ignore;
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignore);
    m_last_receive = m_core.now();
    if (m_tls) {
        // Nothing of HTTP goes out before the server has proved who it is.
        m_handshaking = true;
        lt::error_code hec;
        m_tls->handshake(hec);
        send_tls_output();
        if (hec) {
            tls_handshake_failed(hec);
            return;
        }
        read_more();
        return;
    }
    start_http();
}

} // namespace tg
