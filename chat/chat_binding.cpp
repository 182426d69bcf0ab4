/*
 * Connects the chat to the client core by filling two tables of function pointers: one for chat
 * events, queries and resets, one for finding a window's handler. Small adapters stand in where
 * the hook's form differs from the chat's own function.
 */
#include "chat/chat_binding.h"

#include <algorithm>

#include "chat/block_list.h"
#include "chat/chat_menu.h"
#include "chat/conversation_window.h"
#include "chat/icons_window.h"
#include "chat/style_window.h"
#include "chat/toolbar_window.h"
#include "chat/people_list.h"
#include "chat/people_window.h"
#include "chat/picture_cache.h"
#include "chat/chat_world_update.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "client/core/chat_hooks.h"
#include "client/core/window_hooks.h"
#include "scene/timed_entries.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

// The block list compares whole avatar_key values, so the raw bytes are copied into one first; the
// pointer must have 16 readable bytes.
bool key_is_blocked(const uint8_t key[16]) {
  avatar_key copy;
  std::copy_n(key, copy.size(), copy.begin());
  return is_avatar_blocked(copy);
}

void load_emoticons() {
  load_emoticon_sheet();
  build_emoticon_order();
}

}  // namespace

// The chat's own ids are tested first, so they win over an entry of the same id in the catalogue.
dialog_handler chat_window_handler_for(int32_t dialog_id) {
  if (dialog_id == 1000) return conversation_window_handler;
  if (dialog_id == people_window_id) return people_window_handler;
  if (dialog_id == icons_window_id) return icons_window_handler;
  if (dialog_id == style_window_id) return style_window_handler;
  if (dialog_id == toolbar_window_id) return toolbar_handler;
  return handler_for_window(dialog_id);
}

void bind_chat_to_client_core() {
  client_chat_hooks hooks;
  hooks.people_event = push_people_event;
  hooks.avatar_blocked = key_is_blocked;
  hooks.load_emoticons = load_emoticons;
  hooks.in_conversation = point_in_conversation_area;
  hooks.world_update = run_chat_world_update;
  hooks.area_info_again = request_area_short_info_again;
  hooks.reset_people = clear_people_list;
  hooks.reset_timed = reset_timed_entry_table;
  hooks.picture_arrived = picture_container_arrived;
  set_client_chat_hooks(hooks);
  // Starts from the hooks already set and replaces one member, so the others survive; an empty
  // record here would lose them.
  client_window_hooks windows = client_windows();
  windows.handler_for = chat_window_handler_for;
  set_client_window_hooks(windows);
}

}  // namespace tavrin
