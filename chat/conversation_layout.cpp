/*
 * Derives the conversation window's measures from the chat size by integer arithmetic, with floors
 * on the sides.
 */
#include "chat/conversation_layout.h"

#include <algorithm>

namespace tavrin {

conversation_layout layout_for_chat_size(int32_t s, int32_t width, int32_t height) {
  conversation_layout layout;
  layout.title_height = 20 * s / 4;
  layout.scroll_width = 18 * s / 4;
  layout.arrow_box = 18 * s / 4;
  layout.font_height = 16 * s / 4;
  layout.line_step = 21 * s / 4;
  layout.edit_height = layout.line_step;
  layout.width = std::max(85, width);
  // At size 6 the title is 30 and the step 126 / 4 = 31, so the least height is 92, leaving one
  // line step of text.
  layout.height = std::max(layout.title_height + 2 * layout.line_step, height);
  layout.text_width = layout.width - layout.scroll_width;
  layout.text_height = layout.height - layout.title_height - layout.edit_height;
  return layout;
}

int32_t stored_conversation_side(int32_t stored) { return std::max(smallest_stored_conversation_side, stored); }

}  // namespace tavrin
