/*
 * Sends notes, closes and openings to the probe while one is set, and otherwise to the dialog
 * functions.
 */
#include "client/core/dialog_notes.h"

#include "client/core/client_stand_ins.h"
#include "gui/dialogs.h"

namespace tavrin {

namespace {
std::function<void(int32_t, int32_t)> note_probe;
}

void note_dialog(int32_t id, int32_t value) {
  if (note_probe) return note_probe(id, value);
  notify_dialog(id, value);
}

void close_client_dialog(int32_t id) {
  if (note_probe) return note_probe(id, close_note);
  close_dialog(id);
}

void open_client_dialog(int32_t id, dialog_handler handler) {
  if (note_probe) return note_probe(id, open_note);
  // The handler is looked up only on this path; a probe sees the opening without it.
  open_dialog(id, handler ? handler : window_handler_for(id));
}

void set_dialog_note_probe(std::function<void(int32_t, int32_t)> probe) { note_probe = std::move(probe); }

}  // namespace tavrin
