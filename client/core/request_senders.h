// client/core/request_senders.h: small senders that the channel handlers,
// the drops and the scene call.
//
//   pending image drops  four slots, one per picture dropped onto the
//                        world (serial mod 4): the picture's signature,
//                        the target object id, a signed byte and the hit
//                        position and direction (12 bytes each) that the
//                        picking recorded
//   send_pending_image_drop  REQUEST_TYPE_EVENT_DROP_IMAGE (49 bytes,
//                        channel 6) for a slot, which is then cleared
//   send_dropped_image   the drop of a drop slot (picture_drops.h) sent:
//                        its signature, the target object id, the part
//                        index as the signed byte, the world point (24.8)
//                        and the mesh point as three i32 each
//   complete_picture_drop   the answer to TEST_CONTAINERS_EXIST 100000 +
//                        serial: while the drop slot still holds the serial,
//                        the picture is uploaded when the server lacks it,
//                        then the drop is sent once the picking has found
//                        its target (otherwise the picking sends it)
//   send_get_photo       REQUEST_TYPE_GET_PHOTO with tag 4 (24 bytes,
//                        channel 4)
//   put_client_event_12  the object an avatar now wears in a slot (all zero:
//                        none), on the client event queue
//   notify_rights_change the user's rights mask changed: with bit 8 the
//                        inventory window closes; the people window hears 250
//
// Threads: any; the slots have their own lock.
#pragma once
#include <array>
#include <cstdint>

namespace tavrin {

struct pending_image_drop {
  std::array<uint8_t, 16> picture{};
  uint32_t object_id = 0;
  int8_t value = 0;
  std::array<uint8_t, 12> position{};
  std::array<uint8_t, 12> direction{};
};

constexpr uint32_t pending_image_drop_slots = 4;

void set_pending_image_picture(uint32_t slot, const uint8_t signature[16]);
// What the picking found under the drop.
void set_pending_image_target(uint32_t slot, uint32_t object_id, int8_t value, const uint8_t position[12],
                              const uint8_t direction[12]);
pending_image_drop copy_pending_image_drop(uint32_t slot);
void send_pending_image_drop(uint32_t slot);
void send_dropped_image(uint32_t serial);
void complete_picture_drop(uint32_t serial, uint8_t stored);
void clear_pending_image_drops();

void send_get_photo(const uint8_t signature[16]);
void put_client_event_12(uint16_t avatar, uint32_t slot, const uint8_t object[16]);
void notify_rights_change(uint32_t rights);

}  // namespace tavrin
