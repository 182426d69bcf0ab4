// server/world/object_move_request.h: the object editor's move of an object
// to a new absolute position and rotation (REQUEST_TYPE_MOVE_OBJECT).
//
// Inside its area the move updates page 0 and sends the listeners one
// static-move entry. Into another area the object keeps its id but gets a
// new number there, its weight moves from one area quota to the other, a
// tombstone with a new id holds its old place, its pages are rewritten under
// the new place with fresh stamps, its script listener rows follow it, the
// old area's listeners get EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA and the new
// area's listeners the whole object. While the object has scripted moves
// (OBJECT_MOVE rows), the latest move's mask decides whether the position
// and the rotation come from that move instead of the editor.
//
// Refusals answer EVENT_TYPE_OBJECT_ERROR: 4 no such object, 5 deleted,
// 2 no right. Dropped without an answer: a session with administrator
// flag 3, a session that does not listen to the object's area, a move that
// changes nothing, a target area whose quota is full (or whose numbers are
// used up). Runs on the world thread.
#pragma once
#include <cstdint>

#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_move.h"

namespace tavrin {

// Always 0 (its row admits logged-in sessions only).
int32_t treat_request_move_object(uint8_t channel, uint32_t session, const uint8_t* job);

// Whether the session's user may carry the object from the place of
// `old_record` to that of `new_record`: the move right in both areas (each
// with the user's rank there), the delete right in the old area, and some
// rank in the new area's domain.
bool may_move_object_to_area(uint32_t session, const uint8_t old_record[object_row_size],
                             const uint8_t new_record[object_row_size]);

// Reads the object's latest OBJECT_MOVE row (the one due last): false when
// the object has none.
bool read_latest_move(uint32_t id, uint8_t row[object_move_row_size]);
// Whether the object has at least one OBJECT_MOVE row.
bool object_has_moves(uint32_t id);
// Whether the object's latest OBJECT_MOVE row (the one due last) animates
// property `bit` of the object (0 position, 1 rotation): that bit of its
// own property mask is clear; false without rows.
bool latest_move_sets(uint32_t id, uint32_t bit);

}  // namespace tavrin
