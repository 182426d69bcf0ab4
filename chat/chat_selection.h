// chat/chat_selection.h: selecting chat text with the mouse and the text
// that the copy step puts on the clipboard.
//
//   select_chat_run       the run under the pointer (whole runs, emoticons
//                         and pictures): a press anchors on it, a drag
//                         selects from the anchor to it (forward: the
//                         anchor's start to the run's end; backward: the
//                         run's start to the anchor's end)
//   chat_position_selected  whether a position of a line lies inside
//   selected_chat_text    the selected part of each selected line, an
//                         emoticon as the first code of its cell, a link as
//                         its characters, other markers left out, each line
//                         ended by CR LF
//
// Threads: the window thread.
#pragma once
#include <cstdint>
#include <string>

#include "chat/chat_store.h"

namespace tavrin {

enum class chat_select_step { press, drag };

void select_chat_run(chat_selection& selection, chat_select_step step, int32_t line, int32_t start,
                     int32_t length);
bool chat_position_selected(const chat_selection& selection, int32_t line, int32_t position);
// The next selection boundary of the line after `position` (or SIZE_MAX).
size_t next_selection_boundary(const chat_selection& selection, int32_t line, size_t position);
std::u16string selected_chat_text(const chat_store& store);

}  // namespace tavrin
