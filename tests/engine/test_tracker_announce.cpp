// Announces to opentracker, the tracker Debian ships and the demo runs: it
// refuses an announce that asks for the long peer list ("&compact=0") and
// answers one that asks for the compact list, which is what the engine asks
// for; two sessions with the program's settings find each other through it.
#include "tests/engine/opentracker_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tg {
namespace {

using namespace std::chrono_literals;

std::string hex_digits(lt::sha1_hash const& h)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (auto c : h) {
        unsigned const b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string url_escaped(lt::sha1_hash const& h)
{
    std::string const hex = hex_digits(h);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += "%" + hex.substr(i, 2);
    return out;
}

struct http_answer
{
    int status = 0;
    std::string body;
};

// One GET on its own connection; the body is read to its Content-Length or
// to the end of the connection.
http_answer get(int port, std::string const& target)
{
    namespace ip = boost::asio::ip;
    boost::asio::io_context ioc;
    ip::tcp::socket s(ioc);
    s.connect(ip::tcp::endpoint(ip::make_address("127.0.0.1"), std::uint16_t(port)));
    std::string const request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(request));
    std::string in;
    std::size_t const head_end = boost::asio::read_until(s, boost::asio::dynamic_buffer(in), "\r\n\r\n");
    std::string const head = in.substr(0, head_end);
    http_answer a;
    // "HTTP/1.x NNN reason"
    if (head.size() > 12 && head.compare(0, 5, "HTTP/") == 0)
        a.status = std::stoi(head.substr(9, 3));
    a.body = in.substr(head_end);
    std::size_t length = std::string::npos;
    for (char const* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        auto const at = head.find(name);
        if (at != std::string::npos)
            length = std::stoul(head.substr(at + std::string(name).size()));
    }
    boost::system::error_code ec;
    if (length == std::string::npos)
        boost::asio::read(s, boost::asio::dynamic_buffer(a.body), ec);
    else if (a.body.size() < length)
        boost::asio::read(s, boost::asio::dynamic_buffer(a.body), boost::asio::transfer_exactly(length - a.body.size()),
                          ec);
    return a;
}

// An announce as a client sends it, asking for the peer list in the form given.
std::string announce_target(lt::sha1_hash const& info_hash, char const* compact)
{
    return std::string("/announce?info_hash=") + url_escaped(info_hash) +
        "&peer_id=-LT0F00-announcetest&port=6881&uploaded=0&downloaded=0&left=0&event=started&compact=" + compact;
}

lt::settings_pack announcing_settings()
{
    lt::settings_pack s = test::loopback_settings();
    s.set_int(lt::settings_pack::alert_mask, lt::alert_category::tracker | lt::alert_category::error);
    return s;
}

// Alerts so far: whether a tracker answered, and its errors.
void read_alerts(lt::session& ses, bool& replied, std::string& errors)
{
    std::vector<lt::alert*> alerts;
    ses.pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
        if (lt::alert_cast<lt::tracker_reply_alert>(a))
            replied = true;
        else if (lt::alert_cast<lt::tracker_error_alert>(a) || lt::alert_cast<lt::tracker_warning_alert>(a))
            errors += a->message() + "\n";
    }
}

TEST(TrackerAnnounce, OpentrackerRefusesTheLongPeerList)
{
    // The one torrent on the tracker's white list: a refusal below is then
    // about the query alone.
    lt::sha1_hash const info_hash("tollgrove announces!");
    test::opentracker_server tracker(TG_OPENTRACKER, {hex_digits(info_hash)});
    ASSERT_TRUE(tracker.running()) << "opentracker did not start";

    http_answer const long_list = get(tracker.port(), announce_target(info_hash, "0"));
    EXPECT_EQ(long_list.status, 400) << long_list.body;

    // The same announce asking for the compact list is answered with peers.
    http_answer const compact = get(tracker.port(), announce_target(info_hash, "1"));
    EXPECT_EQ(compact.status, 200) << compact.body;
    EXPECT_EQ(compact.body.rfind("d", 0), 0u) << compact.body;
    EXPECT_NE(compact.body.find("5:peers"), std::string::npos) << compact.body;
}

TEST(TrackerAnnounce, DownloaderFindsTheSeederThroughOpentracker)
{
    test::temp_dir const seed_dir("seed");
    test::temp_dir const leech_dir("leech");
    auto const buf = test::make_torrent(seed_dir.path(), "game.bin", {{"", 3 * 1024 * 1024 + 12345}}, 64 * 1024);
    auto const ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
    test::opentracker_server tracker(TG_OPENTRACKER, {hex_digits(ti->info_hashes().v1)});
    ASSERT_TRUE(tracker.running()) << "opentracker did not start";

    // The program's settings: TCP only, no DHT or local discovery, so the
    // tracker is the only way the downloader can learn of the seeder.
    lt::session seeder(test::with_file_disk_io(announcing_settings()));
    lt::session leecher(test::with_file_disk_io(announcing_settings()));

    lt::add_torrent_params sp;
    sp.ti = ti;
    sp.save_path = seed_dir.path().string();
    sp.trackers = {tracker.announce_url()};
    lt::torrent_handle const seed = seeder.add_torrent(sp);
    bool seed_replied = false;
    std::string seed_errors;
    // The tracker knows the seeder before the downloader's first announce,
    // whose answer must carry it: the next one is minutes away.
    ASSERT_TRUE(test::wait_until(
        [&] {
            read_alerts(seeder, seed_replied, seed_errors);
            return seed_replied && seed.status().is_seeding;
        },
        60s))
        << seed_errors;

    lt::add_torrent_params lp;
    lp.ti = ti;
    lp.save_path = leech_dir.path().string();
    lp.trackers = {tracker.announce_url()};
    lt::torrent_handle const leech = leecher.add_torrent(lp);
    bool leech_replied = false;
    bool from_tracker = false;
    std::string leech_errors;
    test::wait_until(
        [&] {
            read_alerts(leecher, leech_replied, leech_errors);
            std::vector<lt::peer_info> peers;
            leech.get_peer_info(peers);
            for (auto const& p : peers)
                from_tracker = from_tracker || (p.source & lt::peer_info::tracker);
            return leech.status().is_seeding;
        },
        60s);
    lt::torrent_status const st = leech.status();
    ASSERT_TRUE(st.is_seeding) << "progress " << st.progress << ", peers " << st.num_peers << "\n" << leech_errors;
    EXPECT_TRUE(leech_replied) << leech_errors;
    EXPECT_TRUE(from_tracker);
    EXPECT_GE(st.total_payload_download, ti->total_size());

    // The removal closes the files; what landed is the seeder's file.
    leecher.remove_torrent(leech);
    seeder.remove_torrent(seed);
    EXPECT_TRUE(test::wait_until(
        [&] { return test::read_file(leech_dir / "game.bin") == test::read_file(seed_dir / "game.bin"); }, 10s));
}

} // namespace
} // namespace tg
