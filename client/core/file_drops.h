// client/core/file_drops.h: picture files dropped from the desktop onto the
// main window while the client is in the world.
//
// The state machine starts the drop thread at world entry and stops it at
// the disconnection clean-up; the main window hands each drop of the host
// (the first file of a drop, the pointer read at the drop) to that thread
// with queue_file_drop. drop_file runs on the drop thread: onto the
// conversation window's area the picture goes into the chat
// (send_chat_picture), anywhere else onto the world under the pointer
// (drop_picture_on_world). A file that is no picture ends the drop without a
// message; a name longer than 260 UTF-16 units is refused.
//
// Threads: queue_file_drop from any thread; start and stop from the window
// thread; drop_file on the drop thread (or a test's thread).
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr size_t drop_name_limit = 260;  // UTF-16 units

// The thread's id (from 1), or -1 as u64 when the thread cannot be made.
uint64_t start_drop_thread();
// Ends the thread after the drop it handles; an unknown id does nothing.
void stop_drop_thread(uint64_t id);
// Hands a drop to the running drop thread; false when none runs (not in
// the world) or the name is refused.
bool queue_file_drop(int32_t x, int32_t y, const std::string& name);
// Waits until the drop thread has handled every queued drop (tests).
void wait_for_file_drops();

// One drop: x, y in client pixels.
void drop_file(int32_t x, int32_t y, const std::string& name);

// The test of the conversation window's area (client pixels, unscaled); the
// conversation window binds its own, tests bind theirs; null: the default.
using conversation_area_check = bool (*)(int32_t x, int32_t y);
void set_conversation_area_check(conversation_area_check check);

// UTF-16 units of a UTF-8 name.
size_t utf16_length(const std::string& name);

}  // namespace tavrin
