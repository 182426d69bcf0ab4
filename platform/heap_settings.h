// platform/heap_settings.h: how the C library's allocator serves large
// blocks.
//
// By default the allocator maps every block above 128 KiB afresh from the
// system, so a buffer of a few MiB made and dropped again and again (a
// container's content, a record's copy) touches new pages each time, until
// the allocator happens to see a large block freed and raises its limits.
// keep_large_blocks_on_heap sets those limits at once: blocks up to 32 MiB
// come from the heap and freed memory up to 64 MiB stays there for reuse.
// Any thread may call; only the first call does anything.
#pragma once

namespace tavrin {

void keep_large_blocks_on_heap();

}  // namespace tavrin
