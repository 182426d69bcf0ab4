// chat/chat_binding.h: binds the chat's people list and block list to the
// client core's chat hooks (the program's assembly calls it once, before
// the channel threads start).
#pragma once

namespace tavrin {

void bind_chat_to_client_core();

}  // namespace tavrin
