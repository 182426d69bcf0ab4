// inventory/usb_restore.h: bringing a backup from a USB key back as the
// next inventory.
//
// restore_thread copies the chosen backup into "inv.tmp" (mode 0600) in the
// inventory's folder in blocks of 1 MiB, taking its digest while copying
// (the SHA-256 of each block, on two more threads, four blocks in flight;
// the device starts on what is written as the copy goes on), flushes and
// closes it, reads it back and compares the digest (three threads, a
// share of the blocks each) while it checks it as a
// database (check_inventory_copy, beside the read-back), and only then deletes an old
// "INVENTORY.DB.NEW", renames "inv.tmp" to it and flushes the folder. The
// open INVENTORY.DB is never touched: the start-up takes the new file in.
// Every failure deletes "inv.tmp" and calls restore_failed; a copy that
// does not match its source or is not a sound inventory also sets
// restore_copy_damaged.
//
// Step hook (tests): "block" after each block written, "flush", "rename",
// "folder flush" after each of those; a test may end the process there.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tavrin {

constexpr char restore_work_name[] = "inv.tmp";
constexpr char restored_inventory_name[] = "INVENTORY.DB.NEW";
constexpr size_t restore_block_size = 1048576;

// True after a failed restore whose copy was damaged.
extern std::atomic<bool> restore_copy_damaged;

// Set by the window before it starts the thread: the chosen backup file.
void set_restore_source(const std::string& path);

void restore_thread();
// restore_result = code (or -1 when it is not negative); state 7.
void restore_failed(int32_t code);

void set_restore_step_hook(void (*hook)(const char* step));

#ifdef TAVRIN_TEST_HOOKS
// The copy's digest and the read-back then run in the restore's own thread,
// as when no thread can be made.
void refuse_restore_helper_threads(bool refused);
#endif

}  // namespace tavrin
