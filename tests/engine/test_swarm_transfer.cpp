// Two real engine sessions on 127.0.0.1 transfer a torrent peer to peer.
// In the Windows build this proves the dependency build end to end: with
// mismatched class layouts the peers misread each other's handshakes.
#include <gtest/gtest.h>

#include "tests/engine/session_fixture.hpp"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace lt = libtorrent;

namespace {

lt::settings_pack LoopbackSettings()
{
    lt::settings_pack s = tg::test::loopback_settings();
    s.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    s.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status);
    return s;
}

} // namespace

TEST(SwarmTransfer, TwoSessionsOnLoopbackTransferATorrent)
{
    const tg::test::temp_dir seedDir("seed");
    const tg::test::temp_dir leechDir("leech");
    const char* name = "payload.bin";

    // 3 MiB plus 12345 bytes gives 49 pieces of 64 KiB: 48 full pieces and a last one of 12345
    // bytes. The transfer therefore has to handle a short final piece.
    std::vector<char> data(3 * 1024 * 1024 + 12345);
    // A fixed seed makes the payload the same on every run.
    std::mt19937 gen(7);
    for (auto& c : data)
        c = static_cast<char>(gen());
    tg::test::write_file(seedDir / name, data);

    lt::file_storage fsto;
    lt::add_files(fsto, (seedDir / name).string());
    lt::create_torrent ct(fsto, 64 * 1024);
    // This reads the file under seedDir to hash it, so the file must already be written.
    lt::set_piece_hashes(ct, seedDir.path().string());
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    auto ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);

    lt::session seeder(tg::test::with_file_disk_io(LoopbackSettings()));
    lt::session leecher(tg::test::with_file_disk_io(LoopbackSettings()));

    lt::add_torrent_params sp;
    sp.ti = ti;
    sp.save_path = seedDir.path().string();
    lt::torrent_handle seed = seeder.add_torrent(sp);

    lt::add_torrent_params lp;
    lp.ti = ti;
    lp.save_path = leechDir.path().string();
    lt::torrent_handle leech = leecher.add_torrent(lp);

    // Wait for the seeder to finish checking and to listen.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Up to 60 s for the seeder's check. The deadline set just above also bounds the transfer
    // loop, so both together get at most 60 s.
    ASSERT_TRUE(tg::test::wait_until([&] { return seed.status().is_seeding; }, std::chrono::seconds(60)));
    ASSERT_GT(seeder.listen_port(), 0);

    leech.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder.listen_port()));
    while (!leech.status().is_seeding && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The leech polls every 100 ms. With no peer left, it dials the seeder again, so a dropped
        // connection doesn't stall the transfer until the deadline.
        if (leech.status().num_peers == 0)
            leech.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder.listen_port()));
    }
    lt::torrent_status st = leech.status();
    ASSERT_TRUE(st.is_seeding) << "progress " << st.progress << " peers " << st.num_peers;
    // Payload is counted as received, so it is at least the file's size, and more if blocks came
    // twice.
    EXPECT_GE(st.total_payload_download, std::int64_t(data.size()));

    // The removal closes the files; what landed is the payload.
    leecher.remove_torrent(leech);
    seeder.remove_torrent(seed);
    // Removal is asynchronous, so the leech's file is compared repeatedly for up to 10 s rather
    // than once.
    EXPECT_TRUE(
        tg::test::wait_until([&] { return tg::test::read_file(leechDir / name) == data; }, std::chrono::seconds(10)));
}
