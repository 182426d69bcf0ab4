/*
 * Fills the profile dialog from the stored profile block, holds the user's choices in one window
 * state and writes them back on Ok. Creation resets that state and builds the controls; list
 * choices and typing in the name update it as events arrive, while the about lines and the title
 * are read from their edits only at the save. The save reads the block afresh inside a
 * transaction, merges the choices into it, and changes the interface language and passes the
 * profile on only after the transaction has ended. A chosen photo waits in memory until then.
 */
#include "ui/my_profile_window.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/local_facts.h"
#include "client/core/main_window_placement.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/language.h"
#include "foundation/program_error.h"
#include "foundation/utf16_field.h"
#include "gfx2d/font_record.h"
#include "gui/combo_control.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/file_chooser.h"
#include "gui/gui_scale.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "images/resample.h"
#include "inventory/inventory_database.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "ui/client_look.h"
#include "ui/profile_photo.h"
#include "ui/purchase_stand_in.h"
#include "ui/profile_rows.h"
#include "ui/profile_rules.h"
#include "ui/text_triple.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t name_edit = 1000, name_rule = 110, photo_box = 9000, gender_combo = 1200, gender_text = 212;
constexpr int32_t experience_text = 302, time_zone = 402, language_combo = 1600, age_combo = 471;
constexpr int32_t first_about = 800, title_edit = 1400, days_text = 900, message_text = 1100;
constexpr int32_t ok_button = 10000, cancel_button = 10001, unblock_button = 10002;
constexpr size_t about_units = 60, title_units = 24;

constexpr text_triple title_text{u" Mon Profil", u" My Profile", u" Mein Profil"};
constexpr text_triple name_label{u"Nom", u"Name", u"Name"};
constexpr text_triple name_rule_text{u"Le nom est modifiable tous les 6 mois", u"The name is changeable each 6 months",
                                     u"Der Name ist alle 6 Monate \u00e4nderbar"};
constexpr text_triple gender_label{u"Genre", u"Gender", u"Geschl."};
constexpr text_triple experience_label{u"Experience", u"Experience", u"Erfahrung"};
constexpr text_triple time_zone_label{u"Fuseau hor.", u"Time Zone", u"Zeitzone"};
constexpr text_triple language_label{u"Langue", u"Language", u"Sprache"};
constexpr text_triple age_label{u"J'ai", u"I'm", u"Ich"};
constexpr text_triple under_21{u" moins de 21 ans", u"under 21 years old", u"bin unter 21 Jahr alt"};
constexpr text_triple over_21_text{u" plus de 21 ans", u"over 21 years old", u"bin \u00fcber 21 Jahr alt"};
constexpr text_triple my_title_label{u"Mon titre", u"My Title", u"Mein Titel"};
constexpr text_triple ok_text{u"Ok", u"Ok", u"Ok"};
constexpr text_triple cancel_text{u"Annuler", u"Cancel", u"Abbrechen"};
constexpr text_triple unblock_text{u"D\u00e9bloquer", u"Unblock", u"Entsperren"};
constexpr text_triple change_name_text{u"Veuillez changer le Nom svp", u"Please change Name", u"Bitte Name \u00e4ndern"};

// Window-thread state of the open window.
struct my_profile_state {
  bool first_start = false;
  bool name_editable = false;
  // The last text accepted while typing, which may be empty; a refused text is replaced by it.
  // When the name is locked, this is also the name handed to the save.
  std::u16string last_name;
  int32_t last_cursor = 0;
  // 0 or 1, the list line minus one. After the first start no control changes it, so the save
  // writes the loaded value back.
  uint8_t gender = 0;
  uint8_t language = 1;
  bool over_21 = false;
  std::optional<rgba_image> chosen_photo;  // set: the photo changed
};
my_profile_state window;

// Counts months across year ends, so the difference of two values is a number of months: month 5
// of 2024 gives 2024 * 12 + 5 = 24293. The value fits the block's 16-bit field, where 0 stands for
// a name never saved.
uint32_t current_month() {
  calendar_time now = local_time();
  return uint32_t(now.year) * 12 + now.month;
}

// Clears the whole field first, so a shorter text leaves nothing of the old one behind: 3 letters
// in a 24-unit field write 6 bytes and leave 42 zero bytes. A text of `units` characters or more
// fills the field with no zero at its end, and the rest is cut.
void put_utf16_at(uint8_t* at, size_t units, std::u16string_view text) {
  std::memset(at, 0, units * 2);
  for (size_t i = 0; i < units && i < text.size(); ++i) put_u16le(at + 2 * i, text[i]);
}

// The buffer has one unit more than the edit's limit, for the closing zero. Building the result
// from c_str() ends it at the first zero, so the padding is not part of the text.
std::u16string edit_text(int32_t id, size_t units) {
  std::u16string buffer(units + 1, u'\0');
  get_edit_text(buffer.data(), int32_t(buffer.size()), id);
  return std::u16string(buffer.c_str());
}

void add_choices(int32_t combo, std::initializer_list<text_triple> choices, int32_t chosen) {
  for (const text_triple& choice : choices)
    insert_item_w(get_item_count(combo) + 1, user_text(choice), combo, item_attributes{});
  char16_t shown[64] = {};
  get_item_text(chosen + 1, shown, 64, combo);
  set_edit_text(shown, combo);
}

constexpr int32_t photo_side = 96;

// The picture fitted into window 9000 on the dark background.
void show_photo(const std::optional<rgba_image>& photo) {
  // The background is drawn first to cover an earlier picture. It is all that remains when there
  // is no photo or the shrinking fails.
  set_draw_color(dark_background, photo_box);
  fill_rectangle(0, 0, photo_side, photo_side, photo_box);
  if (!photo) return;
  rgba_image shown;
  // The box is laid out in unscaled units, but the picture is resampled to the scaled side, and
  // its own resulting width and height go to set_image.
  uint32_t side = uint32_t(gui_scale(photo_side));
  if (shrink_image_to_fit(*photo, side, side, 0xFF3E3E3Eu, true, shown, false, true) < 0) return;
  set_image(0, 0, int32_t(shown.width), int32_t(shown.height), shown.pixels.data(), shown.pixels.size(), photo_box,
            true, false);
}

std::optional<rgba_image> read_stored_photo(const profile_block& block) {
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("my profile: no transaction");
  std::optional<rgba_image> photo = stored_profile_photo(block);
  if (db_end_transaction(db) != 0) program_error("my profile: transaction failed");
  return photo;
}

// Cancelling the chooser changes nothing. A picture that cannot be read puts up an error but keeps
// the photo chosen before, because `picture` replaces it only after a successful read.
void choose_photo() {
  char16_t path[chooser_path_capacity] = {};
  if (choose_file(user_text(title_text), u"Pictures=*.jpg;*.jpeg;*.gif;*.bmp;*.png\n", 0, path, u"",
                  file_dialog_owner(my_profile_window)) != 0)
    return;
  rgba_image picture;
  if (read_profile_photo(file_chooser_path_bytes(path), picture) != 0) {
    set_text("error: this picture cannot be read", message_text);
    return;
  }
  set_text("", message_text);
  window.chosen_photo = std::move(picture);
  show_photo(window.chosen_photo);
}

void create_my_profile() {
  profile_block block = read_profile_block();
  // The state outlives the dialog, so this drops what an earlier opening left, such as a chosen
  // photo. It has to come before the fields below are filled.
  window = {};
  window_open_flag(my_profile_window) = 1;
  // Month 0 marks the first start, since the first successful save writes a month with the name.
  // The flag unlocks the name, offers the gender list in place of a fixed text, and leaves out
  // experience, time zone and the days line.
  window.first_start = get_u16le(&block[profile::name_change_month]) == 0;
  window.name_editable = window.first_start ||
                         name_is_editable(get_u16le(&block[profile::name_change_month]), current_month());
  window.gender = block[profile::gender] != 0 ? 1 : 0;
  // The stored language counts only with its saved mark and within the known range. Without the
  // mark, a byte of 0 could not be told from a choice of the first language, so the current
  // interface language is taken.
  bool language_kept = block[profile::language_saved] != 0 && block[profile::language] <= language_german;
  window.language = language_kept ? block[profile::language] : language_index;
  window.over_21 = block[profile::over_21] != 0;
  window.last_name = profile_avatar_name(block);
  window.last_cursor = int32_t(window.last_name.size());

  int32_t width = 0, height = 0;
  get_main_client_size(width, height, true);
  apply_client_look();
  set_dialog_size(400, 410);
  set_dialog_position((width - 400) / 2 + 60, (height - 410) / 2 + 30);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_w(user_text(title_text));
  set_resize_border(0);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));

  label_row(10, 100, name_label);
  // Both branches create the control under the same id, once as an edit and once as plain text.
  // Code that treats it as an edit must therefore look at name_editable first, as the input event
  // and the save do.
  if (window.name_editable) {
    create_edit(124, 8, 160, 24, int32_t(profile::avatar_name_units), name_edit);
    set_edit_text(window.last_name, name_edit);
  } else {
    create_text(124, 10, 160, 20, name_edit);
    set_text_w(window.last_name, name_edit);
  }
  set_default_font(make_font_record("Microsoft Sans Serif", 14, 0, 0xA0A0A0));
  create_text(10, 34, 280, 14, name_rule);
  set_text_w(user_text(name_rule_text), name_rule);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));
  create_window(296, 10, photo_side, photo_side, photo_box);
  show_photo(read_stored_photo(block));

  label_row(52, 210, gender_label);
  if (window.first_start) {
    create_combo(124, 50, 160, 24, 20, 19, 24, 2, gender_combo);
    add_choices(gender_combo, {user_text_row(2), user_text_row(3)}, window.gender);
  } else {
    create_text(124, 52, 160, 20, gender_text);
    set_text_w(user_text(user_text_row(window.gender == 0 ? 2 : 3)), gender_text);
  }
  if (!window.first_start) {
    label_row(76, 300, experience_label);
    create_text(124, 76, 100, 20, experience_text);
    set_text(std::to_string(experience_level(get_u32le(&block[profile::experience]))), experience_text);
    label_row(98, 400, time_zone_label);
    create_text(124, 98, 100, 20, time_zone);
    set_text(time_zone_text(local_utc_offset_minutes()), time_zone);
  }
  label_row(122, 450, language_label);
  create_combo(124, 120, 160, 24, 20, 19, 24, 3, language_combo);
  add_choices(language_combo, {user_text_row(29), user_text_row(30), user_text_row(31)}, window.language);
  create_text(10, 148, 100, 20, 470);
  set_text_w(user_text(age_label), 470);
  create_combo(124, 146, 200, 24, 20, 19, 32, 2, age_combo);
  add_choices(age_combo, {under_21, over_21_text}, window.over_21 ? 1 : 0);
  create_text(10, 172, 200, 20, 7999);
  set_text_w(user_text(user_text_row(4)), 7999);
  set_default_font(make_font_record("Courier New", 16, 0, 0xA0A0A0));
  for (int32_t i = 0; i < 4; ++i) {
    // Row, id and block offset all follow from i; a line takes 60 units of 2 bytes, so 120 bytes.
    // For i = 2 that is y = 238, id 802 and offset 240 in the texts.
    create_edit(10, 194 + 22 * i, 380, 20, int32_t(about_units), first_about + i);
    set_edit_text(utf16_field_text(&block[profile::texts + 120 * size_t(i)], about_units), first_about + i);
  }
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));
  label_row(284, 500, my_title_label);
  set_default_font(make_font_record("Courier New", 16, 0, 0xA0A0A0));
  create_edit(124, 284, 200, 20, int32_t(title_units), title_edit);
  set_edit_text(utf16_field_text(&block[profile::title], title_units), title_edit);
  set_default_font(make_font_record("Microsoft Sans Serif", 14, 0, 0xA0A0A0));
  create_text(10, 308, 380, 16, days_text);
  if (!window.first_start)
    set_text_w(days_line(get_u32le(&block[profile::creation_value]), get_u32le(&block[profile::change_values])),
               days_text);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0x8080FF));
  create_text(10, 328, 380, 20, message_text);
  set_default_font(make_font_record("Microsoft Sans Serif", 18, 0, 0xA0A0A0));
  create_button_w(140, 360, 60, 24, user_text(ok_text), ok_button);
  create_button_w(226, 360, 80, 24, user_text(cancel_text), cancel_button);
  create_button_w(310, 360, 90, 24, user_text(unblock_text), unblock_button);
}

// Typing in the name: an invalid text goes back to the last valid one.
void on_name_typed() {
  set_text_w(u"", message_text);
  std::u16string typed = edit_text(name_edit, profile::avatar_name_units);
  // The empty text is let through so that the user can clear the field and type a new name. The
  // check here gets true as its first argument, while the one at the save gets false and has the
  // last word.
  if (is_valid_avatar_name(true, typed) || typed.empty()) {
    window.last_name = typed;
    window.last_cursor = edit_get_cursor(name_edit);
    return;
  }
  // Text and cursor go back together, so a refused key leaves the edit as it was before.
  set_edit_text(window.last_name, name_edit);
  set_edit_cursor(window.last_cursor, name_edit);
}

// Takes the first of the three variables that is not empty, in the POSIX order of precedence: with
// LC_ALL empty and LC_MESSAGES set, LANG is not read. The result is empty when none is set.
std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = environment_value(name);
    if (!value.empty()) return value;
  }
  return {};
}

void save_my_profile() {
  my_profile_choices choices;
  // A locked name has no edit to read, so the loaded one is passed, and apply_profile_choices then
  // leaves the name field alone.
  choices.name = window.name_editable ? edit_text(name_edit, profile::avatar_name_units) : window.last_name;
  choices.name_editable = window.name_editable;
  choices.first_start = window.first_start;
  choices.gender = window.gender;
  choices.language = window.language;
  choices.over_21 = window.over_21;
  for (int32_t i = 0; i < 4; ++i) choices.about[i] = edit_text(first_about + i, about_units);
  choices.title = edit_text(title_edit, title_units);
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("my profile: no transaction");
  // Read again inside the transaction instead of kept from creation, so changes made to other
  // parts of the block while the dialog was open are not overwritten.
  profile_block block = read_profile_block();
  bool saved = apply_profile_choices(block, choices, current_month(), get_local_day_number(), user_locale());
  // Runs before save_profile so that the block written already carries the new photo. The release
  // comes first, while the block still describes the old one.
  if (saved && window.chosen_photo) {
    release_profile_photo(block);
    set_profile_photo(*window.chosen_photo, block);
  }
  if (saved) save_profile(block);
  if (db_end_transaction(db) != 0) program_error("my profile: transaction failed");
  // A refused name has also ended the transaction, with nothing saved. The window stays open with
  // its entries and the focus goes to the name.
  if (!saved) {
    set_text_w(user_text(change_name_text), message_text);
    set_focus(name_edit);
    return;
  }
  if (!profile_has_valid_name()) {
    set_text("error: profile was not filled", message_text);
    return;
  }
  // Set only after the save, so a refused name leaves the interface in its old language.
  language_index = window.language;
  if (!move_client_state(PROFILE_WINDOW_OPEN, PROFILE_DONE)) send_profile_to_server(login_state().server_photo_signature);
  window.chosen_photo.reset();
  close_this_dialog();
}

// Leaving a blocking is a purchase from the central bank, offered to users
// whose roles give rights or who wear the power to.
void offer_unblock() {
  // Either condition is enough for the offer; without both, the button does nothing.
  if (!login_state().rights_flag && (worn_powers() & 1) == 0) return;
  purchase_request request;
  request.amount = 250;
  request.product = "Unblock Avatar";
  request.kind = 3;
  offer_purchase(request);
  // Hiding the button limits the offer to one for each opening, as creation makes the button anew.
  show_control(false, unblock_button);
}

void on_list_choice(int32_t control, int32_t line) {
  if (line < 1) return;
  if (control == gender_combo) window.gender = uint8_t(line - 1);
  if (control == language_combo) window.language = uint8_t(line - 1);
  if (control == age_combo) window.over_21 = line == 2;
}

}  // namespace

bool apply_profile_choices(profile_block& block, const my_profile_choices& choices, uint32_t month, uint32_t today,
                           std::string_view locale) {
  if (choices.name_editable) {
    // The only check that can return false, placed before the first write, so a refused name
    // leaves the block untouched.
    if (!is_valid_avatar_name(false, choices.name)) return false;
    // The month is renewed only when the name differs or none was saved before. Saving other
    // fields with the same name thus does not start the waiting time again.
    if (choices.name != profile_avatar_name(block) || get_u16le(&block[profile::name_change_month]) == 0) {
      put_utf16_at(&block[profile::avatar_name], profile::avatar_name_units, choices.name);
      put_u16le(&block[profile::name_change_month], uint16_t(month));
    }
  }
  block[profile::gender] = choices.gender;
  block[profile::language] = choices.language;
  block[profile::language_saved] = 1;
  // Filled once: a country already stored stays, even when the locale has changed since. The three
  // units go to byte offsets 0, 2 and 4 of the field.
  if (get_u16le(&block[profile::country_code]) == 0) {
    std::array<char16_t, 3> code = country_from_locale(locale);
    for (size_t i = 0; i < code.size(); ++i) put_u16le(&block[profile::country_code + 2 * i], code[i]);
  }
  block[profile::over_21] = choices.over_21 ? 1 : 0;
  for (size_t i = 0; i < 4; ++i) put_utf16_at(&block[profile::texts + 120 * i], about_units, choices.about[i]);
  // The first save stores "Newbie" whatever the title edit holds. Both arms of the choice become
  // one temporary string that lives until the call returns, so the view passed on stays valid.
  put_utf16_at(&block[profile::title], title_units, choices.first_start ? u"Newbie" : choices.title);
  // The creation day is written once and the change day at each save, so after the first save both
  // hold the same day.
  if (get_u32le(&block[profile::creation_value]) == 0) put_u32le(&block[profile::creation_value], today);
  put_u32le(&block[profile::change_values], today);
  // The counter has 16 bits and goes from 65535 back to 0.
  put_u16le(&block[profile::save_counter], uint16_t(get_u16le(&block[profile::save_counter]) + 1));
  if (random_bytes(&block[profile::save_random], 16) != 0) program_error("my profile: no random bytes");
  return true;
}

void my_profile_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_my_profile(); return;
    case dialog_event_close: window_open_flag(my_profile_window) = 0; return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_edit_input:
      if (event->control_id == name_edit && window.name_editable) on_name_typed();
      return;
    case dialog_event_list_choice: on_list_choice(event->control_id, event->data[2]); return;
    case dialog_event_button:
      if (event->control_id == ok_button) save_my_profile();
      if (event->control_id == unblock_button) offer_unblock();
      if (event->control_id == cancel_button) {
        // Nothing else needs undoing, because the other choices reach the block only through the
        // save.
        window.chosen_photo.reset();
        close_this_dialog();
      }
      return;
    case dialog_event_window_left_down:
      if (event->control_id == photo_box) choose_photo();
      return;
    default: return;
  }
}

void open_my_profile() { open_if_closed_window(my_profile_window); }

}  // namespace tavrin
