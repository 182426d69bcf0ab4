// The full edition's chat flush bound to the chat queue: a line said by an
// object that left the view is dropped, every other line reaches the
// conversation window's queue in order.
#include "app/chat_flush_bindings.h"

#include <gtest/gtest.h>

#include <vector>

#include "chat/chat_queue.h"
#include "scene/object_map.h"

namespace tavrin {
namespace {

chat_event_record line(int32_t line_kind, int32_t object_id, char16_t mark) {
  chat_event_record r;
  r.kind = 0;
  r.line_kind = line_kind;
  r.object_id = object_id;
  r.text = std::u16string(1, mark);
  return r;
}

TEST(ChatFlushBindings, ALineOfAnObjectThatLeftIsDroppedAndTheOthersKept) {
  clear_chat_intake();
  drain_chat_queue();
  clear_object_map();
  set_object_location(2, 3 + 256 * 4, 500);  // object 500 is in view, 501 left

  frame_end_hooks hooks;
  bind_chat_flush(hooks);
  set_frame_end_hooks(hooks);
  push_chat_event(line(1, 501, u'a'));  // object gone: dropped
  push_chat_event(line(1, 500, u'b'));  // object in view
  push_chat_event(line(0, 0, u'c'));    // an avatar
  push_chat_event(line(1, -1, u'd'));   // an object heard everywhere
  push_chat_event(line(2, 0, u'e'));    // an attachment
  render_flush_pending();

  std::u16string delivered;
  chat_event_record r;
  while (take_window_chat_event(r) == 0) delivered += r.text;
  EXPECT_EQ(delivered, u"bcde");
  set_frame_end_hooks({});
  clear_object_map();
}

TEST(ChatFlushBindings, TheIntakeFieldsMapOntoThePendingLine) {
  chat_event_record r = line(1, 77, u'x');
  r.window = 0;
  const pending_chat_line l = pending_line_of(r);
  EXPECT_EQ(l.kind, 0u);
  EXPECT_EQ(l.said_by_object, 1u);
  EXPECT_EQ(l.object_id, 77);
  EXPECT_EQ(pending_line_of(line(2, 0, u'y')).said_by_object, 0u) << "an attachment speaks for its wearer";
}

}  // namespace
}  // namespace tavrin
