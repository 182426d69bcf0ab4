// server/world/sea_objects.h: objects left in sea areas that nobody visits
// disappear after about an hour.
//
// A move into an area lists the object in SEA_OBJECT with a counter of 60.
// Every ten minutes the pass walks the list: in a sea area the counter is
// reset to 60 while someone listens to the area and falls by 10 otherwise,
// and the object is deleted when it drops below 0 (the seventh pass without
// listeners); in a land area it rises to 70 or more and the object leaves
// the list.
//
// World thread, inside the caller's transaction and job batch. The list,
// the objects and the area rows are trusted to agree: a listed object that
// is missing or a tombstone, or an area without row, is a program error.
#pragma once
#include <cstdint>

namespace tavrin {

// Rows visited by one call of the pass.
constexpr uint32_t sea_objects_per_call = 10;

// Lists the object with a counter of 60; a listed object stays unchanged.
void add_sea_object(uint32_t id);

// Visits the next ten listed objects after the cursor (the last id
// visited, kept in memory): true when it reached the end of the list, the
// cursor then starting again from the beginning.
bool sea_object_pass();

}  // namespace tavrin
