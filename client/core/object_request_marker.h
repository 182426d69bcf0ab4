// client/core/object_request_marker.h: the pending request marker, the type
// of the last object request that the object windows sent and still wait
// for (REQUEST_TYPE_CREATE_OBJECT, REQUEST_TYPE_OPEN_OBJECT,
// REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES...); 0 when nothing is waited
// for. The answer or the refusal of that request clears it.
//
// Threads: any; the marker is one atomic word.
#pragma once
#include <cstdint>

namespace tavrin {

void set_pending_object_request(uint32_t request_type);
uint32_t pending_object_request();
// Clears the marker only when it still names `request_type`; true when it did.
bool clear_pending_object_request(uint32_t request_type);
// The module reset's step: nothing is waited for any more.
void clear_object_request_marker();

}  // namespace tavrin
