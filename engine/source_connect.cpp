// Connecting a source: URL checks, name lookups (directly or behind the
// session's HTTP proxy), the address choice, the IP filter, and the
// connection handed to the half-open queue with the addresses its connect
// races. Source ports are not filtered: the engine gives no access to its
// port filter.
#include "engine/address_memory.hpp"
#include "engine/connect_race.hpp"
#include "engine/engine_core.hpp"
#include "engine/exception_error.hpp"
#include "engine/torrent_sources.hpp"
#include "engine/url_components.hpp"
#include "engine/web_peer_connection.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

namespace tg {

std::int16_t s_url_seed_address_rotation = 0;

namespace {

using resolver = boost::asio::ip::tcp::resolver;
using endpoints = std::vector<lt::tcp::endpoint>;

// The part of a pending lookup that outlives the call: the torrent (weakly
// here: a removed torrent ends its lookups), the source's number and the
// serial that tells a stale completion apart.
struct lookup
{
    engine_core* core;
    std::weak_ptr<torrent_sources> torrent;
    std::int32_t id;
    std::uint64_t serial;
    std::shared_ptr<resolver> res;
    std::optional<lt::tcp::endpoint> proxy; // set behind an HTTP proxy
};

bool http_proxy(session_snapshot const& s)
{
    return s.request.proxy_type == 4 || s.request.proxy_type == 5;
}

void park(engine_core& core, torrent_sources& t, direct_http_source& s)
{
    t.registry.retry_later(s, core.settings().urlseed_wait_retry);
}

void erase(torrent_sources& t, std::int32_t id)
{
    t.registry.remove_direct_http_source(id);
}

// The source and torrent of a completion, or null when the lookup is stale.
std::shared_ptr<torrent_sources> still_current(lookup const& l, direct_http_source*& s)
{
    s = nullptr;
    auto t = l.torrent.lock();
    if (!t || t->removed || l.core->shutting_down())
        return nullptr;
    if (!t->registry.lookup_current(l.id, l.serial))
        return nullptr;
    s = t->registry.find_direct_http_source(l.id);
    return s ? t : nullptr;
}

void on_name_lookup(lookup l, lt::error_code const& ec, endpoints const& entries);

void start_lookup(lookup l, std::string const& host, int port,
                  void (*done)(lookup, lt::error_code const&, endpoints const&))
{
    if (std::vector<lt::address> const* fixed = l.core->host_addresses(host)) {
        endpoints list;
        for (lt::address const& a : *fixed)
            list.emplace_back(a, std::uint16_t(port));
        // Completes later, as a lookup does.
        boost::asio::post(l.core->io_context(), [l, done, list] {
            auto g = l.core->lock();
            done(l, lt::error_code(), list);
        });
        return;
    }
    l.res = std::make_shared<resolver>(l.core->io_context());
    auto r = l.res;
    r->async_resolve(host, std::to_string(port),
                     [l, done](lt::error_code const& ec, resolver::results_type const& entries) {
                         endpoints list;
                         for (auto const& e : entries)
                             list.push_back(e.endpoint());
                         auto g = l.core->lock();
                         done(l, ec, list);
                     });
}

void on_proxy_name_lookup(lookup l, lt::error_code const& ec, endpoints const& entries)
{
    engine_core& core = *l.core;
    direct_http_source* s = nullptr;
    auto t = still_current(l, s);
    if (!t)
        return;
    if (ec || entries.empty()) {
        core.write_log(source_label(l.id, s->url) + ": proxy lookup failed: " + ec.message());
        erase(*t, l.id);
        return;
    }
    lt::tcp::endpoint const proxy = entries.front();
    lt::error_code pec;
    url_components const c = parse_url_components(s->url, pec);
    if (pec) {
        core.write_log(source_label(l.id, s->url) + ": " + pec.message());
        erase(*t, l.id);
        return;
    }
    if (core.settings().ip_filter.access(proxy.address()) & lt::ip_filter::blocked) {
        // A refused proxy would leave the source resolving for good: it
        // waits and is tried again instead.
        core.write_log(source_label(l.id) + ": proxy address blocked by the IP filter");
        park(core, *t, *s);
        return;
    }
    l.proxy = proxy;
    start_lookup(l, c.host, c.port < 0 ? default_port(c.protocol) : c.port, &on_name_lookup);
}

} // namespace

std::size_t choose_url_seed_address(source_registry& reg, std::vector<lt::tcp::endpoint> const& list,
                                    std::vector<bool> const& passed_over)
{
    std::size_t const k = list.size();
    std::size_t start = 0;
    if (s_url_seed_address_rotation >= 0 && std::size_t(s_url_seed_address_rotation) < k) {
        start = std::size_t(s_url_seed_address_rotation);
        ++s_url_seed_address_rotation;
    } else {
        s_url_seed_address_rotation = 0;
    }
    auto over = [&](std::size_t i) { return i < passed_over.size() && passed_over[i]; };
    for (std::size_t i = start; i < k; ++i)
        if (!over(i) && !reg.direct_http_address_in_use(list[i]))
            return i;
    for (std::size_t i = 0; i < start; ++i)
        if (!over(i) && !reg.direct_http_address_in_use(list[i]))
            return i;
    for (std::size_t n = 0; n < k; ++n)
        if (!over((start + n) % k))
            return (start + n) % k;
    return start;
}

namespace {

void on_name_lookup(lookup l, lt::error_code const& ec, endpoints const& list)
{
    engine_core& core = *l.core;
    direct_http_source* s = nullptr;
    auto t = still_current(l, s);
    if (!t)
        return;
    std::string const url = s->url;
    std::string const origin_url = s->origin_url;
    // The tick's view of the pause, not a call into the engine under the
    // component's lock; a pause since then stops the connection before its
    // first request.
    if (t->paused) {
        // Paused meanwhile: back to idle, so the first tick after the pause
        // connects it again instead of leaving it resolving for good.
        s->state = direct_http_source::idle;
        return;
    }
    if (ec || list.empty()) {
        core.write_log(source_label(l.id, url) + ": lookup failed: " + ec.message());
        erase(*t, l.id);
        return;
    }
    std::vector<bool> const over = passed_over(t->addresses[origin_url], list, core.now());
    std::size_t const i = choose_url_seed_address(t->registry, list, over);
    lt::tcp::endpoint const chosen = list[i];
    auto const blocked = [&](lt::tcp::endpoint const& e) {
        return (core.settings().ip_filter.access(e.address()) & lt::ip_filter::blocked) != 0;
    };
    if (blocked(chosen)) {
        core.write_log(source_label(l.id) + ": " + chosen.address().to_string() + " blocked by the IP filter");
        park(core, *t, *s);
        return;
    }
    std::shared_ptr<web_peer_connection> c;
    try {
        c = std::make_shared<web_peer_connection>(core, t, chosen, l.proxy ? *l.proxy : chosen, url, origin_url, l.id);
        if (!l.proxy) {
            // The other family's addresses race a slow or failed connect;
            // the IP filter holds for them as for the chosen one.
            connect_order order = race_order(list, i, over);
            leave_out(order, blocked);
            c->set_connect_order(std::move(order));
        }
    } catch (std::exception const& e) {
        // The socket or the connection could not be made: the source waits
        // and is tried again.
        core.write_log(source_label(l.id, url) + ": no connection: " + e.what());
        park(core, *t, *s);
        return;
    }
    s->endpoint = chosen;
    s->was_connected = true;
    s->state = direct_http_source::connected;
    try {
        t->connections.push_back(c);
        c->start();
    } catch (std::exception const& e) {
        // The source stays connected: the tick finds no live connection for
        // it and connects it again.
        core.write_log(source_label(l.id, url) + ": " + e.what());
        c->disconnect(exception_error(&e), 1);
    }
}

} // namespace

void connect_to_url_seed(engine_core& core, std::shared_ptr<torrent_sources> const& t, std::int32_t id)
{
    direct_http_source* s = t->registry.find_direct_http_source(id);
    if (!s)
        return;
    std::string const url = s->url;
    lt::error_code ec;
    url_components const c = parse_url_components(url, ec);
    auto refuse = [&](lt::errors::error_code_enum e) {
        core.write_log(source_label(id, url) + ": " + lt::error_code(e).message());
        erase(*t, id);
    };
    if (ec) {
        erase(*t, id);
        return;
    }
    if (c.protocol != "http" && c.protocol != "https")
        return refuse(lt::errors::unsupported_url_protocol);
    if (c.host.empty())
        return refuse(lt::errors::invalid_hostname);
    int const port = c.port < 0 ? default_port(c.protocol) : c.port;
    if (port == 0)
        return refuse(lt::errors::invalid_port);
    if (c.protocol == "https" && http_proxy(core.settings())) {
        // Requests go to an HTTP proxy as they are, without a CONNECT
        // tunnel: a TLS source would be asked in the clear, or not at all.
        core.write_log(source_label(id, url) + ": https through an HTTP proxy is not supported");
        erase(*t, id);
        return;
    }
    s->state = direct_http_source::resolving;
    lookup l{&core, t, id, core.next_lookup_serial(), nullptr, std::nullopt};
    t->registry.start_lookup(id, l.serial);
    if (http_proxy(core.settings())) {
        start_lookup(l, core.settings().proxy_hostname, core.settings().proxy_port, &on_proxy_name_lookup);
        return;
    }
    start_lookup(l, c.host, port, &on_name_lookup);
}

} // namespace tg
