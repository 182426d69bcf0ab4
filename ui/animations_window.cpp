/*
 * Builds and runs the dialog that assigns animations to override entries: standard rows on top,
 * then rows that pair a single entry with a two-part couple entry. The dialog events arrive at
 * animations_window_handler, which creates the controls, takes drops of a dragged inventory
 * animation and answers the Delete buttons. The control id is the only link between a control and
 * its entry: drops and deletes compute the table and index from it. The edits hold no state of
 * their own; refresh_animations_window fills them from the override tables after a change.
 */
#include "ui/animations_window.h"

#include <array>
#include <cstring>
#include <string_view>

#include "gfx2d/font_record.h"
#include "gui/dialog_events.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "inventory/animation_overrides.h"
#include "inventory/inventory_rows.h"
#include "ui/inventory_drag.h"
#include "ui/text_triple.h"

namespace tavrin {

namespace ac = animations_control;

namespace {

// Signed copies of the counts, because the row numbers computed from control ids are int32_t and
// are compared with them.
constexpr int32_t standard_rows = int32_t(standard_override_count);
constexpr int32_t slot_rows = int32_t(single_animation_count);
constexpr int32_t name_length = 32;
constexpr int32_t row_step = 24;

constexpr text_triple hint_text{u"Cliquer/tirer une animation BVH \u00e0 partir de l'inventaire",
                                u"Drag/drop BVH animation from inventory",
                                u"Clicken/Ziehen Sie eine BVH-Animation aus dem Inventar"};
constexpr text_triple delete_text{u"Effacer", u"Delete", u"L\u00f6schen"};
constexpr text_triple single_text{u"Individuel", u"Single", u"Einzelpersonen"};
constexpr text_triple couple_text{u"Couple", u"Couple", u"Paar"};

// The texts of the categories 0..7 of the override keys.
constexpr std::array<text_triple, 8> category_texts{{
    {u"Permanent", u"Permanent", u"Dauerhaft"},
    {u"Debout", u"Stand", u"Stehen"},
    {u"Marcher", u"Walk", u"Laufen"},
    {u"Courir", u"Run", u"Rennen"},
    {u"Voler", u"Fly", u"Fliegen"},
    {u"Individuel", u"Single", u"Einzelpersonen"},
    {u"Couple", u"Couple", u"Paar"},
    {u"Sauter", u"Jump", u"Springen"},
}};

// The {category, index} keys of the standard rows, top to bottom.
struct row_key {
  uint8_t category, index;
};
// Picks captions only. Drops, deletes and refreshes index tables.standard by row number, so
// reordering the keys here alone would put captions beside the wrong entries. The last three keys
// share category 0 with the row above them.
constexpr std::array<row_key, standard_override_count> standard_keys{
    {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}};

// The name of an entry as the edits show it: up to its first zero byte.
std::string_view entry_name(const override_entry& entry) {
  // The length is bounded by the array, so a name that fills it without a zero byte is still read
  // correctly. The view points into the entry, which must outlive it.
  const char* name = reinterpret_cast<const char*>(entry.name.data());
  return std::string_view(name, strnlen(name, entry.name.size()));
}

void create_slot_edit(int32_t x, int32_t y, int32_t x_size, int32_t id) {
  create_edit(x, y, x_size, 20, name_length, id);
  // Not editable: the text changes through refresh_animations_window, after a drop or a delete.
  set_editable(0, id);
}

void create_delete_button(int32_t x, int32_t y, int32_t id) {
  create_button_w(x, y, 55, 20, user_text(delete_text), id);
}

void create_standard_row(int32_t row, int32_t y) {
  const row_key key = standard_keys[size_t(row)];
  // Only index 0 of a category gets a caption, so the rows {0, 1} to {0, 3} stand without text
  // under "Permanent". Their label controls are created all the same.
  const bool labelled = key.index == 0;
  create_text(10, y + 2, 90, 20, ac::standard_label(row));
  create_text(100, y + 2, 10, 20, ac::standard_colon(row));
  if (labelled) {
    set_text_w(user_text(category_texts[key.category]), ac::standard_label(row));
    set_text(":", ac::standard_colon(row));
  }
  create_slot_edit(120, y, 100, ac::standard_edit(row));
  create_delete_button(230, y, ac::standard_delete(row));
}

void create_slot_row(int32_t k, int32_t y) {
  create_slot_edit(10, y, 80, ac::single_edit(k));
  create_delete_button(100, y, ac::single_delete(k));
  create_slot_edit(180, y, 80, ac::couple_edit(k, 0));
  create_slot_edit(270, y, 80, ac::couple_edit(k, 1));
  // One button serves both edits of the couple; press_delete clears the two entries together.
  create_delete_button(360, y, ac::couple_delete(k));
}

void create_animations_window() {
  set_title_w(user_text({u" Mes Animations", u" My Animations", u" Meine Animationen"}));
  set_border_width(0);
  set_resize_border(0);
  set_close_box(1);
  set_title_height(20);
  set_dialog_position(30, 10);
  set_dialog_size(420, 552);
  set_title_font(make_font_record("Tahoma", 16, 0, 0xA0A0A0));
  set_title_color(0x4E4E4E);
  set_dialog_colors(0x909090, 0x707070, 0x3E3E3E, 0x3B3B3B, 0x262626, 0x303030);
  set_background_color(0x3E3E3E);
  set_default_font(make_font_record("Arial", 16, 0, 0xA0A0A0));
  create_text(10, 12, 340, 20, ac::hint);
  set_text_w(user_text(hint_text), ac::hint);
  // y runs down the whole window: nine standard rows of 24 from 42 end at 258, the headings start
  // at 290 and the first slot row at 322.
  int32_t y = 42;
  for (int32_t row = 0; row < standard_rows; ++row, y += row_step) create_standard_row(row, y);
  y += 32;
  create_text(10, y + 2, 100, 20, ac::single_heading);
  set_text_w(user_text(single_text), ac::single_heading);
  create_text(180, y + 2, 100, 20, ac::couple_heading);
  set_text_w(user_text(couple_text), ac::couple_heading);
  y += 32;
  for (int32_t k = 0; k < slot_rows; ++k, y += row_step) create_slot_row(k, y);
  // Comes after all the controls exist, since the refresh writes the loaded names into the edits
  // by id.
  load_animation_overrides();
  refresh_animations_window();
}

override_entry dragged_entry(const inventory_drag& drag) {
  override_entry entry;
  entry.signature = drag.animation_sign;
  entry.name = drag.animation_name;
  return entry;
}

// The one dragged animation into a single or couple entry, then stored.
template <typename Edit>
void fill_slot(Edit edit) {
  // The edit works on a local copy, which is then set as a whole; the refresh comes last so that
  // it reads the new tables.
  override_tables tables = animation_override_tables();
  edit(tables);
  set_animation_override_tables(tables);
  apply_overrides_in_transaction();
  refresh_animations_window();
}

void store_standard(int32_t slot, const override_entry& entry) {
  inventory_transaction transaction;
  store_standard_override(uint32_t(slot), entry.signature.data(), entry.name.data());
  const int32_t rc = transaction.commit();
  // A failed commit is reported, and the refresh still runs, so the edits show what the tables
  // hold.
  if (rc != 0) inventory_database_failure("animations window", "commit", rc);
  refresh_animations_window();
}

// The button released over control c during a drag; other controls leave
// the drag as it is.
void drop_on(int32_t c) {
  const inventory_drag& drag = current_inventory_drag();
  if (!drag.has_animation) return;
  const override_entry entry = dragged_entry(drag);
  // Standard edits have the ids 30, 130, 230 and so on: 230 gives slot 2. The lower bound matters
  // because -70 would also pass the remainder test and give slot -1.
  if (c < 10000 && c >= 30 && (c - 30) % 100 == 0) {
    const int32_t slot = (c - 30) / 100;
    if (slot < standard_rows) store_standard(slot, entry);
  } else if (c >= 10030 && c < 20000 && (c - 10030) % 100 == 0) {
    const int32_t k = (c - 10030) / 100;
    if (k < slot_rows) fill_slot([&](override_tables& t) { t.single[size_t(k)] = entry; });
  } else if (c >= 20030 && c < 30000 && ((c - 20030) % 100 == 0 || (c - 20030) % 100 == 1)) {
    const int32_t k = (c - 20030) / 100, second = (c - 20030) % 100;
    if (k < slot_rows) fill_slot([&](override_tables& t) { t.couple[size_t(k)][size_t(second)] = entry; });
  } else {
    return;
  }
  cancel_drag();
}

// A Delete button: its entries cleared, shown, then stored.
void press_delete(int32_t b) {
  // Changes a copy, so an id that matches no Delete button returns with the tables untouched.
  override_tables tables = animation_override_tables();
  // Delete ids lie 10 above the edit ids of their row: 240 clears standard entry 2, 10240 single
  // entry 2, and 20240 both halves of couple 2.
  if (b < 10000 && b >= 40 && (b - 40) % 100 == 0 && (b - 40) / 100 < standard_rows) {
    tables.standard[size_t((b - 40) / 100)] = {};
  } else if (b >= 10040 && b < 20000 && (b - 10040) % 100 == 0 && (b - 10040) / 100 < slot_rows) {
    tables.single[size_t((b - 10040) / 100)] = {};
  } else if (b >= 20040 && b < 30000 && (b - 20040) % 100 == 0 && (b - 20040) / 100 < slot_rows) {
    tables.couple[size_t((b - 20040) / 100)] = {};
  } else {
    return;
  }
  set_animation_override_tables(tables);
  refresh_animations_window();
  apply_overrides_in_transaction();
}

}  // namespace

std::atomic<uint8_t>& animations_window_open() {
  // A local static is initialised on the first call, so the flag is ready whichever caller comes
  // first.
  static std::atomic<uint8_t> open{0};
  return open;
}

void toggle_animations_window() {
  if (animations_window_open() != 0) {
    animations_window_open() = 0;
    close_dialog(animations_dialog);
    return;
  }
  // Set before the dialog opens; the close event clears it again, so after a close that did not
  // come from here the next toggle opens the window.
  animations_window_open() = 1;
  open_dialog(animations_dialog, animations_window_handler);
}

void animations_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_animations_window();
    case dialog_event_close: animations_window_open() = 0; return;
    case dialog_event_move: return set_dialog_position(event->data[3], event->data[4]);
    case dialog_event_button: return press_delete(event->control_id);
    case dialog_event_drag_over:
      // The same condition as in drop_on, so the cursor signals a drop only for a drag that
      // carries an animation.
      if (current_inventory_drag().has_animation) set_drag_cursor_flag();
      return;
    case dialog_event_drop: return drop_on(event->control_id);
    case dialog_event_notify: return refresh_animations_window();
    default: return;
  }
}

void refresh_animations_window() {
  // One copy serves the whole pass, and it keeps the name views valid while the edits are filled.
  const override_tables tables = animation_override_tables();
  for (int32_t row = 0; row < standard_rows; ++row)
    set_edit_text_from_text(entry_name(tables.standard[size_t(row)]), ac::standard_edit(row));
  for (int32_t k = 0; k < slot_rows; ++k) {
    set_edit_text_from_text(entry_name(tables.single[size_t(k)]), ac::single_edit(k));
    set_edit_text_from_text(entry_name(tables.couple[size_t(k)][0]), ac::couple_edit(k, 0));
    set_edit_text_from_text(entry_name(tables.couple[size_t(k)][1]), ac::couple_edit(k, 1));
  }
}

}  // namespace tavrin
