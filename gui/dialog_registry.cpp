/*
 * Tracks, per dialog id, whether an open is on its way, a window exists or earlier opens were
 * cancelled. An open first passes begin_open; the new window is then reported to window_created,
 * which accepts or refuses it, and take_window or window_gone ends an accepted one. An open
 * already on its way cannot be recalled, so its cancellation is kept as a count until its window
 * arrives.
 */
#include "gui/dialog_registry.h"

#include <string>

#include "foundation/program_error.h"

namespace tavrin {

void dialog_registry::begin_open(int32_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    entries_.emplace(id, dialog_registry_entry{});
    return;
  }
  dialog_registry_entry& entry = found->second;
  if (entry.opening || entry.window != registry_no_window)
    program_error(("open_dialog: dialog " + std::to_string(id) + " is already open").c_str());
  // cancel_count is kept: open, close, open before a window comes gives count 1 with opening set;
  // the first window lowers it to 0 and is refused, the second is accepted.
  entry.opening = 1;
}

window_handle dialog_registry::take_window(int32_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return 0;
  dialog_registry_entry& entry = found->second;
  if (entry.opening) {
    ++entry.cancel_count;
    entry.opening = 0;
    return 0;
  }
  if (entry.window == registry_no_window) return 0;
  window_handle window = entry.window;
  entries_.erase(found);
  return window;
}

bool dialog_registry::window_created(int32_t id, window_handle window) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end())
    program_error(("dialog window created for dialog " + std::to_string(id) + " without an open").c_str());
  dialog_registry_entry& entry = found->second;
  if (entry.cancel_count > 0) {
    --entry.cancel_count;
    // While a newer open is pending the entry must stay, or that open's own window would find none
    // and end in the program error above.
    if (entry.cancel_count == 0 && !entry.opening) entries_.erase(found);
    return false;
  }
  entry.opening = 0;
  entry.window = window;
  return true;
}

void dialog_registry::window_gone(int32_t id, window_handle window) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  // After take_window the id may already belong to a newer dialog, whose entry the old window's
  // last message must leave alone.
  if (found != entries_.end() && found->second.window == window) entries_.erase(found);
}

window_handle dialog_registry::window_of(int32_t id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.window == registry_no_window) return 0;
  return found->second.window;
}

std::optional<dialog_registry_entry> dialog_registry::entry(int32_t id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

dialog_registry& the_dialog_registry() {
  static dialog_registry registry;
  return registry;
}

void dialog_registry_begin_open(int32_t id) { the_dialog_registry().begin_open(id); }
window_handle dialog_registry_take_window(int32_t id) { return the_dialog_registry().take_window(id); }
bool dialog_registry_window_created(int32_t id, window_handle window) {
  return the_dialog_registry().window_created(id, window);
}

}  // namespace tavrin
