/*
 * Builds the context menu from a fixed table, opens it and passes a chosen command on to the
 * dialog. The commands 24, 3, 22, 1, 26 and 25 equal the control codes that apply_key in
 * editbox_keys.cpp handles for the same actions, so the two tables must be changed together.
 */
#include "gui/editbox_menu.h"

#include "foundation/language.h"
#include "foundation/program_error.h"
#include "gui/dialogs.h"

namespace tavrin {

namespace {

// One menu line; the text array is indexed directly by the language number, so its order must stay
// as it is.
struct menu_row {
  const char16_t* text[3];  // French, English, German
  int64_t command;
};

// The spacing aligns the shortcuts in the menu's font.
const menu_row editbox_menu_rows[] = {
    {{u"Couper                 Ctrl-X", u"Cut                Ctrl-X", u"Ausschneiden        Ctrl-X"}, 24},
    {{u"Copier                  Ctrl-C", u"Copy             Ctrl-C", u"Kopieren                Ctrl-C"}, 3},
    {{u"Coller                   Ctrl-V", u"Paste            Ctrl-V", u"Kleben                   Ctrl-V"}, 22},
    {{u"Supprimer            Suppr", u"Delete           Del", u"L\u00f6schen                 Del"}, 0x8002E},
    {{u"S\u00e9lectionner tout   Ctrl-A", u"Select All      Ctrl-A", u"Alles ausw\u00e4hlen      Ctrl-A"}, 1},
    {{u"--------------------", u"--------------------", u"--------------------"}, 0},
    {{u"Undo                Ctrl-Z", u"Undo            Ctrl-Z", u"Undo                 Ctrl-Z"}, 26},
    {{u"Redo                Ctrl-Y", u"Redo            Ctrl-Y", u"Redo                 Ctrl-Y"}, 25},
};

}  // namespace

menu_items editbox_menu_items(uint8_t language, menu_callback callback) {
  // Checked before the loop because each row holds exactly three texts.
  if (language > 2) program_error("language index outside 0..2");
  menu_items items;
  for (const menu_row& row : editbox_menu_rows) {
    menu_item item;
    item.text = row.text[language];
    // Command 0 marks the separator, which is shown but cannot be chosen.
    item.enabled = row.command != 0 ? 1 : 0;
    item.command = row.command;
    item.callback = callback;
    items.push_back(std::move(item));
  }
  return items;
}

void open_editbox_menu(int32_t x, int32_t y, menu_callback callback, int32_t dialog_id) {
  open_popup_menu(x, y, editbox_menu_items(language_index, callback), dialog_id);
}

// The command is sent negated, so Cut arrives as -24.
void editbox_menu_notify(int64_t command, int32_t dialog_id) { notify_dialog(dialog_id, -int32_t(command)); }

}  // namespace tavrin
