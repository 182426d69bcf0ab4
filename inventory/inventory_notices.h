// inventory/inventory_notices.h: changes of the tree queued for the
// inventory window.
//
// The tree operations push a notice for each line that the open window
// must remove (kind 1) or insert (kind 2) and then notify the window with
// the value 100; the window uses kinds 0 and 3 for its own search and
// refresh requests. The window installs its listener when it opens and
// removes it when it closes. While no listener is installed nothing is
// queued (the window rebuilds its lines from the tree when it opens), so
// the queue cannot grow without bound.
//
// Threads: any; the queue and the listener are guarded by one lock. The
// listener is called outside that lock.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

enum : uint32_t {
  notice_search = 0,
  notice_remove_line = 1,
  notice_insert_line = 2,
  notice_refresh = 3,
};

struct inventory_notice {
  uint32_t kind = 0;
  int64_t key = -1;
  int64_t before = -1;  // kind 2: the line inserted before (-1: none)
};

// The value the listener receives when notices wait.
constexpr uint32_t inventory_notice_value = 100;

using inventory_notice_listener = void (*)(uint32_t value);

// nullptr removes the listener and drops the queued notices.
void set_inventory_notice_listener(inventory_notice_listener listener);
bool inventory_window_listens();

// Queues the notice when a listener is installed.
void push_inventory_notice(const inventory_notice& notice);
// Calls the listener with the value 100 when one is installed.
void notify_inventory_window();
// Takes every queued notice, oldest first.
std::vector<inventory_notice> take_inventory_notices();

}  // namespace tavrin
