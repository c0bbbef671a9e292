// The error a connection ends with when one of its steps threw.
#pragma once

#include <libtorrent/error_code.hpp>

#include <exception>

namespace tg {

// A std::bad_alloc is the engine's no_memory; any other exception (`e`
// null: one that is not a std::exception) is reported as an exception,
// not passed off as a condition of the network or the server. Any thread;
// throws nothing.
lt::error_code exception_error(std::exception const* e) noexcept;

} // namespace tg
