// script/machine/script_objects.h: what the built-ins that deal with the
// script's own object, its items and worn objects share: who owns the
// script and where its object stands, item and object names, the lookup
// of an item by name, the fields of a worn object's attachment slot, and
// listing and unwearing worn objects.
//
// The script is named by the current event (object id, item number). An
// object id with bit 31 set is a worn object: its attachment slot holds
// what an OBJECT4 row holds for a placed object, and its wearer's session
// stands for its place and owner.
//
// Threads: the channel-6 thread inside the run's transaction; the calls
// that read attachment slots take the session lock themselves.
#pragma once
#include <cstdint>
#include <string_view>

#include "script/machine/run_pcode.h"
#include "server/core/tables/layout_object_item2.h"

namespace tavrin::script {

constexpr uint32_t script_name_size = 32;
// find_object_item's answer when the object has no item of that name.
constexpr int32_t item_not_found = -238;
// unwear_objects: a name equal to this code (whatever the case of its
// letters) unwears every worn object, as the code's all bits say.
constexpr std::string_view all_worn_objects_code = "FFFFFFFF";

// A string argument as the machine holds it: little-endian UTF-16 units.
struct script_text {
  const uint8_t* units = nullptr;
  uint32_t length = 0;
  char16_t at(uint32_t i) const { return static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8); }
};

bool is_worn_object(uint32_t object_id);

// The script's owner: the wearer's account for a worn object, else the
// owner of the object's row. False when the object or its wearer is gone.
bool script_owner_signature(const event_context& script, uint8_t out[16]);
// The area (x in the low byte) of the object, or of the wearer's avatar.
// False when the object or its wearer is gone.
bool script_object_area(const event_context& script, uint16_t& area);

// An item name: up to 32 characters, '?' for one above 255, zero-padded.
// -1 when the text is longer than 32 characters or holds one above 255.
int32_t make_item_name(uint8_t out[script_name_size], script_text text);
// An object name: as make_item_name, but a longer text is cut to 32
// characters without error; -1 only for a character above 255.
int32_t make_object_name(uint8_t out[script_name_size], script_text text);

// The item of the script's object with this name (OBJECT_ITEM2, key2):
// 0 and the row, or item_not_found.
int32_t find_object_item(const event_context& script, const uint8_t name[script_name_size],
                         uint8_t row[item_row_size]);

// Fields of a worn object's attachment slot; 0 when its wearer is gone.
uint32_t worn_object_mesh_count(uint32_t object_id);
uint16_t worn_object_access(uint32_t object_id);
// The object that had the avatar wear this one (the slot's notify id: its
// scripts hear DETACHED when it is taken off); 0 for none.
uint32_t worn_object_parent_id(uint32_t object_id);
// The owner date of the slot when the wearer's session is valid, else 0.
uint16_t worn_object_owner_date(uint32_t object_id);
// Stores the slot's name.
void set_worn_object_name(const uint8_t name[script_name_size], uint32_t object_id);
// The session slot that wears the object, or -1 when that session has gone.
int32_t wearer_session(uint32_t object_id);

// Size of an avatar's place as scripts read it: x, y, z (u32, 24.8 fixed
// point with the area or level byte on top) and the heading (i16).
constexpr uint32_t script_place_size = 14;

// The avatar's place: where its session stands (its seat resolved) when it
// is in the world, else the place kept in its account at logout; all zero
// when it has no account. False in that last case.
bool avatar_place(uint8_t out[script_place_size], const uint8_t avatar[16]);

// From slot index `index` on (a negative index counts as 0): the name of
// the first worn object of the session and `index` one past its slot;
// when none is left, an empty name and `index` 0.
void next_worn_object_name(uint8_t name[script_name_size], int32_t& index, uint32_t session);

// Whether a 32-byte name matches a pattern ('*' any run, '?' one character).
bool worn_name_matches(script_text pattern, const uint8_t name[script_name_size]);
// Sends EVENT_TYPE_UNWEAR_OBJECT to the session for every worn object whose
// name matches the pattern, or for every worn object when the pattern is
// the all-objects code.
void unwear_objects(script_text pattern, uint32_t session);

}  // namespace tavrin::script
