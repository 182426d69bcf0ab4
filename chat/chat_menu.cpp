/*
 * Builds the menu afresh at each opening and carries out the chosen command. Every command item
 * made here leads to chat_menu_command, which tells the items apart by number. The size items and
 * that function share one numbering, so both must change together.
 */
#include "chat/chat_menu.h"

#include "chat/chat_binding.h"
#include "chat/chat_preferences.h"
#include "chat/chat_queue.h"
#include "chat/conversation_window.h"
#include "gui/dialogs.h"
#include "ui/text_triple.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int64_t icons_command = 500, clear_command = 600, first_size_command = 1001, style_command = 2000;

menu_item command_item(const text_triple& text, int64_t command, bool checked = false) {
  menu_item item;
  // The item owns a copy of the text, so the caller's strings may end after the call.
  item.text = std::u16string(user_text(text));
  item.checked = checked ? 1 : 0;
  item.command = command;
  item.callback = chat_menu_command;
  return item;
}

}  // namespace

menu_items chat_size_items() {
  menu_items sizes;
  // Sizes 4 to 11 are shown as 1 to 8.
  int32_t shown = conversation_chat_size() - 3;
  for (int32_t m = 1; m <= 8; ++m) {
    char16_t digit = char16_t(u'0' + m);
    std::u16string text(1, digit);
    // Shown size 3 gets command 1003, which chat_menu_command turns back into 1003 - 1001 + 4 = 7
    // - 1 = 6, the stored size. The digit is the same in all three languages.
    sizes.push_back(command_item({text, text, text}, first_size_command - 1 + m, m == shown));
  }
  return sizes;
}

menu_items chat_menu_items() {
  menu_items items;
  items.push_back(command_item({u"Emotic\u00f4nes", u"Icons", u"Emoticons"}, icons_command));
  items.push_back(command_item({u"Style", u"Style", u"Styl"}, style_command));
  menu_item size;
  size.text = std::u16string(
      user_text({u"Taille       >", u"Size         >", u"Gr\u00f6\u00dfe        >"}));
  // Built with the menu, so the tick shows the size at the time of opening.
  size.submenu = std::make_shared<menu_items>(chat_size_items());
  items.push_back(std::move(size));
  items.push_back(command_item({u"Effacer Texte", u"Clear Text", u"Text L\u00f6schen"}, clear_command));
  return items;
}

void open_chat_menu(int32_t x, int32_t y) { open_popup_menu(x, y, chat_menu_items(), 0); }

void toggle_chat_window(int32_t dialog_id) {
  std::atomic<uint8_t>& flag = window_open_flag(dialog_id);
  // Reads and clears the flag in one step; a non-zero old value means the window was open and is
  // now to close.
  if (flag.exchange(0) != 0) {
    close_dialog(dialog_id);
    return;
  }
  // Set before the dialog opens, so the next toggle takes the closing branch.
  flag = 1;
  open_dialog(dialog_id, chat_window_handler_for(dialog_id));
}

void chat_menu_command(int64_t command, int32_t) {
  if (command == icons_command) return toggle_chat_window(icons_window_id);
  if (command == style_command) return toggle_chat_window(style_window_id);
  if (command == clear_command) return clear_conversation_text();
  // Eight consecutive commands are accepted; any other number left at this point is ignored.
  if (command >= first_size_command && command < first_size_command + 8) {
    set_conversation_chat_size(int32_t(command - first_size_command) + smallest_chat_size);
    // Sent after the new size is set, so the window lays itself out with it.
    notify_dialog(conversation_window_id, 200);
  }
}

}  // namespace tavrin
