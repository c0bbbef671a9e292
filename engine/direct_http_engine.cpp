/*
 * Puts the engine core behind the session-facing calls. Each setter takes the core's lock before
 * it changes the core. add_torrent collects a torrent's web seed URLs and strips every web seed
 * from what the session gets. It then adds the torrent and registers the URLs as Direct-HTTP
 * sources under the lock. remove_torrent drops the sources and the session's torrent together, and
 * write_resume_data_buf keeps saved resume data free of the web seed lists.
 */
#include "engine/direct_http_engine.hpp"

#include "engine/engine_core.hpp"
#include "engine/torrent_file_sources.hpp"
#include "engine/torrent_sources.hpp"

#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <iterator>

namespace tg {

source_clock const& direct_http_engine::default_clock()
{
    // A function-local static made on first use and shared by every component built without a
    // clock of its own.
    static source_clock const real;
    return real;
}

direct_http_engine::direct_http_engine(lt::session& s, source_clock const& clock)
    : m_core(std::make_shared<engine_core>(s, clock))
{
    m_core->start();
}

void direct_http_engine::run_pass()
{
    m_core->run_pass();
}

direct_http_engine::~direct_http_engine()
{
    m_core->stop();
}

void direct_http_engine::set_max_half_open_connections(int n)
{
    auto l = m_core->lock();
    m_core->set_max_half_open(n);
}

void direct_http_engine::set_host_addresses(std::string const& host, std::vector<lt::address> const& addresses)
{
    auto l = m_core->lock();
    m_core->set_host_addresses(host, addresses);
}

void direct_http_engine::set_log(std::function<void(std::string const&)> log)
{
    auto l = m_core->lock();
    m_core->set_log(std::move(log));
}

namespace {

std::vector<std::string> engine_parsed_urls(lt::torrent_info const& ti)
{
    std::vector<std::string> out;
    // URL seeds come first, then HTTP seeds, the same order the file's bytes give.
    for (auto const& w : ti.web_seeds())
        if (w.type == lt::web_seed_entry::url_seed)
            out.push_back(w.url);
    for (auto const& w : ti.web_seeds())
        if (w.type == lt::web_seed_entry::http_seed)
            out.push_back(w.url);
    return out;
}

} // namespace

torrent_handle direct_http_engine::add_torrent(lt::add_torrent_params atp, lt::span<char const> torrent_file)
{
    // Without valid metadata, urls stays empty, so the torrent gets no sources.
    bool const has_metadata = atp.ti && atp.ti->is_valid();
    std::vector<std::string> urls;
    if (has_metadata) {
        // The file's bytes take the place of the parsed lists when given; the add parameters' own
        // lists are appended after either.
        urls = torrent_file.empty() ? engine_parsed_urls(*atp.ti) : torrent_file_source_urls(torrent_file);
        urls.insert(urls.end(), atp.url_seeds.begin(), atp.url_seeds.end());
        urls.insert(urls.end(), atp.http_seeds.begin(), atp.http_seeds.end());
#if TORRENT_ABI_VERSION == 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Resume bytes in the old field are read by the session itself; take
        // their lists here so they become sources like the others.
        if (!atp.resume_data.empty()) {
            lt::error_code ec;
            lt::add_torrent_params const rd = lt::read_resume_data(atp.resume_data, ec);
            if (!ec) {
                urls.insert(urls.end(), rd.url_seeds.begin(), rd.url_seeds.end());
                urls.insert(urls.end(), rd.http_seeds.begin(), rd.http_seeds.end());
            }
        }
#pragma GCC diagnostic pop
#endif
    }

    // The engine copies the torrent's web seeds when it adds the torrent:
    // give it a copy without them, and no lists of its own.
    if (atp.ti) {
        // Copying first leaves the web seeds in place for anyone else sharing the caller's
        // torrent_info.
        atp.ti = std::make_shared<lt::torrent_info>(*atp.ti);
        atp.ti->set_web_seeds({});
    }
    atp.url_seeds.clear();
    atp.http_seeds.clear();
    // Tells the session to take the web seed lists given here, now empty, over any others.
    atp.flags |= lt::torrent_flags::override_web_seeds;

    // If this throws, nothing below runs and no source is added; the core's lock is taken only
    // afterwards.
    lt::torrent_handle h = m_core->session().add_torrent(std::move(atp));
    // Whatever still reached the engine (old-style resume bytes) goes too.
    for (auto const& u : h.url_seeds())
        h.remove_url_seed(u);
    for (auto const& u : h.http_seeds())
        h.remove_http_seed(u);

    // The torrent joins the core before its URLs are registered, all under one lock, so sources
    // follow the order of urls.
    auto t = std::make_shared<torrent_sources>(h, m_core->clock());
    auto l = m_core->lock();
    m_core->add_torrent(t);
    for (auto const& u : urls)
        t->registry.add_url_seed(u);
    return torrent_handle(m_core, t);
}

void direct_http_engine::remove_torrent(torrent_handle const& h, lt::remove_flags_t flags)
{
    std::shared_ptr<torrent_sources> t = h.m_torrent.lock();
    // A handle from another component, or one whose torrent or core has gone, is ignored.
    if (!t || h.m_core.lock() != m_core)
        return;
    auto l = m_core->lock();
    // The sources are dropped before the session's torrent is removed, under the same lock.
    m_core->remove_torrent(t);
    m_core->session().remove_torrent(t->handle, flags);
}

std::vector<char> write_resume_data_buf(lt::add_torrent_params const& atp)
{
    lt::entry e = lt::write_resume_data(atp);
    // Dropping both keys keeps web seeds out of saved data, so a later run never reads them back
    // as the engine's own.
    e.dict().erase("url-list");
    e.dict().erase("httpseeds");
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

} // namespace tg
