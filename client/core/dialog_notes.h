// client/core/dialog_notes.h: how the channel threads and the client core's
// steps reach the windows: a value posted to a dialog (notify_dialog) or a
// dialog closed. Tests put a probe in their place to see every call.
//
// Threads: any thread; the probe is set before the threads that call it run.
#pragma once
#include <cstdint>
#include <functional>

namespace tavrin {

void note_dialog(int32_t id, int32_t value);
void close_client_dialog(int32_t id);

// Tests: receives (id, value) of every note and (id, close_note) of every
// close instead of the windows; an empty function restores the windows.
constexpr int32_t close_note = -0x7FFFFFFF;
void set_dialog_note_probe(std::function<void(int32_t id, int32_t value)> probe);

}  // namespace tavrin
