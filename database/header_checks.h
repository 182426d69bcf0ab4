// database/header_checks.h: the header's promises about the file, checked
// before the engine relies on them (at open and at every transaction start).
//
// check_header_extent refuses, with -265, a header whose block count is not
// positive or passes the blocks the file holds (a truncated file, or a
// damaged count that would make the first allocation grow the file toward
// it), and a header whose free ranges or overflow head are not blocks below
// the count (free ranges must also be in ascending order, non-empty and
// without overlap). `file_blocks` receives the whole blocks of the file.
// Called under the block-0 lock, by the thread that holds it.
#pragma once
#include <cstdint>

#include "platform/file.h"

namespace tavrin {

int check_header_extent(file_handle file, const uint8_t* header, int64_t& file_blocks);

}  // namespace tavrin
