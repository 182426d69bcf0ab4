// meshio/object_item_list.h: the object editor's list of the items of the
// object being edited (its scripts, textures, sounds and other data).
//
// The channel-6 thread turns the server's item events into object item
// events, pushes them on the queue and wakes the editor window; on the
// window thread drain_object_item_events applies every queued event in
// arrival order to the window's copy of the items and to its list control,
// through the view's hooks. The queue's lock is held only while an event
// is pushed or taken.
//
// List state: 1 once the full list is requested (pending_request names the
// request), 2 once it is loaded; additions, updates and deletions count
// only in state 2. Events for another object are ignored.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The item as the server sends it (80 bytes); the bytes not named are not
// read here.
namespace object_item_record {
constexpr size_t size = 80;
constexpr size_t item_number = 0;  // u32
constexpr size_t kind = 4;
constexpr size_t state = 5;
constexpr size_t name = 6;  // 8-bit text, zero-padded
constexpr size_t name_size = 32;
constexpr size_t number_shown = 38;  // u16, at the head of the line
}  // namespace object_item_record

using object_item = std::array<uint8_t, object_item_record::size>;

constexpr uint8_t object_item_kind_script = 4;
constexpr uint8_t object_item_kinds = 13;

enum class object_item_event_kind : uint32_t { full_list = 0, added = 1, updated = 2, deleted = 3 };

struct object_item_event {
  object_item_event_kind kind = object_item_event_kind::full_list;
  uint32_t object_id = 0;
  uint32_t request = 0;            // full_list: the request it answers
  uint32_t item_number = 0;        // deleted
  std::vector<object_item> items;  // full_list: every item; added, updated: one
};

class object_item_event_queue {
 public:
  void push(object_item_event event);

 private:
  friend int take_object_item_event(object_item_event_queue& queue, object_item_event& out);
  friend size_t object_item_event_count(object_item_event_queue& queue);
  std::mutex lock_;
  std::deque<object_item_event> events_;  // guarded by lock_
};

// The oldest event: 0, or -1 when the queue is empty.
int take_object_item_event(object_item_event_queue& queue, object_item_event& out);
size_t object_item_event_count(object_item_event_queue& queue);

// The editor window's part of the list (window thread only).
struct object_item_list_state {
  int32_t list_state = 0;  // 1 requested, 2 loaded
  uint32_t object_id = 0;
  uint32_t pending_request = 0;
  std::vector<object_item> items;  // in list order
  int64_t script_item = -1;        // the item number selected for script editing
};

// The window's controls and the windows it notifies. Lines of the list
// control are numbered as the control numbers them: the item at position
// p of the array is line p + 1.
struct object_item_list_view {
  std::function<void(std::string_view line)> add_line;
  std::function<void(int32_t line, std::string_view text)> set_line_text;
  std::function<void(int32_t line)> select_line;
  std::function<void()> item_added;                    // command 203 to the main window
  std::function<void(uint32_t value)> notify_scripts;  // a notification to the script window
};

// Applies every queued event; true when the list changed.
bool drain_object_item_events(object_item_event_queue& queue, object_item_list_state& state,
                              const object_item_list_view& view);
void add_object_item_line(object_item_list_state& state, const object_item_list_view& view,
                          const object_item& item);
// "%4u %s%c %s": the shown number, the kind's code ("???" past the known
// kinds), the marker and the name; at most 46 characters.
std::string format_object_item_line(const object_item& item);
// '*' for a script that is not stopped (state 0 or 1), '!' for a stopped
// one (state 3), a blank otherwise.
char object_item_marker(uint8_t kind, uint8_t state);
// Posts 200 + state to the script window.
void notify_script_state(const object_item_list_view& view, uint8_t state);

}  // namespace tavrin
