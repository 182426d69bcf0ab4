// The inventory window on the null window host, driven by control ids: its
// build, the folder lines, searches, drops of lines, the right-click
// selection and menu, closing while an import runs, and the window's
// pictures with its popup menu.
#include "ui/inventory_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "client/core/client_window_event.h"
#include "client/core/item_world_drag.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_import.h"
#include "inventory/worn_objects.h"
#include "tests/ui/ui_fixture.h"
#include "gui/gui_scale.h"
#include "gui/popup_menu.h"
#include "ui/inventory_menu.h"

namespace tavrin {
namespace {

namespace c = inventory_control;

// Runs the window through its own handler: event() builds a dialog_event and calls
// inventory_window_handler with dialog 15 current, and lines() reads the tree back. Each test
// starts from a new default tree with no window open, and adds the items it needs before open().
class InventoryWindow : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    worn_restrictions = 0;
    create_default_tree();
  }
  void TearDown() override {
    set_inventory_file_chooser({});
    WindowFolder::TearDown();
    set_inventory_notice_listener(nullptr);
  }
  // The keys of a folder's children in order.
  std::vector<int64_t> test_children(int64_t folder) {
    std::vector<int64_t> keys;
    inventory_transaction transaction;
    // Children form a linked list: the folder names its first child and each child its next, until
    // no_item. An empty folder gives an empty vector.
    for (int64_t key = item_link(require_item(folder, "test"), item_field::first_child); key != no_item;
         key = item_link(require_item(key, "test"), item_field::next))
      keys.push_back(key);
    EXPECT_EQ(transaction.commit(), 0);
    return keys;
  }
  // New items go to the front of the folder: a, b and c added in turn are listed as c, b, a. The
  // signature holds only type and name length, so two sounds with names of equal length get the
  // same one.
  int64_t add(uint8_t type, const std::string& name, int64_t parent, uint8_t worn = 0) {
    uint8_t wear_data[20] = {worn, 1};
    uint8_t sign[16] = {type, uint8_t(name.size())};
    inventory_transaction transaction;
    const int64_t key = add_inventory_item(type, sign, name, 0, parent, wear_data, 1, no_item, 0);
    EXPECT_EQ(transaction.commit(), 0);
    return key;
  }
  void open() {
    toggle_inventory_dialog();
    settle();
  }
  void settle() {
    windows.run_there([&] { windows.system().drain(); });
  }
  // Runs work with dialog 15 current, on the window thread.
  void in_window(const std::function<void()>& work) {
    windows.run_there([&] {
      // The dialog that was current before is put back ahead of the drain, so queued messages do
      // not run with dialog 15 forced on them.
      dialog_record* saved = current_dialog();
      set_current_dialog(dialog_record_of(get_dialog_window(inventory_dialog)));
      work();
      set_current_dialog(saved);
      windows.system().drain();
    });
  }
  // Which data field counts depends on the code: tree events take the line index in data[2], a
  // right click adds its point in data[3] and data[4], and a notification carries its value in
  // data[1], here the last parameter.
  void event(int32_t code, int32_t control, int32_t d2 = 0, int32_t d3 = 0, int32_t d4 = 0, int32_t d1 = 0) {
    in_window([&] {
      dialog_event e;
      e.dialog_id = inventory_dialog;
      e.code = code;
      e.control_id = control;
      e.data[1] = d1;
      e.data[2] = d2;
      e.data[3] = d3;
      e.data[4] = d4;
      inventory_window_handler(&e);
    });
  }
  void press(int32_t button) { event(dialog_event_button, button); }
  void type(const std::u16string& text) { in_window([&] { set_edit_text(text, c::search_field); }); }
  // The lines as "depth:text", selected ones marked with "*".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    in_window([&] {
      // Tree lines are numbered from 1, and a line in the vector sits one lower. A selected Trash
      // line under the root reads 1:Trash*.
      for (int32_t i = 1; i <= get_item_count(c::tree); ++i) {
        char text[600] = {};
        get_item_text_8bit(i, text, 600, c::tree);
        out.push_back(std::to_string(line_depth(i)) + ":" + text + (is_item_selected(i, c::tree) ? "*" : ""));
      }
    });
    return out;
  }
  // Compares what follows the first colon, with or without the selection star, so WAV a is found
  // either way, while WAV a* is found only when that line is selected. The result counts from 1; 0
  // means no such line, and of equal texts the first wins.
  int32_t index_of(const std::string& text) {
    const std::vector<std::string> now = lines();
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i].substr(now[i].find(':') + 1) == text || now[i].substr(now[i].find(':') + 1) == text + "*")
        return int32_t(i + 1);
    return 0;
  }
  void open_line(const std::string& text) { event(dialog_event_tree_expand, c::tree, index_of(text)); }
  void select(std::vector<std::string> texts) {
    in_window([&] { deselect_all_lines(); });
    for (const std::string& t : texts) {
      const int32_t index = index_of(t);
      in_window([&] { select_item(index, 1, c::tree); });
    }
  }
};

TEST_F(InventoryWindow, OpensAtTheMainWindowsRightEdgeWithTheRootLine) {
  open();
  EXPECT_EQ(controls(inventory_dialog),
            "an edit 50 0,0,280,20 \"\" focus\n"
            "a button 45 0,20,80,20 \"Search\"\n"
            "a button 46 90,20,80,20 \"Worn\"\n"
            "a button 55 180,20,80,20 \"Import\"\n"
            "a tree 100 0,40,280,324 \"\"\n");
  windows.run_there([&] {
    dialog_record* dialog = dialog_of(inventory_dialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, u" Inventory");
  });
  // The window is 280 wide and ends at the right edge of a 640 wide main window, which puts its
  // left side at 360.
  EXPECT_EQ(inventory_window_state().x, 640 - 280);
  EXPECT_EQ(inventory_window_state().y, 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"0:Inventory"});
  open_line("Inventory");
  EXPECT_EQ(lines()[1], "1:Objects");
  EXPECT_EQ(lines().back(), "1:Trash");
  event(dialog_event_tree_collapse, c::tree, 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"0:Inventory"});
  toggle_inventory_dialog();
  settle();
  EXPECT_EQ(open_ids(), std::vector<int32_t>{});
}

TEST_F(InventoryWindow, SearchesListMatchesWithTheirFolders) {
  const int64_t mine = add(item_folder, "mine", objects_folder);
  add(item_texture, "sky", mine);
  add(item_texture, "caf\xe9", textures_folder);
  add(item_sound, "wind", objects_folder);
  add(item_shape, "tall", shapes_folder, 1);
  open();
  struct row {
    std::u16string typed;
    bool worn;
    std::vector<std::string> lines;
  };
  // Case does not matter and the type label is searched too: e finds TEX sky through TEX, and the
  // folders Shapes and Temporary by their own names. Trash and WAV wind have no e and stay out.
  // Folders above a match are listed even if they do not match, as Objects is for sky.
  const row rows[] = {
      {u"SKY", false, {"0:Inventory", "1:Objects", "2:mine", "3:TEX sky"}},
      {u"e",
       false,
       {"0:Inventory", "1:Objects", "2:mine", "3:TEX sky", "1:Shapes", "1:Textures", "2:TEX caf\xe9",
        "1:Temporary"}},
      {u"TEX", false, {"0:Inventory", "1:Objects", "2:mine", "3:TEX sky", "1:Textures", "2:TEX caf\xe9"}},
      {u"", true, {"0:Inventory", "1:Shapes", "2:SHP tall (worn)"}},
  };
  for (const row& r : rows) {
    type(r.typed);
    press(r.worn ? c::worn_button : c::search_button);
    EXPECT_EQ(lines(), r.lines) << std::string(r.typed.begin(), r.typed.end());
  }
  // A second search before the first was carried out replaces it.
  in_window([&] {
    set_edit_text(u"wind", c::search_field);
    dialog_event e;
    e.code = dialog_event_button;
    e.control_id = c::search_button;
    set_inventory_notice_listener(nullptr);
    // With a listener that does nothing, neither search is carried out until
    // process_inventory_notices is called, so both presses are waiting at once.
    set_inventory_notice_listener([](uint32_t) {});  // hold the notices
    inventory_window_handler(&e);
    set_edit_text(u"sky", c::search_field);
    inventory_window_handler(&e);
    process_inventory_notices();
  });
  EXPECT_EQ(lines(), (std::vector<std::string>{"0:Inventory", "1:Objects", "2:mine", "3:TEX sky"}));
}

TEST_F(InventoryWindow, DroppedLinesGoBeforeAFileOrFirstIntoAFolder) {
  const int64_t box = add(item_folder, "box", objects_folder);
  const int64_t target = add(item_sound, "target", box);
  const int64_t a = add(item_sound, "a", objects_folder);
  const int64_t b = add(item_sound, "b", objects_folder);
  const int64_t cc = add(item_sound, "c", objects_folder);
  open();
  open_line("Inventory");
  open_line("Objects");
  open_line("box");
  select({"WAV a", "WAV b", "WAV c"});
  // The moved keys follow the order of lines, not of selection: a, b, c are selected in turn and
  // c, b, a are dragged.
  event(dialog_event_list_drag_start, c::tree, index_of("WAV a"));
  EXPECT_EQ(current_inventory_drag().moved_keys, (std::vector<int64_t>{cc, b, a}));  // line order
  event(dialog_event_list_drop, c::tree, index_of("WAV target"));
  EXPECT_EQ(test_children(box), (std::vector<int64_t>{cc, b, a, target}));
  select({"WAV c", "WAV b", "WAV a"});
  event(dialog_event_list_drag_start, c::tree, index_of("WAV a"));
  open_line("Objects");  // already open: no change
  event(dialog_event_list_drop, c::tree, 1);  // the root folder
  const std::vector<int64_t> root = test_children(root_folder);
  ASSERT_GE(root.size(), 3u);
  EXPECT_EQ(std::vector<int64_t>(root.begin(), root.begin() + 3), (std::vector<int64_t>{cc, b, a}));
  EXPECT_FALSE(current_inventory_drag().has_moved_keys);
}

TEST_F(InventoryWindow, OneTextureOrObjectIsAlsoDraggedOntoTheWorld) {
  add(item_texture, "sky", objects_folder);
  add(item_object, "chair", objects_folder);
  add(item_sound, "wind", objects_folder);
  open();
  open_line("Inventory");
  open_line("Objects");
  // Kind 0 stands for no drag onto the world: a sound has none, and neither does a selection of
  // two lines even if each alone would have one.
  struct {
    std::vector<std::string> lines;
    int32_t kind;
    const char* name;
  } rows[] = {
      {{"TEX sky"}, item_drag_picture, "sky"},
      {{"OBJ chair"}, item_drag_object, "chair"},
      {{"WAV wind"}, 0, ""},
      {{"TEX sky", "OBJ chair"}, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lines[0] + " of " + std::to_string(r.lines.size()));
    select(r.lines);
    event(dialog_event_list_drag_start, c::tree, index_of(r.lines[0]));
    const world_item_drag dragged = current_world_item_drag();
    EXPECT_EQ(dragged.kind, r.kind);
    EXPECT_EQ(item_drag_state, r.kind != 0 ? item_drag_started : 0);
    if (r.kind == 0) continue;
    EXPECT_STREQ(reinterpret_cast<const char*>(dragged.name.data()), r.name);
    EXPECT_EQ(dragged.signature, current_inventory_drag().one_item_sign);
  }
  // Nothing is dropped in this test and the drag is held in globals, so it is ended by hand before
  // the next test.
  item_drag_kind = item_drag_state = 0;
}

TEST_F(InventoryWindow, RightClicksSelectAsTheMenuExpects) {
  add(item_sound, "a", objects_folder);
  add(item_sound, "b", objects_folder);
  open();
  open_line("Inventory");
  open_line("Objects");
  select({"WAV a", "WAV b"});
  // A right click on a selected line keeps the whole selection. Two items can be deleted together
  // but not renamed.
  event(dialog_event_context, c::tree, index_of("WAV a"), 10, 10);
  EXPECT_EQ(index_of("WAV a*"), index_of("WAV a"));
  EXPECT_EQ(current_menu_permissions()[command_rename], false);
  EXPECT_EQ(current_menu_permissions()[command_delete], true);
  // Closing and reopening starts over with only the root line, so the folders are opened again.
  close_all();
  open();
  open_line("Inventory");
  open_line("Objects");
  select({"WAV a", "WAV b"});
  // Trash was not selected, so the click moves the selection to it alone and the menu offers purge
  // instead of delete.
  event(dialog_event_context, c::tree, index_of("Trash"), 10, 10);
  EXPECT_EQ(lines()[size_t(index_of("Trash") - 1)], "1:Trash*");
  EXPECT_EQ(index_of("WAV b*"), 0);
  EXPECT_TRUE(current_menu_permissions()[command_purge_trash]);
  EXPECT_FALSE(current_menu_permissions()[command_delete]);
  close_all();
  open();
  select({"Inventory"});
  // Only one line is shown, so index 5 hits none and the selection is cleared: the root line loses
  // its star.
  event(dialog_event_context, c::tree, 5, 10, 10);  // below the last line
  EXPECT_EQ(lines(), std::vector<std::string>{"0:Inventory"});
}

TEST_F(InventoryWindow, RenamingWritesTheEditedNameWhenEnterIsPressed) {
  const int64_t key = add(item_sound, "old name", objects_folder);
  open();
  open_line("Inventory");
  open_line("Objects");
  select({"WAV old name"});
  event(dialog_event_notify, 0, 0, 0, 0, int32_t(first_menu_value) + int32_t(command_rename));
  EXPECT_EQ(open_ids(), (std::vector<int32_t>{inventory_dialog, rename_dialog}));
  windows.run_there([&] {
    dialog_record* saved = current_dialog();
    set_current_dialog(dialog_record_of(get_dialog_window(rename_dialog)));
    // The euro sign has no place in the 8-bit name and ends up as a question mark, both in the
    // stored row and in the line.
    set_edit_text(u"new name \u20ac", rename_edit);
    // Setting the text by code is followed by a hand-made input event, then by Enter, which
    // reaches the handler as a focus event with 13 in data[0].
    dialog_event changed;
    changed.code = dialog_event_edit_input;
    changed.control_id = rename_edit;
    rename_popup_handler(&changed);
    dialog_event enter;
    enter.code = dialog_event_focus;
    enter.data[0] = 13;
    rename_popup_handler(&enter);
    set_current_dialog(saved);
    windows.system().drain();
  });
  EXPECT_EQ(open_ids(), std::vector<int32_t>{inventory_dialog});
  inventory_transaction transaction;
  const item_row row = require_item(key, "test");
  EXPECT_EQ(transaction.commit(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&row[item_field::name])), "new name ?");
  EXPECT_GT(index_of("WAV new name ?"), 0);
}

TEST_F(InventoryWindow, ACloseAskedDuringTheImportWaitsForItsEnd) {
  open();
  // The chooser runs while the import button is being handled, so the toggle inside it asks for a
  // close in the middle of the import. It returns false and fills in no path.
  set_inventory_file_chooser([](const std::string&, std::u16string&, std::string&, std::string&) {
    toggle_inventory_dialog();  // F4 while the chooser is shown
    return false;
  });
  press(c::import_button);
  // The close is only noted: the window stays until the notification with import_ended_value
  // comes.
  EXPECT_EQ(open_ids(), std::vector<int32_t>{inventory_dialog});
  EXPECT_TRUE(inventory_window_state().close_pending);
  EXPECT_TRUE(inventory_window_state().ready);
  event(dialog_event_notify, 0, 0, 0, 0, import_ended_value);
  EXPECT_EQ(open_ids(), std::vector<int32_t>{});
}

// The picture of dialog 15 with the first level of the popup menu painted
// over it where it lies on the screen. The main window grows with the
// scale, as on a screen that a user picks scale 2 for.
int32_t picture_scale = 1;

TEST_F(InventoryWindow, MatchesItsReviewedPicturesWithTheMenuOpen) {
  gui_main_hooks hooks;
  // picture_scale is read whenever the hook is called, so it has to be set before the window opens
  // at the new scale.
  hooks.main_client_size = [](int32_t& width, int32_t& height) {
    width = 640 * picture_scale;
    height = 480 * picture_scale;
  };
  set_gui_main_hooks(hooks);
  const int64_t mine = add(item_folder, "my things", objects_folder);
  add(item_texture, "sky blue", mine);
  add(item_sound, "wind", mine);
  add(item_shape, "tall", shapes_folder, 1);
  add(item_texture, "red", textures_folder, 1);
  for (int32_t scale : {1, 2}) {
    picture_scale = scale;
    set_gui_scale(scale);
    open();
    open_line("Inventory");
    open_line("Objects");
    open_line("my things");
    open_line("Textures");
    select({"TEX sky blue"});
    event(dialog_event_context, c::tree, index_of("TEX sky blue"), 150, 60);
    rgba_image picture = painted(inventory_dialog);
    const rgba_image menu = painted(popup_menu_base);
    int32_t dx = 0, dy = 0;
    windows.run_there([&] {
      const window_rect menu_rect = windows.system().rect(get_dialog_window(popup_menu_base));
      const window_rect dialog_rect = windows.system().rect(get_dialog_window(inventory_dialog));
      dx = menu_rect.left - dialog_rect.left;
      dy = menu_rect.top - dialog_rect.top;
    });
    for (uint32_t y = 0; y < menu.height; ++y)
      for (uint32_t x = 0; x < menu.width; ++x) {
        // Signed 64-bit positions let the menu stick out to the left or above without wrapping;
        // such pixels are skipped. With dx 150 and dy 60, menu pixel 2,1 lands on picture pixel
        // 152,61.
        const int64_t px = int64_t(x) + dx, py = int64_t(y) + dy;
        if (px < 0 || py < 0 || px >= int64_t(picture.width) || py >= int64_t(picture.height)) continue;
        std::memcpy(&picture.pixels[(size_t(py) * picture.width + size_t(px)) * 4],
                    &menu.pixels[(size_t(y) * menu.width + x) * 4], 4);
      }
    const std::string golden = "inventory_window_scale" + std::to_string(scale) + ".png";
    EXPECT_TRUE(matches_golden(picture, ui_goldens / golden)) << golden;
    windows.run_there([] {
      init_popup_menu();
      reset_popup_menu(popup_menu_base);
    });
    close_all();
  }
  // The hooks are global; empty ones keep later tests from getting this size.
  set_gui_main_hooks({});
}

}  // namespace
}  // namespace tavrin
