// inventory/worn_objects.h: the objects the own avatar wears and the
// restrictions they impose on the client.
//
// Up to 32 objects of a total weight of at most 8000 (the u16 at byte 22 of
// each object container's 2640-byte header). The restrictions are the OR of
// the flags (first u32 of attachment_data) of every worn object: bit 2
// forbids wearing and unwearing textures from the inventory window, bit 3
// the inventory window itself, bits 0 and 30 of an object's own flags
// unwearing it; the other bits are read by the client core, the scene and
// the windows. Bits 8 to 11 and 14 each bring a limit (the smallest of the
// worn objects' values at attachment_data bytes 4, 8, 12, 16, 20, a negative
// value counting as 0), bit 15 two levels (the largest of each nibble of
// attachment_data byte 31).
//
// Every change runs inside the caller's INVENTORY.DB transaction; the table
// is also guarded by one lock, so that any thread may read a copy. Worn
// objects travel to the server through the client core's attachment
// sender (client_seam.h's queue_attach and queue_detach).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr uint32_t worn_slot_count = 32;
constexpr uint32_t worn_weight_limit = 8000;
constexpr uint32_t object_header_size = 2640;
constexpr size_t object_header_weight = 22;  // u16
constexpr int32_t worn_state_scripted = -2;  // the row's extra is not 0
constexpr float worn_limit_none = 999999.0f;

struct worn_object_slot {
  bool used = false;
  int64_t key = -1;
  std::array<uint8_t, 16> signature{};
  int32_t state = 0;
  std::array<uint8_t, 32> name{};
  uint32_t weight = 0;
};

struct worn_objects_table {
  std::array<worn_object_slot, worn_slot_count> slots{};
  int32_t count = 0;
  int32_t weight = 0;
};

struct worn_limits_record {
  std::array<float, 5> limits{worn_limit_none, worn_limit_none, worn_limit_none, worn_limit_none,
                              worn_limit_none};
  std::array<uint8_t, 2> levels{};  // the low and the high nibble of bit 15's byte
};

enum : uint32_t {
  restriction_texture_wearing = 1u << 2,
  restriction_inventory_window = 1u << 3,
  restriction_watched_bit = 1u << 13,
};

// The OR of the worn objects' flags; and the client core's flag that bit
// 13 changed (it clears it when it has applied the change).
extern std::atomic<uint32_t> worn_restrictions;
extern std::atomic<bool> worn_restriction_changed;

worn_objects_table worn_objects();
worn_limits_record worn_limits();

// Empties the table (no server request); the client core's start.
void clear_worn_objects();

// Fills the table from the worn OBJ rows from key on (the next links, then
// each row's children), skipping what passes 32 objects or 8000.
void collect_worn_objects(int64_t key);

// wear 1: 0, or -1 with the message window when 32 objects are worn or the
// weight would pass 8000 (or, with a trace, when the object container is
// missing or shorter than its header). wear 0: takes the key's object off
// (0 also when it is not worn). The caller updates the row's worn flag.
int32_t set_object_worn(bool wear, int64_t key, const uint8_t signature[16], int32_t state);

// Recomputes worn_restrictions and the limits; closes the inventory window
// when bit 3 appears while it is open; notifies the people window (5, 250)
// and the webcam window (38, 100).
void update_worn_restrictions();

// A refresh-line notice for the key when the inventory window is open.
void refresh_item_line(int64_t key);

void queue_worn_object_upload(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]);
void queue_attach_request(uint32_t slot);

// After a world entry, in one transaction: every worn object's attach
// request again, then the restrictions; with none, dressing step 3 is done.
void send_worn_objects();

}  // namespace tavrin
