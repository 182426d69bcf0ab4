#include "chat/chat_binding.h"

#include <algorithm>

#include "chat/block_list.h"
#include "chat/people_list.h"
#include "chat/text/emoticon_sheet.h"
#include "chat/text/emoticon_table.h"
#include "client/core/chat_hooks.h"

namespace tavrin {

namespace {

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

void bind_chat_to_client_core() { set_client_chat_hooks({push_people_event, key_is_blocked, load_emoticons}); }

}  // namespace tavrin
