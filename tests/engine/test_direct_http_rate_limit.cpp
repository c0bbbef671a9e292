// The option file's download rate limit holds for the Direct-HTTP sources
// too: one budget for peers and sources, which a source alone cannot pass.
#include "download/session_options.h"
#include "engine/direct_http_engine.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <thread>

namespace tg {
namespace {

using namespace std::chrono_literals;

// Bytes per second: 2 MiB/s.
constexpr std::int32_t limit = 2 * 1024 * 1024;

// ReadSessionOptions is given a lookup that returns the limit for set_download_rate_limit and 0
// for every other key. The resulting settings then take the loopback listen interfaces, with DHT
// turned off.
lt::settings_pack limited_settings()
{
    // As the option file would give it.
    tollgrove::SessionOptions const options = tollgrove::ReadSessionOptions([](wchar_t const* key) -> std::int32_t {
        return std::wcscmp(key, L"set_download_rate_limit") == 0 ? limit : 0;
    });
    lt::settings_pack s = tollgrove::MakeSessionSettings(options, true);
    lt::settings_pack const loopback = test::loopback_settings();
    s.set_str(lt::settings_pack::listen_interfaces, loopback.get_str(lt::settings_pack::listen_interfaces));
    s.set_bool(lt::settings_pack::enable_dht, false);
    return s;
}

TEST(DirectHttpRateLimit, SourceAloneStaysWithinTheSessionLimit)
{
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    test::http_test_server server{served.path()};
    lt::session session{test::with_file_disk_io(limited_settings())};
    // Checks that the option-file value actually reached the session before anything is measured.
    ASSERT_EQ(session.get_settings().get_int(lt::settings_pack::download_rate_limit), limit);
    direct_http_engine engine{session};
    // More than 20 s at the limit could fetch.
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", 64 * 1024 * 1024}}, 256 * 1024);
    torrent_handle h = test::add_with_sources(engine, file, leech.path(), {server.url("/game.bin")});
    ASSERT_TRUE(test::wait_until([&] { return h.status().total_download > 0; }, 30s));
    // Measuring starts only after the first bytes arrive, so connection setup time does not lower
    // the rate.
    std::int64_t const start = h.status().total_download;
    auto const t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20s);
    std::int64_t const got = h.status().total_download - start;
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double const rate = double(got) / seconds;
    EXPECT_GT(got, 0);
    // The measured rate may be up to 10% over the limit, about 2.2 MiB/s.
    EXPECT_LE(rate, 1.1 * limit) << rate / (1024 * 1024) << " MiB/s";
    EXPECT_FALSE(h.status().is_seeding);
}

} // namespace
} // namespace tg
