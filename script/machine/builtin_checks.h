// script/machine/builtin_checks.h: the checks that many built-in bodies
// make, in their order of precedence where several apply:
//   1 event-only          require_event
//   2 worn object only    require_worn_object
//   3 not a worn object   refuse_worn_object (refuse_clone_or_worn_object
//                         also refuses a clone)
//   4 object lookup       find_object, read_script_object
//   5 mesh number         check_mesh_number
//   6 item name and item  find_named_item
//   7 avatar control      may_act_on_avatar (avatar_access.h)
//   8 clothes wait        made by the machine before the wearing bodies
//                         (call_preparation.h)
// Each returns 0 to go on, or -1 after writing its error line (none where
// said), for the body to return as its status.
//
// Threads: the channel-6 thread inside the run's transaction.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "script/machine/builtin_contract.h"
#include "script/machine/script_objects.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/object_pages.h"

namespace tavrin::script {

constexpr uint32_t script_mesh_limit = 32;

int32_t require_event(builtin_call& call, std::initializer_list<uint32_t> events, const char* line);
// "error: only allowed for worn object\n" unless the script's object is worn.
int32_t require_worn_object(builtin_call& call);
// "error: not allowed for worn object\n" when the script's object is worn.
int32_t refuse_worn_object(builtin_call& call);
// -1 (no line) when the script's object is worn or a clone (its parent id
// is not 0): such an object may neither move others nor pay.
int32_t refuse_clone_or_worn_object(builtin_call& call);

// The row and parts of an object: 0, or -1 with "error: object id %d was
// not found\n" when there is none or it no longer exists.
int32_t find_object(builtin_call& call, uint32_t id, uint8_t record[object_row_size],
                    uint8_t parts[object_parts_size]);
// The script's own placed object: 0, or the E_INTERN_ERROR of an object
// gone while its script runs.
int32_t read_script_object(builtin_call& call, uint8_t record[object_row_size], uint8_t parts[object_parts_size]);

// Mesh numbers count from 1 up to the object's mesh count (at most 32):
// else "error: bad mesh nr\n".
int32_t check_mesh_number(builtin_call& call, int32_t mesh_nr, uint32_t mesh_count);

// The item of the script's object named by address argument `argument`:
// the family's invalid-name line for a bad name, its not-found line for a
// missing item.
int32_t find_named_item(builtin_call& call, int argument, uint8_t row[item_row_size], const char* invalid_line,
                        const char* not_found_line);

// A float made an int inside [low, high], checked in floating point first
// (a NaN is outside): false when outside.
bool float_to_int_within(float value, int32_t low, int32_t high, int32_t& out);

}  // namespace tavrin::script
