// inventory/appearance_senders.h: the two threads that compose the own
// avatar's shape and skin from what it wears and send them to the server,
// and the four dressing steps of a world entry.
//
// Shape sender: under the shape busy flag, the default shape with every
// worn shape merged into it (the scene's merge, bound by the client start),
// cached under its signature, applied to the own avatar (client event 10)
// and sent (REQUEST_TYPE_SET_SHAPE) when it differs from the last one sent;
// then dressing step 0.
// Skin sender: at most one waits; it waits until the skin send moment has
// passed, then under the skin busy flag composes the changed skin parts
// (skin_composition.h), caches them, and for every part that differs from
// the last one sent (every part when `first`) applies it (client event 7)
// and sends REQUEST_TYPE_SET_SKIN; the first one marks dressing step 1.
// When the four steps are done REQUEST_TYPE_ALL_CLOTHES_SENT goes once.
//
// Each start runs one thread that does one run and ends; a thread that
// cannot be started is traced and its step stays open. The busy flags are
// the client core's upload locks too. The clock (tick count and sleep) can
// be replaced for tests.
//
// Threads: the starters run on any thread; the state is atomic or locked.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "geometry/shape_record.h"

namespace tavrin {

enum clothes_step : uint32_t {
  clothes_step_shape = 0,
  clothes_step_skin = 1,
  clothes_step_overrides = 2,
  clothes_step_attachments = 3,
};

constexpr uint8_t appearance_channel = 6;
constexpr uint32_t busy_poll_ms = 100;
constexpr uint32_t skin_wait_window_ms = 10000;

// The busy flags: taken by an atomic exchange with 1 (polling every 100
// ms), given back by storing 0.
extern std::atomic<int32_t> skin_upload_lock, shape_upload_lock;
void take_upload_lock(std::atomic<int32_t>& lock);
void give_upload_lock(std::atomic<int32_t>& lock);

struct sender_clock {
  std::function<uint32_t()> now;          // tick count, ms
  std::function<void(uint32_t ms)> sleep;
};
// An empty clock brings back the system's.
void set_sender_clock(sender_clock clock);

// The scene's merge of a worn shape into the assembled one.
using shape_merge = void (*)(shape_record& assembled, const shape_record& item);
void set_shape_merge(shape_merge merge);

void mark_clothes_step_done(uint32_t step);
bool clothes_step_done(uint32_t step);
// A new world entry: the four steps open again and nothing counts as sent.
void reset_appearance_senders();

// The shape signature the shape sender sent last since the world entry
// (all zero: none yet); the server asks for the container of that one.
std::array<uint8_t, 16> last_sent_shape_signature();
void set_skin_send_delay(uint32_t milliseconds);
// The milliseconds until the skin sender composes (its clock).
uint32_t skin_send_delay_left();
void start_shape_sender();
void start_skin_sender(bool first);
// Waits until every started sender thread has ended.
void join_appearance_senders();

// The worn shapes from key on merged into shape (inside the caller's
// transaction).
void compose_worn_shapes(int32_t depth, int64_t key, int64_t parent, shape_record& shape);
// The default shape with every worn shape merged into it, in one
// INVENTORY.DB transaction of its own (the default alone while the tree
// has no root row).
void assemble_worn_shape(shape_record& shape);

void shape_sender_thread();
void skin_sender_thread(bool first);

}  // namespace tavrin
