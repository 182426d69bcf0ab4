// meshio/large_vector.h: room made at once for a list the importer is
// about to fill, in large pages where the list runs to several MiB.
//
// The import's big lists (the file, the welded points, the triangles, the
// lookup tables) are written through once soon after they are made, so the
// first touch of each fresh page is a large share of their cost; backing the
// fresh room with 2 MiB pages touches one page where 512 would be. Only the
// memory's pages change: sizes, contents and the allocator stay as they are.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/reserved_memory.h"

namespace tavrin {

// Capacity for `count` items; when the list moves to a new block, the part
// past its items is advised into large pages before anything writes it.
template <class T>
void reserve_for_filling(std::vector<T>& list, size_t count) {
  if (count <= list.capacity()) return;
  list.reserve(count);
  advise_large_pages(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// The list emptied and refilled with `count` copies of `value`.
template <class T>
void assign_for_filling(std::vector<T>& list, size_t count, const T& value) {
  if (count > list.capacity()) std::vector<T>().swap(list);
  reserve_for_filling(list, count);
  list.assign(count, value);
}

}  // namespace tavrin
