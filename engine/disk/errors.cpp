/*
 * Builds the storage_error records the disk code reports. It also moves system and generic errors
 * from write paths into a "disk write" category: the category keeps the system's message text but
 * no longer compares equal to the original code.
 */
#include "engine/disk/errors.hpp"

#include "engine/file_disk_io.hpp"

namespace tg {

namespace {

class write_failure_category_impl final : public boost::system::error_category
{
public:
    char const* name() const noexcept override { return "disk write"; }
    std::string message(int ev) const override { return boost::system::system_category().message(ev); }
};

} // namespace

boost::system::error_category const& write_failure_category()
{
    static write_failure_category_impl const category;
    return category;
}

lt::storage_error make_error(error_code ec, lt::file_index_t file, lt::operation_t op)
{
    lt::storage_error e;
    e.ec = ec;
    e.file(file);
    e.operation = op;
    return e;
}

error_code as_write_failure(error_code const& ec)
{
    // Only system and generic codes are moved, so libtorrent's own codes such as file_too_short
    // pass through unchanged. After relabeling, a code no longer matches errc conditions, so
    // is_missing is false for it.
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return error_code(ec.value(), write_failure_category());
    return ec;
}

bool is_missing(error_code const& ec)
{
    // Compares against the portable condition, so any system code that maps to
    // no_such_file_or_directory matches, not just one number.
    return ec == boost::system::errc::no_such_file_or_directory;
}

} // namespace tg
