// What the publisher's server sends for one game: Direct-HTTP sources alone
// against our server on 127.0.0.1, at the piece sizes big games use, with
// several connections opening together, the server's connections limited in
// rate and not. Every byte is checked, and no byte is asked for twice unless
// a connection helped a slow one with it.
#include "tests/engine/engine_fixture.hpp"
#include "tests/engine/http_test_server.hpp"
#include "tests/engine/session_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace tg {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t MiB = 1024 * 1024;

struct byte_range
{
    std::int64_t first;
    std::int64_t last; // inclusive
};

// The Range fields the server was asked, as byte ranges of the file.
std::vector<byte_range> asked_ranges(std::vector<test::http_request> const& requests)
{
    std::vector<byte_range> v;
    for (auto const& r : requests) {
        if (r.range.compare(0, 6, "bytes=") != 0)
            continue;
        std::size_t const dash = r.range.find('-');
        v.push_back({std::stoll(r.range.substr(6, dash - 6)), std::stoll(r.range.substr(dash + 1))});
    }
    return v;
}

// The bytes asked more than once, as ranges.
std::vector<byte_range> asked_twice(std::vector<byte_range> v)
{
    std::sort(v.begin(), v.end(), [](byte_range a, byte_range b) { return a.first < b.first; });
    std::vector<byte_range> twice;
    std::int64_t reach = -1;
    for (byte_range const& r : v) {
        if (r.first <= reach)
            twice.push_back({r.first, std::min(r.last, reach)});
        reach = std::max(reach, r.last);
    }
    return twice;
}

// The runs the log says a connection helped with, as byte ranges.
std::vector<byte_range> helped_runs(std::vector<std::string> const& lines, std::int64_t piece_length)
{
    std::regex const help("helps with piece ([0-9]+), blocks ([0-9]+) to ([0-9]+)");
    std::vector<byte_range> v;
    for (auto const& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, help))
            continue;
        std::int64_t const piece = std::stoll(m[1]);
        v.push_back({piece * piece_length + std::stoll(m[2]) * 16 * 1024,
                     piece * piece_length + (std::stoll(m[3]) + 1) * 16 * 1024 - 1});
    }
    return v;
}

bool inside(byte_range r, std::vector<byte_range> const& runs)
{
    return std::any_of(runs.begin(), runs.end(), [r](byte_range h) { return h.first <= r.first && r.last <= h.last; });
}

struct bill_case
{
    int piece_mib;
    int connections;
    std::int64_t rate_limit; // bytes a second per server connection; 0 for none
};

std::string name_of(::testing::TestParamInfo<bill_case> const& i)
{
    return std::to_string(i.param.piece_mib) + "MiBx" + std::to_string(i.param.connections) +
        (i.param.rate_limit ? "_limited" : "_unlimited");
}

class DirectHttpBill : public ::testing::TestWithParam<bill_case>
{
protected:
    test::temp_dir served{"served"};
    test::temp_dir leech{"leech"};
    test::http_test_server server{served.path()};
    test::source_session s;
};

TEST_P(DirectHttpBill, EachByteOfTheGameIsAskedOnceUnlessItsHolderWasSlow)
{
    bill_case const c = GetParam();
    std::int64_t const piece = c.piece_mib * MiB;
    // Fewer pieces than connections for the biggest pieces: the end of the
    // game, where copies used to come from, is most of it.
    int const pieces = c.piece_mib >= 32 ? 5 : c.piece_mib >= 16 ? 6 : 12;
    std::int64_t const size = pieces * piece - 12345; // a short last piece
    auto const file = test::make_torrent(served.path(), "game.bin", {{"", size}}, int(piece));
    server.limit_rate(c.rate_limit);
    std::vector<std::string> const urls(std::size_t(c.connections), server.url("/game.bin"));
    torrent_handle h = test::add_with_sources(s.engine, file, leech.path(), urls);
    ASSERT_TRUE(test::wait_until([&] { return h.status().is_seeding; }, 240s)) << s.log.text();
    EXPECT_TRUE(test::read_file(leech / "game.bin") == test::read_file(served / "game.bin"));

    std::vector<byte_range> const asked = asked_ranges(server.requests());
    std::int64_t total = 0;
    for (byte_range const& r : asked)
        total += r.last - r.first + 1;
    std::vector<byte_range> const helped = helped_runs(s.log.lines(), piece);
    for (byte_range const& r : asked_twice(asked))
        EXPECT_TRUE(inside(r, helped)) << "bytes " << r.first << "-" << r.last << " asked twice\n" << s.log.text();
    EXPECT_GE(total, size);
    // What the server sent is a figure of the benchmark; here it is shown.
    std::printf("%d MiB x %d %s: %.3f bytes sent per byte of the game, %zu runs helped\n", c.piece_mib, c.connections,
                c.rate_limit ? "limited" : "unlimited", double(server.bytes_sent()) / double(size), helped.size());
}

INSTANTIATE_TEST_SUITE_P(PieceSizesAndConnections, DirectHttpBill,
                         ::testing::Values(bill_case{4, 4, 0}, bill_case{4, 8, 0}, bill_case{16, 4, 0},
                                           bill_case{16, 8, 0}, bill_case{32, 4, 0}, bill_case{32, 8, 0},
                                           bill_case{4, 4, 40 * MiB}, bill_case{4, 8, 40 * MiB},
                                           bill_case{16, 4, 40 * MiB}, bill_case{16, 8, 40 * MiB},
                                           bill_case{32, 4, 40 * MiB}, bill_case{32, 8, 40 * MiB}),
                         name_of);

} // namespace
} // namespace tg
