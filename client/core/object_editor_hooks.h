// client/core/object_editor_hooks.h: the object editor window (dialog 7) as
// the channel-6 handlers reach it. The window lives in a higher floor
// (ui/); the program's assembly sets the hooks once before the channel
// threads start. While a hook is empty the handlers fall back on their own
// behaviour: the named stand-in open_object_editor_window, and the item
// message list of editing_events.h (take_item_messages).
//
//   open_window       EDIT_OBJECT answered the object request the client
//                     waited for: the window shows the edited object
//   queue_item_event  an item message (editing_events.h's layout) for the
//                     window's item event queue; the handler posts 3000
//                     to the window afterwards
//
// Threads: set before the channel threads start; called on the channel-6
// thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

struct object_editor_hooks {
  void (*open_window)() = nullptr;
  void (*queue_item_event)(std::vector<uint8_t> message) = nullptr;
};

void set_object_editor_hooks(const object_editor_hooks& hooks);
const object_editor_hooks& object_editor_calls();

}  // namespace tavrin
