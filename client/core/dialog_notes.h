// client/core/dialog_notes.h: how the channel threads and the client core's
// steps reach the windows: a value posted to a dialog (notify_dialog) or a
// dialog closed. Tests put a probe in their place to see every call.
//
// Threads: any thread; the probe is set before the threads that call it run.
#pragma once
#include <cstdint>
#include <functional>

#include "gui/dialog_record.h"

namespace tavrin {

void note_dialog(int32_t id, int32_t value);
void close_client_dialog(int32_t id);
// Opens a dialog with the handler (window_handler_for's when none is given).
void open_client_dialog(int32_t id, dialog_handler handler = nullptr);

// Tests: receives (id, value) of every note, (id, close_note) of every close
// and (id, open_note) of every opening instead of the windows; an empty
// function restores the windows.
constexpr int32_t close_note = -0x7FFFFFFF;
constexpr int32_t open_note = -0x7FFFFFFE;
void set_dialog_note_probe(std::function<void(int32_t id, int32_t value)> probe);

}  // namespace tavrin
