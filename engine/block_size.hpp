// The size of a block, the unit in which pieces are requested, assembled
// and written: the engine's own, so that our blocks are the engine's.
#pragma once

#include <libtorrent/disk_interface.hpp>

namespace tg {

constexpr int block_size = lt::default_block_size;

} // namespace tg
