// inventory/usb_transfer_state.h: what the backup and restore windows share
// with their copy threads. The window starts a thread per copy after
// setting its job; the thread writes the progress, then the result, then
// the window's state (5 for the backup, 7 for the restore); the window
// reads them on its one-second timer. Every field is atomic or written
// before the thread starts.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

// Percent 0..99 of the running copy.
extern std::atomic<int32_t> transfer_progress;
extern std::atomic<int32_t> backup_result, restore_result;
// Backup window states 0..9, restore window states 0..8.
extern std::atomic<int32_t> backup_state, restore_state;
extern std::atomic<uint8_t> backup_dialog_open, restore_dialog_open;

constexpr int32_t backup_state_result = 5;
constexpr int32_t restore_state_result = 7;

// Starts a copy thread that runs on its own; false when it cannot be made.
// Tests replace the starter (an empty function restores the real one).
using thread_starter = std::function<bool(std::function<void()> body)>;
void set_thread_starter(thread_starter starter);
bool start_copy_thread(std::function<void()> body);

}  // namespace tavrin
