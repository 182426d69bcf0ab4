/*
 * Fills the windows that show another avatar's profile, one window for each profile slot. Creation
 * opens the slot's viewer record, lays out the controls with a placeholder name and sends the
 * request; the texts and the photo follow when notifications 100 and 200 arrive and a copy of that
 * record is read. For an administrator the fill also keeps the received moderation values in the
 * slot's entry of viewers, and Ok compares the controls with them to decide whether a request goes
 * out. Closing the window closes the viewer and gives the slot back.
 */
#include "ui/display_profile_window.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "client/core/client_login.h"
#include "client/core/information_records.h"
#include "client/core/main_window_placement.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/utf16_field.h"
#include "gfx2d/font_record.h"
#include "gui/clipboard.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "protocol/jobs_domains.h"
#include "protocol/jobs_profiles.h"
#include "transport/job_types.h"
#include "ui/client_look.h"
#include "ui/profile_rows.h"
#include "ui/profile_rules.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"
#include "ui/window_picture.h"

namespace tavrin {

namespace {

// The viewer record holds the event from its avatar signature on.
using display = event_get_display_profile;
// Turns an offset in the event into one in the viewer record, so the signature itself lands at 0.
// The result is unsigned, so this works only for fields at or after the signature.
constexpr size_t in_record(size_t job_offset) { return job_offset - display::signature; }
// The two names lie one after the other, 26 UTF-16 units each, so the previous name starts 52
// bytes after the current one.
constexpr size_t names_at = in_record(display::names), name_units = 26, previous_name_at = names_at + 2 * name_units;
constexpr size_t gender_at = in_record(display::gender), experience_at = in_record(display::experience);
constexpr size_t time_zone_at = in_record(display::time_zone), title_at = in_record(display::profile_block);
constexpr size_t texts_at = in_record(display::profile_texts), photo_at = in_record(display::photo);
constexpr size_t created_at = in_record(display::profile_value), changed_at = in_record(display::profile_values);
constexpr size_t areas_at = in_record(display::areas_allowed), ban_kind_at = in_record(display::ban_kind);
constexpr size_t ban_days_at = in_record(display::ban_days);
constexpr size_t about_units = 60, title_units = 24;
using moderation = request_set_ban_and_nb_areas_allowed;

// first_about and first_restriction begin runs of consecutive ids: 800 to 803 for the text lines
// and 2000 to 2007 for the checkboxes. Other controls must stay out of these ranges.
constexpr int32_t name_text = 1000, photo_box = 9000, gender_text = 212, experience_text = 302, time_zone = 402;
constexpr int32_t language_text = 452, age_text = 470, first_about = 800, title_text = 1400, days_text = 900;
constexpr int32_t country_text = 481, areas_edit = 951, ok_button = 10000, copy_button = 960, panel_button = 965;
constexpr int32_t first_restriction = 2000, days_edit = 2051;
// The panel's controls start at y 420, beyond the closed height of 410, so changing the height
// alone hides or shows them.
constexpr int32_t closed_height = 410, panel_height = 630, photo_side = 96;

constexpr text_triple window_title_text{u" Profil", u" Profile", u" Profil"};
constexpr text_triple name_label{u"Nom", u"Name", u"Name"};
constexpr text_triple gender_label{u"Genre", u"Gender", u"Geschl."};
constexpr text_triple experience_label{u"Experience", u"Experience", u"Erfahrung"};
constexpr text_triple time_zone_label{u"Fuseau hor.", u"Time Zone", u"Zeitzone"};
constexpr text_triple language_label{u"Langue", u"Language", u"Sprache"};
constexpr text_triple my_title_label{u"Mon titre", u"My Title", u"Mein Titel"};
// The index is both the bit in restrictions and the offset of the checkbox id, so reordering the
// names changes what a tick means.
constexpr const char* restriction_names[8] = {"login", "gag", "ear", "skin", "att.", "rent", "build", "group"};

// What a window remembers besides its viewer record. received is the baseline for Ok; it stays at
// zeros until notification 100 fills it, and only an administrator's window uses it.
struct viewer_window {
  bool panel_open = false;
  moderation_values received;
};
std::array<viewer_window, profile_slot_count> viewers;

// The result indexes viewers directly, so callers must pass the id of a profile window.
uint32_t slot_of(int32_t dialog_id) { return uint32_t(dialog_id - first_profile_window); }

// One non-zero byte among the token flags is enough.
bool is_administrator() {
  for (uint8_t flag : login_state().admin_token_flags)
    if (flag != 0) return true;
  return false;
}

// A slot without an avatar yields a key of zeros, so callers need no test of their own.
avatar_key slot_avatar(int32_t dialog_id) {
  std::optional<avatar_key> key = profile_slot_key(dialog_id);
  return key ? *key : avatar_key{};
}

// The job is the request type in little-endian order plus the avatar's key. Nothing is returned
// here: the answer comes back through the window's notifications.
void ask_for_profile(const avatar_key& key) {
  uint8_t job[request_get_display_profile::size] = {};
  put_u32le(job, REQUEST_TYPE_GET_DISPLAY_PROFILE);
  std::memcpy(job + request_get_display_profile::signature, key.data(), key.size());
  put_server_job(4, job, sizeof job);
}

// A number typed in an edit; `fallback` when the text is not a number.
int64_t typed_number(int32_t id, int64_t fallback) {
  char16_t buffer[8] = {};
  get_edit_text(buffer, 8, id);
  std::string digits;
  // A unit outside ASCII becomes '?', which makes the parse fail. A plain cast would keep only the
  // low byte, and U+0131 would then pass as the digit 1.
  for (size_t i = 0; i < 8 && buffer[i] != 0; ++i) digits.push_back(buffer[i] < 0x80 ? char(buffer[i]) : '?');
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be a number: "12" gives 12, while "12a" and an empty edit give the
  // fallback.
  return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? value : fallback;
}

void set_number(int64_t value, int32_t id) { set_edit_text_from_text(std::to_string(value), id); }

// The row at y 358 is visible even with the panel closed; the controls from y 420 down belong to
// the panel.
void create_moderation_controls() {
  create_text(10, 360, 110, 20, 950);
  set_text("areas allowed:", 950);
  create_edit(122, 358, 50, 24, 4, areas_edit);
  create_button(180, 358, 40, 24, "Ok", ok_button);
  create_button(226, 358, 40, 24, "Cp", copy_button);
  create_button(272, 358, 48, 24, "Sig", panel_button);
  create_text(10, 420, 60, 20, 1990);
  set_text("Ban", 1990);
  // Two rows of four: box 5 goes to column 1 of row 1, at x 105 and y 474.
  for (int32_t i = 0; i < 8; ++i)
    create_checkbox(10 + 95 * (i % 4), 446 + 28 * (i / 4), 90, 24, 16, restriction_names[i], first_restriction + i);
  create_text(10, 510, 150, 20, 2050);
  set_text("Days (0 .. 366) :", 2050);
  create_edit(162, 508, 40, 24, 3, days_edit);
}

void create_display_profile(int32_t dialog_id) {
  uint32_t slot = slot_of(dialog_id);
  // A slot is used again for other avatars, so the panel state and the received values of the
  // previous window must not survive.
  viewers[slot] = {};
  avatar_key key = slot_avatar(dialog_id);
  open_profile_viewer(slot, key.data());
  bool administrator = is_administrator();

  int32_t width = 0, height = 0;
  get_main_client_size(width, height, true);
  apply_client_look();
  // An administrator's window is first made tall enough for the panel's controls and is shrunk
  // once they exist.
  set_dialog_size(400, administrator ? panel_height : closed_height);
  // The closed height is used for everyone, so the position does not depend on the panel. A client
  // area of 1280 by 720 gives x 500 and y 185.
  set_dialog_position((width - 400) / 2 + 60, (height - closed_height) / 2 + 30);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_w(user_text(window_title_text));
  set_resize_border(0);
  set_close_box(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));

  label_row(10, 100, name_label);
  create_text(124, 10, 170, 20, name_text);
  set_text("(please wait ...)", name_text);
  create_window(296, 10, photo_side, photo_side, photo_box);
  // This dark square stays in view until a photo is drawn over it.
  set_draw_color(dark_background, photo_box);
  fill_rectangle(0, 0, photo_side, photo_side, photo_box);
  label_row(52, 210, gender_label);
  create_text(124, 52, 160, 20, gender_text);
  label_row(76, 300, experience_label);
  create_text(124, 76, 100, 20, experience_text);
  label_row(98, 400, time_zone_label);
  create_text(124, 98, 100, 20, time_zone);
  label_row(122, 450, language_label);
  create_text(124, 122, 160, 20, language_text);
  create_text(10, 146, 380, 20, age_text);
  create_text(10, 172, 200, 20, 7999);
  set_text_w(user_text(user_text_row(4)), 7999);
  // The fixed-width font is meant for the four text lines only, so keep their creation between the
  // two font calls.
  set_default_font(make_font_record("Courier New", 16, 0, 0xA0A0A0));
  for (int32_t i = 0; i < 4; ++i) create_text(10, 194 + 22 * i, 380, 20, first_about + i);
  set_default_font(make_font_record("Microsoft Sans Serif", 20, 0, 0xA0A0A0));
  label_row(284, 500, my_title_label);
  set_default_font(make_font_record("Courier New", 16, 0, 0xA0A0A0));
  create_text(124, 284, 200, 20, title_text);
  set_default_font(make_font_record("Microsoft Sans Serif", 14, 0, 0xA0A0A0));
  create_text(10, 308, 380, 16, days_text);
  set_default_font(make_font_record("Microsoft Sans Serif", 18, 0, 0xA0A0A0));
  if (administrator) {
    create_text(10, 330, 80, 20, 480);
    set_text("Country:", 480);
    create_text(92, 330, 100, 20, country_text);
    create_moderation_controls();
    // Matches panel_open, which the reset at the top left false.
    set_dialog_size(400, closed_height);
  }
  // Sent last, when the viewer is open and the controls that the answer fills exist.
  ask_for_profile(key);
}

// Works on a copy of the viewer record and does nothing when the viewer is no longer open.
void fill_display_profile(int32_t dialog_id) {
  profile_viewer_slot viewer = copy_profile_viewer(slot_of(dialog_id));
  if (!viewer.open) return;
  const uint8_t* data = viewer.data.data();
  // The previous name follows in parentheses, which appear even when it is empty.
  set_text_w(utf16_field_text(data + names_at, name_units) + u" (" +
                 utf16_field_text(data + previous_name_at, name_units) + u")",
             name_text);
  set_text_w(user_text(user_text_row(data[gender_at] == 0 ? 2 : 3)), gender_text);
  set_text(std::to_string(experience_level(get_u32le(data + experience_at))), experience_text);
  // The byte is signed: 0xFB reads as -5 and becomes -300. Without the int8_t cast it would count
  // as 251.
  set_text(time_zone_text(int32_t(int8_t(data[time_zone_at])) * 60), time_zone);
  for (int32_t i = 0; i < 4; ++i)
    set_text_w(utf16_field_text(data + texts_at + 2 * about_units * size_t(i), about_units), first_about + i);
  set_text_w(utf16_field_text(data + title_at, title_units), title_text);
  set_text_w(days_line(get_u32le(data + created_at), get_u32le(data + changed_at)), days_text);
  // The controls filled below are created only for an administrator.
  if (!is_administrator()) return;
  moderation_values& received = viewers[slot_of(dialog_id)].received;
  received.areas_allowed = int32_t(get_u32le(data + areas_at));
  received.restrictions = get_u32le(data + ban_kind_at);
  received.ban_days = get_u32le(data + ban_days_at);
  set_number(received.areas_allowed, areas_edit);
  for (int32_t i = 0; i < 8; ++i) set_checkbox((received.restrictions >> i) & 1, first_restriction + i);
  set_number(received.ban_days, days_edit);
}

// Takes the photo's key from the record and looks only in the cache; without a cached picture the
// box stays as it is.
void show_display_profile_photo(int32_t dialog_id) {
  profile_viewer_slot viewer = copy_profile_viewer(slot_of(dialog_id));
  std::array<uint8_t, 16> key{};
  std::memcpy(key.data(), viewer.data.data() + photo_at, key.size());
  std::optional<rgba_image> picture = cached_window_picture(key, photo_side, photo_side);
  if (!picture) return;
  set_image(0, 0, int32_t(picture->width), int32_t(picture->height), picture->pixels.data(), picture->pixels.size(),
            photo_box, true, false);
}

// Reads the controls into a fresh set of values, with the received number standing in for an edit
// that holds no valid one, and leaves the comparison to moderation_request.
void apply_moderation(int32_t dialog_id) {
  const moderation_values& received = viewers[slot_of(dialog_id)].received;
  moderation_values chosen;
  chosen.areas_allowed = int32_t(typed_number(areas_edit, received.areas_allowed));
  for (int32_t i = 0; i < 8; ++i)
    if (get_checkbox(first_restriction + i)) chosen.restrictions |= 1u << i;
  // Bits 8 and up have no checkbox and are carried over. With 0x105 received and login unticked,
  // the boxes give 0x04 and the result is 0x104; without this line those bits would be cleared and
  // count as a change.
  chosen.restrictions |= received.restrictions & ~0xFFu;
  int64_t days = typed_number(days_edit, received.ban_days);
  // Negative input becomes 0 before the cast. Otherwise -1 would turn into 4294967295 and end up
  // as the longest ban.
  chosen.ban_days = uint32_t(days < 0 ? 0 : days);
  if (auto request = moderation_request(slot_avatar(dialog_id), received, chosen))
    put_server_job(4, request->data(), uint32_t(request->size()));
}

void treat_button(dialog_event* event) {
  switch (event->control_id) {
    case copy_button: {
      std::string text = avatar_key_clipboard_text(slot_avatar(event->dialog_id));
      // Copying byte by byte into UTF-16 is correct because the text is pure ASCII.
      copy_text_to_clipboard(std::u16string(text.begin(), text.end()));
      return;
    }
    case panel_button: {
      viewer_window& window = viewers[slot_of(event->dialog_id)];
      // Only the height changes; the panel's controls remain, with whatever was typed in them.
      window.panel_open = !window.panel_open;
      set_dialog_size(400, window.panel_open ? panel_height : closed_height);
      return;
    }
    case ok_button:
      // The right is tested again at the moment of sending. The window closes even when nothing
      // was sent.
      if (is_administrator()) apply_moderation(event->dialog_id);
      close_this_dialog();
      return;
    default: return;
  }
}

}  // namespace

std::string avatar_key_clipboard_text(const avatar_key& key) {
  // The buffer is ample: four words of at most 11 characters with braces and commas make 49. A
  // word of four 0xFF bytes prints as -1.
  char text[128];
  int length = std::snprintf(text, sizeof text, "{%d,%d,%d,%d}", int32_t(get_u32le(key.data())),
                             int32_t(get_u32le(key.data() + 4)), int32_t(get_u32le(key.data() + 8)),
                             int32_t(get_u32le(key.data() + 12)));
  std::string out(text, size_t(length));
  for (uint8_t byte : key) {
    // Two digits with a leading zero keep the byte positions fixed: 10 becomes "0a".
    std::snprintf(text, sizeof text, "%02x", byte);
    out += text;
  }
  return out;
}

std::optional<std::array<uint8_t, moderation_request_size>> moderation_request(const avatar_key& key,
                                                                                const moderation_values& received,
                                                                                const moderation_values& chosen) {
  // Limited before the comparison, so typing 999 over a received 366 is no change.
  uint32_t days = chosen.ban_days > longest_ban_days ? longest_ban_days : chosen.ban_days;
  bool areas_changed = chosen.areas_allowed != received.areas_allowed;
  bool ban_changed = chosen.restrictions != received.restrictions || days != received.ban_days;
  if (!areas_changed && !ban_changed) return std::nullopt;
  std::array<uint8_t, moderation_request_size> job{};
  put_u32le(job.data(), REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED);
  std::memcpy(job.data() + moderation::account, key.data(), key.size());
  // Both values are always written, and the two flags tell which of them changed. Going from 5
  // areas to 8 with the same ban sets set_allowance to 1 and set_ban to 0.
  job[moderation::set_allowance] = areas_changed ? 1 : 0;
  put_u32le(job.data() + moderation::areas_allowed, uint32_t(chosen.areas_allowed));
  job[moderation::set_ban] = ban_changed ? 1 : 0;
  put_u32le(job.data() + moderation::ban_kind, chosen.restrictions);
  put_u32le(job.data() + moderation::ban_days, days);
  return job;
}

void display_profile_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_display_profile(event->dialog_id); return;
    case dialog_event_close:
      // Undoes what creation set up; the slot can serve another avatar afterwards.
      close_profile_viewer(slot_of(event->dialog_id));
      release_profile_slot(event->dialog_id);
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_button: treat_button(event); return;
    case dialog_event_notify:
      if (event->data[1] == 100) fill_display_profile(event->dialog_id);
      if (event->data[1] == 200) show_display_profile_photo(event->dialog_id);
      return;
    default: return;
  }
}

}  // namespace tavrin
