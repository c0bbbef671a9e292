/*
 * Reads a whole file into a byte vector after checking its size against load_file_size_cap, using
 * the platform's own open and fstat calls. read_whole_file does the work and fills an error code;
 * load_file discards that code and returns the status number, while load_torrent_file turns any
 * nonzero status into a thrown lt::system_error.
 */
#include "engine/load_file.hpp"

#include <libtorrent/error_code.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace tg {

namespace {

struct file_closer
{
    // Owned through file_ptr, so the file is closed on every return path of read_whole_file, early
    // failures included.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

file_ptr open_for_reading(std::string const& filename)
{
#ifdef _WIN32
    // The engine's narrow paths are UTF-8; a name that does not convert
    // cannot name a file.
    std::wstring wide;
    try {
        wide = std::filesystem::u8path(filename).wstring();
    } catch (std::exception const&) {
        return nullptr;
    }
    return file_ptr(_wfopen(wide.c_str(), L"rb"));
#else
    return file_ptr(std::fopen(filename.c_str(), "rb"));
#endif
}

bool file_size(std::FILE* f, std::int64_t& size)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0)
        return false;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return false;
#endif
    size = std::int64_t(st.st_size);
    // A negative st_size is reported as a failure to read the size.
    return size >= 0;
}

// load_file, with what went wrong in `ec`: the system's own error where it
// gave one.
int read_whole_file(std::string const& filename, std::vector<char>& v, lt::error_code& ec)
{
    using boost::system::errc::make_error_code;
    auto set_error = [&](boost::system::errc::errc_t otherwise) {
        // errno is cleared just before the open and the read, so a nonzero value was set by those
        // calls; when they set none, the given fallback code is used.
        ec = errno != 0 ? lt::error_code(errno, boost::system::generic_category()) : make_error_code(otherwise);
    };
    errno = 0;
    file_ptr f = open_for_reading(filename);
    if (!f) {
        set_error(boost::system::errc::no_such_file_or_directory);
        return -1;
    }
    std::int64_t size = 0;
    if (!file_size(f.get(), size)) {
        set_error(boost::system::errc::io_error);
        return -1;
    }
    // Checked before the resize, so an oversized file allocates nothing and leaves v as it was.
    if (size > load_file_size_cap) {
        ec = make_error_code(boost::system::errc::file_too_large);
        return -2;
    }
    v.resize(std::size_t(size));
    // An empty file returns here with v empty, without calling fread.
    if (size == 0)
        return 0;
    errno = 0;
    std::size_t const got = std::fread(v.data(), 1, v.size(), f.get());
    // A short count or a stream error gives -3, with v already resized to the file's size.
    if (got != v.size() || std::ferror(f.get())) {
        set_error(boost::system::errc::io_error);
        return -3;
    }
    return 0;
}

} // namespace

int load_file(std::string const& filename, std::vector<char>& v)
{
    lt::error_code ignore;
    return read_whole_file(filename, v, ignore);
}

std::vector<char> load_torrent_file(std::string const& filename)
{
    std::vector<char> v;
    lt::error_code ec;
    if (read_whole_file(filename, v, ec) != 0)
        throw lt::system_error(ec);
    return v;
}

} // namespace tg
