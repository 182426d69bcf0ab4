/*
 * Keeps the undo steps as a list of snapshots in which undo_position counts the steps up to the
 * one showing, so that one is snapshots[undo_position - 1]. A push cuts the list at the position
 * and appends; undo and redo move the position by one and copy that step back.
 */
#include "gui/editbox_undo.h"

#include <unordered_set>

namespace tavrin {

namespace {

// Both steps have their current line stored, so the stored lines and the
// line count are the whole text; where the cursor stands does not count.
bool same_step(const editbox_snapshot& a, const editbox_snapshot& b) {
  const text_model &x = a.text, &y = b.text;
  return x.line_count == y.line_count && a.first_line == b.first_line && a.first_column == b.first_column &&
         x.lines.same_lines(y.lines);
}

void restore(editbox_record& box, const editbox_snapshot& step) {
  // The present editable flag outlives the step, which may hold an older one.
  const uint8_t editable = box.text.editable;
  box.text = step.text;
  box.text.editable = editable;
  box.first_line = step.first_line;
  box.first_column = step.first_column;
  clear_text_selection(box.text);
  box.selecting = 0;
  box.text.redraw_all = 1;
}

}  // namespace

void push_editbox_undo(editbox_record& box) {
  // The current line must be stored first, because same_step compares stored lines only.
  store_line(box.text);
  if (int32_t(box.snapshots.size()) >= editbox_undo_limit) {
    box.snapshots.erase(box.snapshots.begin());
    // The remaining steps moved down by one: position 64 of 64 becomes 63 of 63, and the push
    // below makes it 64 again.
    if (box.undo_position > 0) --box.undo_position;
  }
  box.snapshots.resize(size_t(box.undo_position));
  box.snapshots.push_back({box.text, box.first_line, box.first_column});
  ++box.undo_position;
  const size_t n = box.snapshots.size();
  if (n >= 2 && same_step(box.snapshots[n - 1], box.snapshots[n - 2])) {
    box.snapshots.pop_back();
    --box.undo_position;
  }
}

void undo_editbox(editbox_record& box) {
  // Position 1 shows the oldest step, with nothing before it.
  if (!box.text.editable || box.undo_position <= 1) return;
  --box.undo_position;
  restore(box, box.snapshots[size_t(box.undo_position - 1)]);
}

void redo_editbox(editbox_record& box) {
  if (!box.text.editable || box.undo_position >= int32_t(box.snapshots.size())) return;
  ++box.undo_position;
  restore(box, box.snapshots[size_t(box.undo_position - 1)]);
}

size_t editbox_history_bytes(const editbox_record& box) {
  std::unordered_set<const void*> seen;
  size_t bytes = box.snapshots.capacity() * sizeof(editbox_snapshot);
  for (const editbox_snapshot& step : box.snapshots) {
    bytes += (step.text.line_buffer.capacity() + step.text.scratch_buffer.capacity()) * sizeof(char16_t);
    step.text.lines.count_bytes(seen, bytes);
  }
  return bytes;
}

}  // namespace tavrin
