// gui/editbox_undo.h: the editbox's undo history: up to 64 snapshots of
// the text and the view. A snapshot shares the stored lines that did not
// change with its neighbours (line_store.h), so a step costs what changed,
// not the whole text. A step equal to the one before it is dropped again.
// Window thread only.
#pragma once
#include <cstddef>

#include "gui/editbox.h"

namespace tavrin {

// The current state as the next step: the redo tail is dropped and, with
// 64 steps kept, the oldest goes.
void push_editbox_undo(editbox_record& box);
// Ctrl+Z and Ctrl+Y, when editable; the selection is dropped after either.
void undo_editbox(editbox_record& box);
void redo_editbox(editbox_record& box);
// The bytes the history holds (lines shared by several steps counted once).
size_t editbox_history_bytes(const editbox_record& box);

}  // namespace tavrin
