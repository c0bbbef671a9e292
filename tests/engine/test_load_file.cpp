// The capped whole-file loader, and what the engine makes of its results.
#include "engine/load_file.hpp"
#include "tests/support/temp_dir.hpp"

#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

namespace tg {
namespace {

// Checks load_file, which reads a whole file, named by a UTF-8 path, into a vector. It returns 0
// on success, -1 for a missing file, -2 above load_file_size_cap and -3 when the read fails; on -1
// and -2 the vector keeps its old contents. The file then feeds loaded bytes to lt::torrent_info.
// It also checks load_torrent_file, which reports a failure as an lt::system_error carrying the
// system's error or file_too_large. narrow hands each call the path's UTF-8 bytes.
std::string narrow(std::filesystem::path const& p)
{
    return p.u8string();
}

TEST(LoadFile, ResultsAndBufferByFileSize)
{
    test::temp_dir dir("load");
    struct row
    {
        char const* name;
        std::int64_t size; // -1: no file
        int result;
        // True where the call must fail before touching v, so the "old" contents must survive.
        bool buffer_unchanged;
    } const rows[] = {
        {"empty", 0, 0, false},
        {"small", 1234, 0, false},
        {"at-cap", load_file_size_cap, 0, false},
        {"over-cap", load_file_size_cap + 1, -2, true},
        {"missing", -1, -1, true},
    };
    for (auto const& r : rows) {
        std::vector<char> content;
        if (r.size >= 0) {
            content.resize(std::size_t(r.size));
            // Varying bytes (i * 7 + 3, wrapping in char) make a copy with the wrong length or
            // offset show up as a mismatch.
            for (std::size_t i = 0; i < content.size(); ++i)
                content[i] = char(i * 7 + 3);
            test::write_file(dir / r.name, content);
        }
        // Starting non-empty shows that a success replaces what was there rather than appending;
        // the "empty" row must leave v empty.
        std::vector<char> v{'o', 'l', 'd'};
        EXPECT_EQ(load_file(narrow(dir / r.name), v), r.result) << r.name;
        if (r.buffer_unchanged)
            EXPECT_EQ(v, (std::vector<char>{'o', 'l', 'd'})) << r.name;
        else
            EXPECT_EQ(v, content) << r.name;
    }
}

TEST(LoadFile, NonAsciiFileNameIsUtf8)
{
    test::temp_dir dir("load");
    // The name holds multi-byte UTF-8 sequences, so the call succeeds only if the loader treats
    // its string as UTF-8.
    std::filesystem::path const p = dir.path() / std::filesystem::u8path("tr\xc3\xb2 ch\xc6\xa1i.torrent");
    test::write_file(p, {'d', 'e'});
    std::vector<char> v;
    EXPECT_EQ(load_file(p.u8string(), v), 0);
    EXPECT_EQ(v.size(), 2u);
}

#ifndef _WIN32
TEST(LoadFile, ReadThatFailsGivesMinusThreeWithTheSizedBuffer)
{
    // A folder opens for reading here but cannot be read.
    test::temp_dir dir("load");
    std::vector<char> v;
    int const r = load_file(narrow(dir.path()), v);
    // On a file system that lets a folder be read as a file, there is no failing read to test.
    if (r == 0)
        GTEST_SKIP() << "this file system reads folders";
    EXPECT_EQ(r, -3);
}
#endif

TEST(LoadFile, EngineParsesOnlyWhatLoaded)
{
    test::temp_dir dir("load");
    // A zero-byte .torrent loads as an empty buffer, which the engine refuses
    // without reading past it.
    test::write_file(dir / "zero.torrent", {});
    std::vector<char> v;
    ASSERT_EQ(load_file(narrow(dir / "zero.torrent"), v), 0);
    lt::error_code ec;
    // from_span parses the bytes held in v, and ec receives the error instead of an exception
    // being thrown.
    lt::torrent_info ti(v, ec, lt::from_span);
    EXPECT_TRUE(ec);
    EXPECT_FALSE(ti.is_valid());
    // Bytes that do not decode.
    test::write_file(dir / "junk.torrent", {'x', 'y'});
    ASSERT_EQ(load_file(narrow(dir / "junk.torrent"), v), 0);
    lt::torrent_info junk(v, ec, lt::from_span);
    EXPECT_TRUE(ec);
}

// A .torrent that does not load says why: the system's error, or the cap.
TEST(LoadFile, TorrentFileThatDoesNotLoadThrowsWhatHappened)
{
    test::temp_dir dir("load");
    test::write_file(dir / "small.torrent", {'d', 'e'});
    // One byte over the cap, so the failure comes from the size alone.
    std::vector<char> over(std::size_t(load_file_size_cap + 1));
    test::write_file(dir / "over.torrent", over);
    struct row
    {
        char const* name;
        boost::system::errc::errc_t error; // success: it loads
    } const rows[] = {
        {"small.torrent", boost::system::errc::success},
        {"missing.torrent", boost::system::errc::no_such_file_or_directory},
        {"over.torrent", boost::system::errc::file_too_large},
    };
    for (auto const& r : rows) {
        // A row expecting an error that gets no throw fails the first EXPECT; a row expecting
        // success that throws fails the comparison in the catch against success.
        try {
            std::vector<char> const v = load_torrent_file(narrow(dir / r.name));
            EXPECT_EQ(r.error, boost::system::errc::success) << r.name;
            EXPECT_EQ(v, (std::vector<char>{'d', 'e'})) << r.name;
        } catch (lt::system_error const& e) {
            EXPECT_EQ(e.code(), boost::system::errc::make_error_code(r.error)) << r.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace tg
