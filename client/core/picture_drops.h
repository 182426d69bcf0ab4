// client/core/picture_drops.h: pictures put on the world and into the chat.
//
//   drop slots      4 slots of pictures dropped onto the world, each with
//                   its serial (0..65535, one sequence for the inventory
//                   drops and the file drops), the drop position, the
//                   picture's signature, the target the picking found
//                   (button 4 of the mouse ring asks the picking for it)
//                   and whether the picture is on the server yet; the
//                   server's answer to the existence test (request
//                   100000 + serial) counts only while its slot still holds
//                   the serial
//   place_file_drop / mark_drop_uploaded  the two halves of a drop, from
//                   the render thread and the channel thread: each sets its
//                   own flag under the drop lock and learns the other's, so
//                   the one that comes second sends the drop, exactly once
//                   (a drop that lands on no object is never sent)
//   chat slots      8 slots of pictures sent into the chat, numbered by a
//                   counter 0..99 (request 200000 + counter); the
//                   conversation window is notified with 300 + counter
//   drop_picture, drop_object_container  the inventory drops that the
//                   commands 31001..31003 complete
//
// Threads: any; the drop slots and the chat slots are under their own locks.
#pragma once
#include <array>
#include <cstdint>

#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t drop_slot_count = 4, chat_picture_slot_count = 8;
constexpr uint32_t chat_picture_counter_limit = 100;
constexpr uint32_t drop_test_base = 100000, chat_picture_test_base = 200000;

// What the picking found under a drop.
struct drop_target {
  uint32_t object_id = 0;
  uint8_t part_index = 0;
  std::array<int32_t, 3> world{};  // 24.8 fixed point, east, north, up
  std::array<int32_t, 3> mesh{};   // the mesh point, rounded
};

struct drop_slot {
  int32_t serial = -1;
  int32_t x = 0, y = 0;
  std::array<uint8_t, 16> signature{};
  drop_target target;
  bool placed = false;    // the picking recorded the target
  bool uploaded = false;  // the picture is on the server
};

struct chat_picture_slot {
  int32_t counter = -1;
  std::array<uint8_t, 16> signature{};
};

// The drops of the inventory window (drag kinds 1 and 2).
void drop_picture(int32_t x, int32_t y);
void drop_object_container();

// A picture put onto the world at (x, y): new serial and slot, button 4 into
// the mouse ring, the 4:3 texture stored in the cache as a kind-1 container
// and the existence test sent.
void drop_picture_on_world(int32_t x, int32_t y, rgba_image picture);
// A packed kind-1 container sent into the chat.
void send_chat_picture(const uint8_t signature[16]);

// The 4:3 size of a picture: width max(1, w, 4h/3), height max(1, 3W/4).
void four_by_three_size(uint32_t width, uint32_t height, uint32_t& out_width, uint32_t& out_height);

// The render thread's half: the oldest slot still waiting for its target
// at (x, y) takes it. False when no slot waits there; otherwise `serial` is
// the slot's and `uploaded` tells that the picture is already on the
// server, and the caller sends the drop (send_dropped_image).
bool place_file_drop(int32_t x, int32_t y, const drop_target& target, bool& uploaded, int32_t& serial);
// The channel thread's half, once the picture is on the server: true when
// the slot still holds the serial and has its target, and the caller sends.
bool mark_drop_uploaded(uint32_t serial);

drop_slot copy_drop_slot(uint32_t serial);
bool drop_slot_holds(uint32_t serial);
chat_picture_slot copy_chat_picture_slot(uint32_t counter);

// Slots and counters back to the start (module reset).
void reset_picture_drops();

}  // namespace tavrin
