/*
 * Turns an exception into an error code: std::bad_alloc becomes no_memory, and anything else
 * becomes value 1 in a category of its own.
 */
#include "engine/exception_error.hpp"

#include <new>
#include <string>

namespace tg {

namespace {

class exception_category_impl final : public boost::system::error_category
{
public:
    char const* name() const noexcept override { return "tollgrove.exception"; }
    std::string message(int) const override { return "ended by an exception"; }
};

} // namespace

lt::error_code exception_error(std::exception const* e) noexcept
{
    if (dynamic_cast<std::bad_alloc const*>(e))
        return lt::errors::no_memory;
    // A function-local static, built once on first use, so every returned code refers to the same
    // category object; its message ignores the value.
    static exception_category_impl const category;
    return lt::error_code(1, category);
}

} // namespace tg
