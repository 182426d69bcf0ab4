#include "ui/window_catalogue.h"

#include <array>

#include "foundation/program_error.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "ui/animations_window.h"
#include "ui/client_look.h"
#include "ui/connect_window.h"
#include "ui/display_profile_window.h"
#include "ui/download_windows.h"
#include "ui/install_wait_window.h"
#include "ui/inventory_window.h"
#include "ui/message_window.h"
#include "ui/my_profile_window.h"
#include "ui/notice_windows.h"
#include "ui/object_editor_window.h"
#include "ui/profile_slots.h"
#include "ui/webcam_view_queue.h"
#include "ui/webcams_window.h"
#include "ui/backup_reminder_window.h"
#include "ui/camera_window.h"
#include "ui/usb_backup_window.h"
#include "ui/usb_restore_window.h"

namespace tavrin {

namespace {

// The ids have gaps, so a row is found by comparing ids and not by its position.
struct catalogue_row {
  int32_t id;
  text_triple title;
};

constexpr catalogue_row titled_windows[] = {
    {3, {u" Mon Profil", u" My Profile", u" Mein Profil"}},
    {4, {u" Connexion", u" Connect", u" Verbindung"}},
    {5, {u" Personnes", u" People", u" Personen"}},
    {6, {u" Cam\u00e9ra", u" Camera", u" Kamera"}},
    {7, {u" Editer Objet", u" Edit Object", u" Objekt bearbeiten"}},
    {8, {u" Editer Mesh", u" Edit Mesh", u" Mesh bearbeiten"}},
    {10, {u" Info Terrain", u" Land Info", u" Land-Info"}},
    {11, {u" Louer Terrain", u" Rent Land", u" Land mieten"}},
    {12, {u" Info Domaine ", u" Domain Info ", u" Dom\u00e4nen-Info "}},
    {13, {u" Chercher Terrain", u" Search Land", u" Land suchen"}},
    {14, {u" Mes R\u00f4les", u" My Roles", u" Meine Rollen"}},
    {15, {u" Inventaire", u" Inventory", u" Inventar"}},
    {16, {u" Graphismes", u" Graphics", u" Grafik"}},
    {17, {u" Script", u" Script", u" Skript"}},
    {18, {u" Erreur d'ex\u00e9cution de Script", u" Script Runtime Error", u" Skript-Laufzeitfehler"}},
    {22, {u" Propri\u00e9t\u00e9s", u" Properties", u" Eigenschaften"}},
    {23, {u" Scripts en cours", u" Scripts running", u" Laufende Skripte"}},
    {24, {u" Ma Forme", u" My Shape", u" Meine Form"}},
    {26, {u" Style", u" Style", u" Stil"}},
    {27, {u" M\u00e9moire des Textures", u" Texture Memory Usage", u" Texturspeicher"}},
    {29, {u" Tutorial (F2)", u" Tutorial (F2)", u" Tutorial (F2)"}},
    {30, {u" Ic\u00f4nes", u" Icons", u" Symbole"}},
    {31, {u" Mes Animations", u" My Animations", u" Meine Animationen"}},
    {32, {u" Lumi\u00e8res actives ", u" Active Lights ", u" Aktive Lichter "}},
    {33, {u" Importer Son", u" Import Sound", u" Ton importieren"}},
    {34, {u" Son", u" Sound", u" Ton"}},
    {35, {u" Particules actives ", u" Active Particles ", u" Aktive Partikel "}},
    {36, {u" Sons actifs ", u" Active Sounds ", u" Aktive T\u00f6ne "}},
    {37, {u" Editer Animation", u" Edit Animation", u" Animation bearbeiten"}},
    {38, {u" Webcams", u" Webcams", u" Webcams"}},
    {39, {u" R\u00e9glages", u" Settings", u" Einstellungen"}},
    {40, {u" Mon Argent", u" My Money", u" Mein Geld"}},
    {41, {u" Aide Voix", u" Help Voice", u" Hilfe Stimme"}},
    {42, {u" Terrains libres sur ce Tavrin", u" Free Land on this Tavrin", u" Freies Land auf diesem Tavrin"}},
    {45, {u" Texture Uv Map", u" Uv Map Texture", u" Uv-Map-Textur"}},
    {47, {u"  Message", u"  Message", u"  Nachricht "}},
    {48, {u" Marcher", u" Walk", u" Gehen"}},
    {49, {u"  Message", u"  Message", u"  Nachricht "}},
    {50, {u"  Sauvegarde Inventaire", u"  Backup Inventory", u"  Inventar sichern"}},
    {51, {u"  Restaurer Inventaire", u"  Restore Inventory", u"  Inventar wiederherstellen"}},
};

// Fixed ids 1..51 that are catalogue entries (20, 21 and 25 are not).
constexpr bool fixed_id_listed(int32_t id) { return id >= 1 && id <= 51 && id != 20 && id != 21 && id != 25; }

constexpr text_triple profile_title{u" Profil", u" Profile", u" Profil"};
constexpr text_triple conversation_title{u" Conversation", u" Conversation", u" Unterhaltung"};
constexpr text_triple purchase_title{u" Achat", u" Purchase", u" Kauf"};
constexpr text_triple edit_script_title{u" Editer Script", u" Edit Script", u" Skript bearbeiten"};

// Indexed by the id itself: 52 elements make 51 the last valid index, and element 0 belongs to no
// window.
std::array<std::atomic<uint8_t>, 52> open_flags{};
// Kept apart because window_open_flag answers for the conversation window before it checks the
// range 1 to 51.
std::atomic<uint8_t> conversation_open{0};

// Windows whose flag stays set for the life of the process.
bool opened_once_only(int32_t id) {
  return id == people_window || id == chat_toolbar_window || id == conversation_window;
}

}  // namespace

// Serves windows without a handler of their own: an empty titled frame that can be moved and
// closed.
void stand_in_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create:
      apply_client_look();
      set_dialog_position(40, 40);
      set_dialog_size(300, 80);
      set_title_w(user_text(window_title(event->dialog_id)));
      set_close_box(1);
      return;
    case dialog_event_close:
      release_profile_slot(event->dialog_id);
      // The range is tested first because window_open_flag treats an id such as 4100 as a program
      // error. The windows opened once keep their flag, so open_once_window does not open them a
      // second time.
      if (event->dialog_id >= 1 && event->dialog_id <= 51 && !opened_once_only(event->dialog_id))
        window_open_flag(event->dialog_id) = 0;
      return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    default: return;
  }
}

text_triple window_title(int32_t id) {
  // The table goes before the id ranges, so a listed title wins. An id that matches nothing gets
  // three empty texts.
  for (const catalogue_row& row : titled_windows)
    if (row.id == id) return row.title;
  if (id >= first_profile_window && id <= last_profile_window) return profile_title;
  if (id == conversation_window) return conversation_title;
  if (id >= 4100 && id <= 4102) return purchase_title;
  // There is no upper bound: each id from 4500 up is a script editor, so several can be open under
  // different ids.
  if (id >= 4500) return edit_script_title;
  return {};
}

bool is_catalogued_window(int32_t id) {
  return fixed_id_listed(id) || (id >= first_profile_window && id <= last_profile_window) ||
         id == conversation_window || id == popup_menu_window || (id >= 4000 && id <= 4004) ||
         (id >= 4100 && id <= 4102) || id >= 4500;
}

dialog_handler handler_for_window(int32_t id) {
  switch (id) {
    case install_wait_window: return install_wait_handler;
    case update_progress_window: return update_progress_handler;
    case my_profile_window: return my_profile_window_handler;
    case connect_window: return connect_window_handler;
    case message_window: return message_window_handler;
    case edit_object_window: return object_editor_window_handler;
    case tutorial_window: return tutorial_handler;
    case backup_download_window: return backup_download_handler;
    case expiring_lands_window: return expiring_lands_handler;
    case webcams_window_id: return webcams_window_handler;
    case backup_reminder_window: return backup_reminder_handler;
    case usb_backup_dialog: return usb_backup_handler;
    case usb_restore_dialog: return usb_restore_handler;
    case inventory_window: return inventory_window_handler;
    case animations_dialog: return animations_window_handler;
    case camera_window: return camera_window_handler;
    default:
      if (id >= first_profile_window && id <= last_profile_window) return display_profile_window_handler;
      return stand_in_window_handler;
  }
}

std::atomic<uint8_t>& window_open_flag(int32_t id) {
  // Returns the flag itself and not a copy, so that callers can exchange it in place.
  if (id == conversation_window) return conversation_open;
  if (id < 1 || id > 51) program_error("window_open_flag: not a fixed window id");
  return open_flags[size_t(id)];
}

void toggle_window(int32_t id) {
  std::atomic<uint8_t>& flag = window_open_flag(id);
  // Reads and clears in one step. A set flag means the window was open, and it is already marked
  // closed when close_dialog runs.
  if (flag.exchange(0) != 0) {
    close_dialog(id);
    return;
  }
  // The exchange left the flag at 0, so it is set before the dialog opens; an opening request
  // arriving meanwhile then finds the window open.
  flag = 1;
  open_dialog(id, handler_for_window(id));
}

void open_or_notify_window(int32_t id) {
  std::atomic<uint8_t>& flag = window_open_flag(id);
  // If two threads ask at the same time, one sees 0 and opens the dialog; the other sees 1 and
  // just notifies it.
  if (flag.exchange(1) != 0) {
    notify_dialog(id, 100);
    return;
  }
  open_dialog(id, handler_for_window(id));
}

void open_if_closed_window(int32_t id) {
  // Unlike open_or_notify_window, this leaves a window that is already open undisturbed.
  if (window_open_flag(id).exchange(1) != 0) return;
  open_dialog(id, handler_for_window(id));
}

void open_once_window(int32_t id) { open_if_closed_window(id); }

void reset_window_open_flags() {
  // Clears the flags without closing a dialog. The functions above then take each window for
  // closed, so the dialogs themselves have to be gone by then.
  for (std::atomic<uint8_t>& flag : open_flags) flag = 0;
  conversation_open = 0;
}

}  // namespace tavrin
