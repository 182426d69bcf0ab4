/*
 * Looks up rasteriser states by key in a list, making missing ones and moving the one asked for to
 * the front.
 */
#include "graphics/rt/pipeline_cache.h"

#include <algorithm>

namespace tavrin {

namespace {

gbuffer_state make_state(uint16_t key) {
  gbuffer_state s;
  s.key = key;
  s.depth_test = key & 0x100;
  s.depth_write = key & 0x200;
  return s;
}

}  // namespace

const gbuffer_state& pipeline_cache::get(uint16_t key) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [key](const gbuffer_state& s) { return s.key == key; });
  if (found == entries_.end()) {
    entries_.insert(entries_.begin(), make_state(key));
  } else if (found != entries_.begin()) {
    // Copied first because erase invalidates the iterator. The returned reference names the front
    // place, so a later get may change it.
    gbuffer_state s = *found;
    entries_.erase(found);
    entries_.insert(entries_.begin(), s);
  }
  return entries_.front();
}

}  // namespace tavrin
