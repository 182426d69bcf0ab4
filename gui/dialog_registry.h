// gui/dialog_registry.h: the map from dialog id to the state of its window,
// which lets any thread open, close and notify dialogs while only the window
// thread makes and destroys them. One mutex guards the map; every step takes
// it for its whole duration and none holds it while a window message is sent.
//
// Entry of one id:
//
//   absent --begin_open--> opening --window_created (no cancel)--> open
//     ^                      |                                       |
//     |                  take_window                           take_window /
//     |                      v                                  window_gone
//   (count 0, no open) <-- cancelled (cancel_count > 0) <--+     |
//     ^                      | begin_open: opening again,  |     v
//     |                      | the count stays             |   absent
//     +---- window_created consumes one cancellation ------+
//
// A window destroyed other than through close_dialog (with the main window,
// say) leaves through window_gone when its last message runs, so a later
// open of the id works.
#pragma once
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "winsys/messages.h"

namespace tavrin {

struct dialog_registry_entry {
  int32_t cancel_count = 0;  // pending opens to refuse when their window comes
  uint8_t opening = 1;       // an open request is on its way to the window thread
  window_handle window = std::numeric_limits<int64_t>::max();  // none while no window exists
};

constexpr window_handle registry_no_window = std::numeric_limits<int64_t>::max();

class dialog_registry {
 public:
  // Opening an id that is opening or open is a program error.
  void begin_open(int32_t id);
  // The open window (removed from the map), or 0; an open in flight is
  // cancelled instead.
  window_handle take_window(int32_t id);
  // At the window's creation: false when the creation is refused. An id
  // without an entry is a program error.
  bool window_created(int32_t id, window_handle window);
  // The window's last message: its entry goes when it still names it.
  void window_gone(int32_t id, window_handle window);
  // The open window, or 0 while absent, opening or cancelled.
  window_handle window_of(int32_t id) const;
  std::optional<dialog_registry_entry> entry(int32_t id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int32_t, dialog_registry_entry> entries_;  // guarded by mutex_
};

// The process's registry.
dialog_registry& the_dialog_registry();

void dialog_registry_begin_open(int32_t id);
window_handle dialog_registry_take_window(int32_t id);
bool dialog_registry_window_created(int32_t id, window_handle window);

}  // namespace tavrin
