// client/core/object_events.h: the channel-6 events that create, move,
// change and delete the cached objects of the areas around the user.
//
// Each keeps the cache's copy (page 0 of CACHED_OBJECT4 and the OASh row of
// an animated object) in step with the server, holds one container
// reference per signature its rows name, and tells the scene (the loader's
// queues), the object editor and the object list (object_windows.h).
//
// List events are {u32 type, u16 area, entries}; an entry starts with the
// object's u16 nr and is read only while it fits whole:
//
//   DELETE_OBJECTS          first nr, count (4)
//   LOAD_OBJECTS_FIXED_PART nr, object id, position 15 (21)
//   MOVE_OBJECTS_STATIC     nr, position 15 (17)
//   VEHICLE_OBJECTS         nr, flag (3)
//   MOVE_OBJECTS_DYNAMIC    nr, move container signature (18)
//   OBJECT_SOUNDS           nr, sound signature, parameters u32 (22)
//   OBJECT_ANIMATIONS       nr, header 32, four blocks of 32 (162)
//   UPDATE_OBJECT_ATTRIBUTES nr, attribute block 94 (96)
//
// MOVE_OBJECT_TO_NEW_AREA (31) moves every page and the OASh row of one
// object; ALL_OBJECT_ATTRIBUTES_LOADED (18) stamps the area's AREA_CHANGES
// row and answers the object list.
//
// Held events run inside the event cache's transaction or their own; the
// move to a new area, the vehicle flags and the attributes always take
// their own. Every handler returns 0.
//
// Threads: the channel-6 thread.
#pragma once
#include <cstdint>

#include "client/core/cache_cleanup.h"

namespace tavrin {

int32_t treat_event_delete_objects(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_load_objects_fixed_part(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_move_objects_static(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_move_object_to_new_area(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_vehicle_objects(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_move_objects_dynamic(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_sounds(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_animations(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_update_object_attributes(uint32_t session, const uint8_t* job, uint32_t size,
                                             bool in_transaction);
int32_t treat_event_all_object_attributes_loaded(uint32_t session, const uint8_t* job, uint32_t size,
                                                 bool in_transaction);

// A change marker for the object whose page 0 is given (when shown).
void mark_object_change(const uint8_t* page0);
// Releases what the object's rows hold (and drops its OASh row), then
// tells the windows it went.
void forget_cached_object(const uint8_t* page0);
// Objects first .. first + count - 1 of an entered area went.
void report_objects_gone(cache_area area, uint16_t first, uint16_t count);

// The walk of a list event and the transaction of a handler, shared with
// the mesh events.
constexpr uint32_t object_list_head = 6;
inline cache_area object_list_area(const uint8_t* job) { return cache_area{job[4], job[5]}; }
class object_event_transaction {
 public:
  explicit object_event_transaction(bool in_transaction);
  ~object_event_transaction();
  object_event_transaction(const object_event_transaction&) = delete;
  object_event_transaction& operator=(const object_event_transaction&) = delete;

 private:
  bool own_;
};
// Writes page 0 back (it must exist).
void update_object_page0(const uint8_t* page0, const char* what);

}  // namespace tavrin
