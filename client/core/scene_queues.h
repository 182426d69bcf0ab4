// client/core/scene_queues.h: the locked queues by which the channel
// threads hand world changes to the render thread's scene, which drains
// them once per frame.
//
//   avatar queue     avatar_moved {session, 36-byte move record},
//                    avatar_gone {session} and avatar_collider_off {session}
//                    (the avatar took a shape of scale 0.05) records,
//                    oldest first
//   vehicle records  {vehicle id, 270-byte vehicle move record}; 270 zero
//                    bytes say the vehicle is gone
//   area pins        {pin or unpin, area x, y}: an area that a driven vehicle
//                    stands on stays loaded while pinned
//
// Any thread pushes; the drains take everything queued so far. Each queue
// has its own lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

enum class avatar_change : uint8_t { moved, gone, collider_off };

struct avatar_queue_record {
  avatar_change kind = avatar_change::moved;
  uint16_t session = 0;
  std::array<uint8_t, 36> move{};
};

struct vehicle_record {
  uint32_t vehicle_id = 0;
  std::array<uint8_t, 270> move{};
};

struct area_pin_record {
  bool pin = true;
  uint8_t area_x = 0, area_y = 0;
};

// Hands another avatar's move to the scene.
void queue_avatar_move(uint16_t session, const uint8_t move[36]);
void queue_avatar_gone(uint16_t session);
void queue_avatar_collider_off(uint16_t session);
std::vector<avatar_queue_record> take_avatar_queue();

void queue_vehicle_record(uint32_t vehicle_id, const uint8_t* move270);
std::vector<vehicle_record> take_vehicle_records();

void queue_area_pin(bool pin, uint8_t area_x, uint8_t area_y);
std::vector<area_pin_record> take_area_pins();
// The oldest pin record only (the channel-6 step takes one a pass).
std::optional<area_pin_record> take_one_area_pin();

}  // namespace tavrin
