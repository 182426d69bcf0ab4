// scene/scene_stand_ins.h: calls of the domain side into scene code of
// later work, each a named stand-in that does the least:
//
//   find_object_in_view   the object map of the objects in view: the area
//                         and object number of an object id; until the map
//                         exists, every id is "not found" (-1, zeros)
//
// Threads: any thread.
#pragma once
#include <cstdint>

namespace tavrin {

// 0 with the object's area (x + 256 y) and number, or -1 and zeros.
int32_t find_object_in_view(uint32_t object_id, uint16_t& area, uint16_t& object_number);

}  // namespace tavrin
