// chat/chat_binding.h: binds the chat's people list, block list, emoticon
// sheet and conversation window to the client core's chat hooks, and the
// chat windows into the client's window hooks in front of ui/'s catalogue.
// The program's assembly calls it once, after setting the window hooks and
// before the channel threads start.
#pragma once
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

void bind_chat_to_client_core();

// The handler of a chat window, or ui/'s handler_for_window for the others.
dialog_handler chat_window_handler_for(int32_t dialog_id);

}  // namespace tavrin
