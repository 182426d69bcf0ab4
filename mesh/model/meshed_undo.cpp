// The undo stack: snapshots of the live image, taken once per operation.
#include "mesh/model/meshed_undo.h"

#include <utility>

#include "foundation/program_error.h"

namespace tavrin {
namespace {

// Accepts an index outside the stack and answers false, which lets meshed_can_redo ask for depth +
// 1 at the very top.
bool slot_filled(const meshed_undo_stack& s, int32_t i) {
  return i >= 0 && i < meshed_undo_slots && s.slots[size_t(i)] != nullptr;
}

void empty_slot(meshed_undo_stack& s, int32_t i) { s.slots[size_t(i)].reset(); }

// Frees slot 0 and moves the others down by one.
void drop_oldest(meshed_undo_stack& s) {
  empty_slot(s, 0);
  for (int32_t i = 0; i + 1 < meshed_undo_slots; ++i) s.slots[size_t(i)] = std::move(s.slots[size_t(i + 1)]);
  s.depth -= 1;
}

// Asked again after each dropped snapshot. With 700 MiB available and depth 10, snapshots go until
// depth is 7, and the push then makes 8. The last slot counts as short whatever the memory, so
// that a push leaves an empty slot at the new depth.
bool memory_is_short(const meshed_model& m, int32_t depth) {
  if (depth >= meshed_undo_slots - 1) return true;
  if (depth < meshed_undo_very_low_memory_depth) return false;
  const uint64_t available = m.available_memory ? m.available_memory() : UINT64_MAX;
  if (depth >= meshed_undo_low_memory_depth && available < meshed_undo_low_memory) return true;
  return available < meshed_undo_very_low_memory;
}

}  // namespace

// Undo snapshots fill the slots below depth, the slot at depth is empty, and redo snapshots start
// at depth + 1.
void meshed_undo_check(const meshed_undo_stack& s) {
  if (s.depth < 0 || s.depth >= meshed_undo_slots) program_error("undo depth out of range");
  if (s.depth > 0 && !slot_filled(s, s.depth - 1)) program_error("undo snapshot missing");
  if (slot_filled(s, s.depth)) program_error("undo slot at the depth is filled");
}

void meshed_begin_change(meshed_model& m) {
  if (m.undo.snapshot_taken) return;
  meshed_undo_push(m);
  m.undo.snapshot_taken = true;
}

void meshed_end_operation(meshed_model& m) {
  meshed_undo_stack& s = m.undo;
  if (s.depth >= 1 && meshed_images_equal(m.live, *s.slots[size_t(s.depth - 1)])) {
    // Undoing removes the needless snapshot but parks the live image as a redo snapshot, which the
    // next call drops.
    meshed_undo(m);
    meshed_undo_drop_redo(m);
  }
  s.snapshot_taken = false;
}

void meshed_undo_push(meshed_model& m) {
  meshed_undo_stack& s = m.undo;
  meshed_undo_check(s);
  // Redo snapshots must go first, because drop_oldest would otherwise shift them down along with
  // the undo snapshots.
  meshed_undo_drop_redo(m);
  while (memory_is_short(m, s.depth)) drop_oldest(s);
  meshed_undo_check(s);
  s.slots[size_t(s.depth)] = meshed_image_snapshot(m.live);
  s.depth += 1;
  meshed_undo_check(s);
}

// At depth 3, slot 2 becomes the live model, the old live model goes to slot 3 and depth becomes
// 2. Slot 2 is left empty, as meshed_undo_check demands.
void meshed_undo(meshed_model& m) {
  meshed_undo_stack& s = m.undo;
  if (s.depth == 0) return;
  const int32_t d = s.depth;
  s.depth = d - 1;
  std::unique_ptr<meshed_model_image> previous = std::move(s.slots[size_t(d - 1)]);
  s.slots[size_t(d)] = std::make_unique<meshed_model_image>(std::move(m.live));
  m.live = std::move(*previous);
  s.snapshot_taken = false;
}

bool meshed_can_undo(const meshed_model& m) { return m.undo.depth > 0; }

bool meshed_can_redo(const meshed_model& m) { return slot_filled(m.undo, m.undo.depth + 1); }

void meshed_redo(meshed_model& m) {
  if (!meshed_can_redo(m)) return;
  meshed_undo_stack& s = m.undo;
  std::unique_ptr<meshed_model_image> next = std::move(s.slots[size_t(s.depth + 1)]);
  s.slots[size_t(s.depth)] = std::make_unique<meshed_model_image>(std::move(m.live));
  s.depth += 1;
  m.live = std::move(*next);
  s.snapshot_taken = false;
}

void meshed_push_checkpoint(meshed_model& m) {
  // Gives the operation its own snapshot below the checkpoint, so removing the checkpoint still
  // leaves the whole operation undoable.
  meshed_begin_change(m);
  meshed_undo_push(m);
}

void meshed_pop_checkpoint(meshed_model& m, bool keep) {
  meshed_undo_stack& s = m.undo;
  if (!keep) {
    meshed_undo(m);
    // meshed_undo cleared the flag, yet the operation's snapshot is still on the stack; without
    // this the next change would push a second one.
    s.snapshot_taken = true;
    meshed_undo_drop_redo(m);
    return;
  }
  if (s.depth == 0) return;
  // Removes only the checkpoint; the live model keeps its changes and the snapshot below becomes
  // the top one.
  empty_slot(s, s.depth - 1);
  for (int32_t i = s.depth - 1; i + 1 < meshed_undo_slots; ++i)
    s.slots[size_t(i)] = std::move(s.slots[size_t(i + 1)]);
  s.depth -= 1;
  meshed_undo_drop_redo(m);
}

void meshed_begin_trial(meshed_model& m) { meshed_push_checkpoint(m); }

void meshed_end_trial(meshed_model& m, bool success) { meshed_pop_checkpoint(m, success); }

void meshed_undo_drop_redo(meshed_model& m) {
  meshed_undo_stack& s = m.undo;
  meshed_undo_check(s);
  for (int32_t i = meshed_undo_slots - 1; i > s.depth; --i) empty_slot(s, i);
  meshed_undo_check(s);
}

// Leaves depth unchanged, so the caller must reset it before the stack is checked again.
void meshed_undo_release_all(meshed_model& m) {
  meshed_undo_stack& s = m.undo;
  for (int32_t i = 0; i < s.depth; ++i) empty_slot(s, i);
}

void meshed_undo_clear(meshed_model& m) {
  // Has to come before the release, since it checks the stack and would find the top snapshot
  // missing.
  meshed_undo_drop_redo(m);
  meshed_undo_release_all(m);
  for (auto& slot : m.undo.slots) slot.reset();
  m.undo.depth = 0;
}

int32_t meshed_undo_sharing_snapshot(const meshed_model& m) {
  if (m.undo.depth == 0) return -1;
  if (meshed_can_redo(m)) program_error("sharing snapshot asked while a redo snapshot exists");
  return m.undo.depth - 1;
}

}  // namespace tavrin
