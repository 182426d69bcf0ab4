// web/message_editor_scripts.h: the scripts of the message editor page:
// the editing commands on the editable area "oDiv", the colour palette
// window, the font selects, the picture upload window (form "loadpic") and
// the link prompt. Texts in the visitor's language. Connection threads.
#pragma once
#include <cstdint>

#include "web/page_buffer.h"

namespace tavrin {

void write_editor_scripts(page_buffer& page, uint32_t handler);

}  // namespace tavrin
