// server/services/channel4_operations.h: what the information queries of
// channel 4 share: an area's traffic now, the webcam announcement to the
// sessions nearby, the address a webcam peer is told, a copy of the
// free-area list and the existence test of a stored container.
// (A member's rank and arrival point: member_roles.h.)
//
// The database operations run inside the caller's transaction; database
// failures other than "no record" end the process. announce_webcam takes
// the session lock while it reads the nearby sessions.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/net_address.h"

namespace tavrin {

struct webcam_address {
  net_address address;
  uint16_t port = 0;
};

// The area's traffic brought to now (half-life one server day); 0 when the
// area has no quota row. Area: x low byte, y high byte.
float area_traffic_now(uint16_t area);

// Hands the flag to the webcam relay and sends EVENT_TYPE_WEBCAM_AVAILABLE
// to the sessions near the avatar, except those whose ban flags withhold
// others' pictures. The caller (the world's webcam request) has stored the
// flag in the session's appearance record.
void announce_webcam(uint32_t session, uint8_t flag);

// The address under which the receiver is told to reach the announced peer.
webcam_address classify_webcam_peer_address(const webcam_address& announced,
                                            const webcam_address& receiver);

// A copy of the world's free-area list (10-byte entries).
std::vector<uint8_t> copy_free_area_list();

// Whether page 0 of the container is stored at some level of detail.
bool container_exists(uint8_t kind, const uint8_t signature[16]);

}  // namespace tavrin
