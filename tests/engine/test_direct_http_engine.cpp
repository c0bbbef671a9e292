// Torrents added through the component: sources from the .torrent and the
// resume data, no engine web seeds, resume data without sources, the handle
// operations and their expired-handle error.
#include "engine/direct_http_engine.hpp"
#include "tests/engine/manual_clock.hpp"
#include "tests/engine/session_fixture.hpp"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tg {
namespace {

// Wraps entries as a bencoded list, so a row can give url-list or httpseeds as a list rather than
// as a single string.
lt::entry entry_list(std::vector<lt::entry> items)
{
    return lt::entry(lt::entry::list_type(items.begin(), items.end()));
}

// Collects source URLs in the order sources() returns them, and checks along the way that the ids
// run 1, 2, 3… in that order and that every source is still idle.
std::vector<std::string> urls_by_id(torrent_handle const& h)
{
    std::vector<std::string> v;
    std::int32_t expected_id = 1;
    for (auto const& s : h.sources()) {
        EXPECT_EQ(s.id, expected_id++);
        EXPECT_EQ(s.state, direct_http_source::idle);
        v.push_back(s.url);
    }
    return v;
}

using strings = std::vector<std::string>;

// Each test gets its own loopback session with file disk I/O. The engine is given the fixture's
// manual_clock rather than building its own.
class DirectHttpEngine : public ::testing::Test
{
protected:
    test::temp_dir dir{"engine"};
    lt::session session{test::with_file_disk_io(test::loopback_settings())};
    test::manual_clock clock;
    direct_http_engine engine{session, clock};
    // Counts torrents made, so each gets its own file name and hence its own info-hash: the first
    // call writes game1.bin, the next game2.bin.
    int torrents_made = 0;

    // A small single-file torrent, named apart from the others so that each
    // has its own info-hash; `edit` changes its entry.
    std::vector<char> torrent_bytes(std::function<void(lt::entry&)> const& edit = {})
    {
        std::string const name = "game" + std::to_string(++torrents_made) + ".bin";
        // 100000 bytes in 16384-byte pieces gives seven pieces: six whole ones (98304 bytes) and a
        // last one of 1696 bytes.
        return test::make_torrent(dir.path(), name, {{"", 100000}}, 16384, edit);
    }

    // Parses the same bytes the test later passes to add_torrent, so the engine's parse and the
    // bytes describe one torrent. The torrent is added paused with auto_managed set.
    lt::add_torrent_params params(std::vector<char> const& file)
    {
        lt::add_torrent_params atp;
        atp.ti = std::make_shared<lt::torrent_info>(file, lt::from_span);
        atp.save_path = dir.path().u8string();
        atp.flags |= lt::torrent_flags::paused | lt::torrent_flags::auto_managed;
        return atp;
    }

    // Resume data from bencoded bytes, as the download job reads it.
    lt::add_torrent_params params_with_resume(std::vector<char> const& file, lt::entry const& resume)
    {
        std::vector<char> buf;
        lt::bencode(std::back_inserter(buf), resume);
        lt::error_code ec;
        // A parse error is only reported here; the test goes on with whatever params came back.
        lt::add_torrent_params atp = lt::read_resume_data(buf, ec);
        EXPECT_FALSE(ec) << ec.message();
        lt::add_torrent_params base = params(file);
        // Torrent info and save path come from params(); the flags are OR'd in, so flags set by
        // the resume data are kept.
        atp.ti = base.ti;
        atp.save_path = base.save_path;
        atp.flags |= base.flags;
        return atp;
    }

    // Gives read_resume_data the fields it needs to accept the data: format, version and the
    // torrent's v1 info-hash. Rows then add url-list or httpseeds to it.
    lt::entry resume_for(std::vector<char> const& file)
    {
        lt::torrent_info ti(file, lt::from_span);
        lt::entry e;
        e["file-format"] = "libtorrent resume file";
        e["file-version"] = 1;
        e["info-hash"] = ti.info_hashes().v1.to_string();
        return e;
    }
};

TEST_F(DirectHttpEngine, TorrentFileListsBecomeSourcesInOrder)
{
    struct row
    {
        char const* what;
        std::function<void(lt::entry&)> edit;
        strings expected; // in source_id order
    };
    // The "url-list before httpseeds" row sets httpseeds first, yet its URL comes second, so order
    // follows the key and not insertion. A URL with a space is kept byte for byte. A url-list that
    // is neither a string nor a list yields no source.
    std::vector<row> const rows = {
        {"no lists", {}, {}},
        {"url-list one string", [](lt::entry& e) { e["url-list"] = "http://s/a"; }, {"http://s/a"}},
        {"url-list of three",
         [](lt::entry& e) {
             e["url-list"] = entry_list({"http://1/", "http://2/", "http://3/"});
         },
         {"http://1/", "http://2/", "http://3/"}},
        {"url-list before httpseeds",
         [](lt::entry& e) {
             e["httpseeds"] = entry_list({"http://h/seed"});
             e["url-list"] = "http://u/x";
         },
         {"http://u/x", "http://h/seed"}},
        {"httpseeds one string", [](lt::entry& e) { e["httpseeds"] = "http://h/"; }, {"http://h/"}},
        {"numbers and lists skipped; repeats and raw bytes kept",
         [](lt::entry& e) {
             e["url-list"] =
                 entry_list({lt::entry(7), "http://a/b c", lt::entry(lt::entry::list_type{}), "http://a/b c"});
         },
         {"http://a/b c", "http://a/b c"}},
        {"url-list of another type", [](lt::entry& e) { e["url-list"] = 5; }, {}},
    };
    // Each row makes a new torrent with its own name, so no row re-adds an earlier torrent and
    // inherits its sources.
    for (auto const& r : rows) {
        std::vector<char> const file = torrent_bytes(r.edit);
        torrent_handle h = engine.add_torrent(params(file), file);
        EXPECT_EQ(urls_by_id(h), r.expected) << r.what;
        // num_url_seeds counts the engine's sources, even though the native handle reports no web
        // seeds at all.
        EXPECT_EQ(h.num_url_seeds(), int(r.expected.size())) << r.what;
        // The engine keeps no web seed of its own, so it never runs one.
        EXPECT_TRUE(h.native_handle().url_seeds().empty()) << r.what;
        EXPECT_TRUE(h.native_handle().http_seeds().empty()) << r.what;
        engine.remove_torrent(h);
    }
}

TEST_F(DirectHttpEngine, ResumeListsFollowTheTorrentFileLists)
{
    struct row
    {
        char const* what;
        std::function<void(lt::entry&)> edit;
        strings expected;
    };
    // Resume lists are appended after the torrent file's URL: url-list entries first, then
    // httpseeds. Unlike in the torrent file, a lone string here is ignored. A URL that repeats the
    // torrent file's is kept as a second source.
    std::vector<row> const rows = {
        {"both lists",
         [](lt::entry& r) {
             r["httpseeds"] = entry_list({"http://r/h"});
             r["url-list"] = entry_list({"http://r/1", "http://r/2"});
         },
         {"http://t/", "http://r/1", "http://r/2", "http://r/h"}},
        {"single string ignored", [](lt::entry& r) { r["url-list"] = "http://r/1"; }, {"http://t/"}},
        {"empty strings and numbers skipped",
         [](lt::entry& r) {
             r["url-list"] = entry_list({"", lt::entry(3), "http://r/x", lt::entry(lt::entry::dictionary_type{})});
         },
         {"http://t/", "http://r/x"}},
        {"same URL as the torrent file",
         [](lt::entry& r) { r["url-list"] = entry_list({"http://t/"}); },
         {"http://t/", "http://t/"}},
        {"empty lists",
         [](lt::entry& r) {
             r["url-list"] = lt::entry::list_type{};
             r["httpseeds"] = lt::entry::list_type{};
         },
         {"http://t/"}},
    };
    for (auto const& r : rows) {
        std::vector<char> const file = torrent_bytes([](lt::entry& e) { e["url-list"] = "http://t/"; });
        lt::entry resume = resume_for(file);
        r.edit(resume);
        torrent_handle h = engine.add_torrent(params_with_resume(file, resume), file);
        EXPECT_EQ(urls_by_id(h), r.expected) << r.what;
        EXPECT_TRUE(h.native_handle().url_seeds().empty()) << r.what;
        EXPECT_TRUE(h.native_handle().http_seeds().empty()) << r.what;
        engine.remove_torrent(h);
    }
}

TEST_F(DirectHttpEngine, EngineWrittenResumeDataCarriesNoSources)
{
    std::vector<char> const file = torrent_bytes([](lt::entry& e) { e["url-list"] = "http://t/"; });
    torrent_handle h = engine.add_torrent(params(file), file);
    h.add_url_seed("http://job/");
    ASSERT_EQ(h.num_url_seeds(), 2);

    // save_info_dict makes the resume data carry the info dict. The result arrives only as an
    // alert.
    h.native_handle().save_resume_data(lt::torrent_handle::save_info_dict);
    std::vector<char> resume;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls in 200 ms waits until a save_resume_data_alert turns up or 30 s pass. Other alerts
    // popped here are dropped.
    while (resume.empty() && std::chrono::steady_clock::now() < deadline) {
        session.wait_for_alert(std::chrono::milliseconds(200));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            if (auto* rd = lt::alert_cast<lt::save_resume_data_alert>(a))
                resume = write_resume_data_buf(rd->params);
    }
    ASSERT_FALSE(resume.empty());
    lt::error_code ec;
    lt::bdecode_node const n = lt::bdecode(resume, ec);
    ASSERT_FALSE(ec);
    // dict_find returns a null node for a missing key, which tests false, so both keys must be
    // absent.
    EXPECT_FALSE(n.dict_find("url-list"));
    EXPECT_FALSE(n.dict_find("httpseeds"));
    engine.remove_torrent(h);

    // Read back for the same torrent: only the torrent file's source.
    lt::add_torrent_params atp = lt::read_resume_data(resume, ec);
    ASSERT_FALSE(ec);
    lt::add_torrent_params const base = params(file);
    // Only the torrent info and the flags are taken from params(); the save path stays as read
    // from the resume data.
    atp.ti = base.ti;
    atp.flags |= base.flags;
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // removal is asynchronous
    torrent_handle again = engine.add_torrent(std::move(atp), file);
    EXPECT_EQ(urls_by_id(again), strings{"http://t/"});
    engine.remove_torrent(again);
}

TEST_F(DirectHttpEngine, TorrentFileSourceThenTheJobsOwn)
{
    // The job adds the same URL the torrent file has. It becomes a second source rather than being
    // merged, which is why the count is 2.
    std::vector<char> const file = torrent_bytes([](lt::entry& e) { e["url-list"] = "http://t/game"; });
    torrent_handle h = engine.add_torrent(params(file), file);
    h.add_url_seed("http://t/game");
    EXPECT_EQ(h.num_url_seeds(), 2);
    h.remove_url_seed("http://t/game");
    auto const s = h.sources();
    ASSERT_EQ(s.size(), 2u);
    // With two sources on one URL, removal retires the first in source order (the torrent file's)
    // and leaves the job's idle.
    EXPECT_EQ(s[0].state, direct_http_source::removing);
    EXPECT_EQ(s[1].state, direct_http_source::idle);
}

TEST_F(DirectHttpEngine, AddingTheSameTorrentAgainReplacesItsSources)
{
    std::vector<char> const file = torrent_bytes([](lt::entry& e) { e["url-list"] = "http://t/"; });
    torrent_handle first = engine.add_torrent(params(file), file);
    first.add_url_seed("http://job/");
    lt::torrent_handle const native = first.native_handle();
    torrent_handle second = engine.add_torrent(params(file), file);
    EXPECT_EQ(second.native_handle(), native);
    EXPECT_FALSE(first.is_valid());
    EXPECT_THROW(first.num_url_seeds(), libtorrent_exception);
    EXPECT_EQ(urls_by_id(second), strings{"http://t/"});
}

TEST_F(DirectHttpEngine, WithoutFileBytesTheEnginesParseIsUsed)
{
    std::vector<char> const file = torrent_bytes([](lt::entry& e) {
        e["url-list"] = entry_list({"http://a/", "http://b/"});
        e["httpseeds"] = "http://h/";
    });
    // With no file bytes the engine reads the lists from params' torrent_info, in the same order:
    // url-list, then httpseeds.
    torrent_handle h = engine.add_torrent(params(file));
    EXPECT_EQ(urls_by_id(h), (strings{"http://a/", "http://b/", "http://h/"}));
    EXPECT_TRUE(h.native_handle().url_seeds().empty());
}

TEST_F(DirectHttpEngine, ExpiredAndEmptyHandlesThrowAndChangeNothing)
{
    std::vector<char> const file = torrent_bytes();
    torrent_handle h = engine.add_torrent(params(file), file);
    h.add_url_seed("http://x/");
    // The copy is taken while the handle is live, so the test can show that removal expires copies
    // as well.
    torrent_handle const copy = h;
    engine.remove_torrent(h);
    engine.remove_torrent(h); // expired: nothing happens

    // The rows are preset so the test can see whether a throwing get_peer_info resized or rewrote
    // them.
    std::vector<peer_record> rows(3);
    rows[0].source_id = 77;
    // Checks every aspect of the error: it equals invalid_torrent_handle, its value is 20, it is
    // in the libtorrent category, and it has that message text.
    auto expect_invalid = [](auto&& op, char const* what) {
        try {
            op();
            ADD_FAILURE() << what << " did not throw";
        } catch (libtorrent_exception const& e) {
            EXPECT_EQ(e.code(), lt::error_code(lt::errors::invalid_torrent_handle)) << what;
            EXPECT_EQ(e.code().value(), 20) << what;
            EXPECT_EQ(&e.code().category(), &lt::libtorrent_category()) << what;
            EXPECT_EQ(e.code().message(), "invalid torrent handle used") << what;
        }
    };
    // The null pointer selects a default-constructed handle, so both an expired handle and one
    // that was never bound are checked.
    for (torrent_handle const* t : {&copy, static_cast<torrent_handle const*>(nullptr)}) {
        torrent_handle const empty;
        torrent_handle const& x = t ? *t : empty;
        EXPECT_FALSE(x.is_valid());
        expect_invalid([&] { x.add_url_seed("u"); }, "add_url_seed");
        expect_invalid([&] { x.remove_url_seed("u"); }, "remove_url_seed");
        expect_invalid([&] { (void)x.num_url_seeds(); }, "num_url_seeds");
        expect_invalid([&] { x.get_peer_info(rows); }, "get_peer_info");
        expect_invalid([&] { (void)x.status(); }, "status");
        expect_invalid([&] { (void)x.native_handle(); }, "native_handle");
    }
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].source_id, 77);
}

TEST_F(DirectHttpEngine, HandleExpiresWhenTheEngineDropsTheTorrent)
{
    std::vector<char> const file = torrent_bytes();
    torrent_handle h = engine.add_torrent(params(file), file);
    // Removes the torrent through the session, bypassing the engine. The loop gives the engine up
    // to 10 s to notice. If it never does, the EXPECT_THROW fails.
    session.remove_torrent(h.native_handle());
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.is_valid() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THROW(h.add_url_seed("u"), libtorrent_exception);
}

TEST_F(DirectHttpEngine, PeerInfoOfASourceWithoutALiveConnection)
{
    std::vector<char> const file = torrent_bytes();
    torrent_handle h = engine.add_torrent(params(file), file);
    h.add_url_seed("http://127.0.0.1:1/never");
    std::vector<peer_record> rows(2);
    rows[0].source_id = 9;
    // Without a live connection the source has no row, and the call replaces the vector's
    // contents: the preset row is gone as well.
    h.get_peer_info(rows);
    EXPECT_TRUE(rows.empty()); // never connected: no row; old rows gone
    lt::torrent_status const st = h.status();
    EXPECT_EQ(st.total_download, 0);
    EXPECT_EQ(st.num_peers, 0);
}

} // namespace
} // namespace tg
