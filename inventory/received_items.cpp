/*
 * Applies the follow-up of a stored item: placing, wearing, override slots and the info text. The
 * functions that take a key look the row up first and return quietly when it is gone. Row changes
 * are written before the senders or windows are told. The info text is the only state kept here,
 * under info_lock.
 */
#include "inventory/received_items.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "inventory/animation_overrides.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/pending_downloads.h"
#include "inventory/worn_objects.h"

namespace tavrin {

namespace {

constexpr uint32_t skin_delay_idle_ms = 500;
constexpr uint32_t skin_delay_downloading_ms = 8000;
constexpr int32_t refresh_value = 100;
constexpr size_t info_text_limit = 100;

constexpr std::u16string_view received_prefixes[3] = {u"reçu: ", u"received: ", u"erhalten: "};
constexpr std::u16string_view lost_prefixes[3] = {u"non reçu: ", u"not received: ", u"nicht erhalten: "};

std::mutex info_lock;
std::u16string info_text;  // guarded by info_lock

void set_entry(override_entry& entry, const uint8_t name[32], const uint8_t signature[16]) {
  std::memcpy(entry.signature.data(), signature, 16);
  std::memcpy(entry.name.data(), name, 32);
}

void announce(const std::u16string_view (&prefixes)[3], const uint8_t name[32]) {
  // An index outside the three prefixes falls back to English.
  const uint8_t language = language_index < 3 ? language_index : uint8_t(language_english);
  std::u16string text(prefixes[language]);
  // The name ends at its first zero or at the full field. Each byte becomes one UTF-16 unit of the
  // same value, which reads the name as Latin-1.
  for (size_t i = 0; i < item_field::name_size && name[i]; ++i) text.push_back(char16_t(name[i]));
  if (text.size() > info_text_limit) text.resize(info_text_limit);
  show_info_message(text);
}

}  // namespace

void place_received_item(int64_t key, int64_t target) {
  item_row row;
  if (!find_item(target, row)) return;
  if (is_folder(row))
    move_item(key, target);
  else
    place_item_before(key, target);
}

void use_received_item(uint8_t wear, int64_t key, uint32_t notice_value) {
  item_row row;
  if (!find_item(key, row)) return;
  // Set before the sender is started below: half a second when no download is pending, eight
  // seconds otherwise.
  set_skin_send_delay(pending_download_count() == 0 ? skin_delay_idle_ms : skin_delay_downloading_ms);
  const uint8_t type = row[item_field::type];
  if (type == item_texture || type == item_shape) {
    row[item_field::wear_data] = wear;
    update_item(row, "use_received_item");
    push_inventory_notice({notice_refresh, key, no_item});
    if (type == item_texture)
      start_skin_sender(false);
    else
      start_shape_sender();
  } else if (type == item_animation) {
    set_animation_override_slot(&row[item_field::name], &row[item_field::sign], notice_value);
  }
}

void set_animation_override_slot(const uint8_t name[32], const uint8_t signature[16], uint32_t value) {
  if (value <= 4 || (value >= 100 && value <= 103)) {
    // The upper range continues after slot 4: value 102 gives slot 102 - 95 = 7.
    store_standard_override(value <= 4 ? value : value - 95, signature, name);
  } else if ((value >= 200 && value <= 207) || (value >= 300 && value <= 307) || (value >= 400 && value <= 407)) {
    override_tables tables = animation_override_tables();
    // The hundreds choose the table and the rest the index: 205 is single[5], while 305 and 405
    // are the two halves of couple[5]. Only that entry changes before the tables are set back and
    // applied.
    if (value < 300)
      set_entry(tables.single[value - 200], name, signature);
    else if (value < 400)
      set_entry(tables.couple[value - 300][0], name, signature);
    else
      set_entry(tables.couple[value - 400][1], name, signature);
    set_animation_override_tables(tables);
    apply_animation_overrides();
  }
  client_note_dialog(animations_window_dialog, refresh_value);
}

void toggle_received_object_worn(int64_t key) {
  item_row row;
  if (!find_item(key, row)) return;
  const int32_t state = get_u32le(&row[item_field::extra]) != 0 ? worn_state_scripted : 0;
  // Asked before the row is touched, so a refusal leaves the stored item as it was.
  if (set_object_worn(true, key, &row[item_field::sign], state) != 0) return;
  row[item_field::wear_data] = row[item_field::wear_data] ? 0 : 1;
  std::memset(&row[item_field::attachment_data], 0, item_field::attachment_data_size);
  update_item(row, "toggle_received_object_worn");
  if (inventory_window_listens()) {
    refresh_item_line(key);
    client_note_dialog(inventory_window_dialog, refresh_value);
  }
}

void show_info_message(std::u16string_view text) {
  {
    // The lock ends before the window call: a window that reads pending_info_message from within
    // it would otherwise block on the same mutex.
    std::lock_guard<std::mutex> hold(info_lock);
    info_text.assign(text);
  }
  client_show_info_window();
}

std::u16string pending_info_message() {
  std::lock_guard<std::mutex> hold(info_lock);
  // Answers a copy made under the lock. The text is not cleared, so a later call gets it again.
  return info_text;
}

void announce_received_item(const uint8_t name[32]) { announce(received_prefixes, name); }
void announce_lost_item(const uint8_t name[32]) { announce(lost_prefixes, name); }

}  // namespace tavrin
