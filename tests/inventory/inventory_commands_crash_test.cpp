// Crash and I/O-error safety of the inventory menu's commands and of the
// file import: each one, ended or failed at every file step of its
// transaction in a forked child, leaves the records as they were before it
// or after it.
#include <gtest/gtest.h>

#include "images/rgba_image.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_import.h"
#include "tests/inventory/crash_harness.h"
#include "tests/inventory/wearing_fixture.h"
#include "tests/support/golden_picture.h"

#ifdef TAVRIN_TEST_HOOKS
namespace tavrin {
namespace {

using test::WearingTest;

class InventoryCommandsCrash : public WearingTest {
 protected:
  // Must be called inside the caller's transaction, so that the whole preparation is a single
  // operation. `n` seeds both the sign and the content: items of one type need different numbers
  // to have contents of their own. A folder has no content and passes no sign.
  int64_t add(uint8_t type, const std::string& name, int64_t parent, uint32_t n = 0) {
    const std::array<uint8_t, 16> sign = test::test_sign(n);
    if (type != item_folder) {
      const std::vector<uint8_t> content = test::pattern_bytes(300, n);
      store_inventory_container(type, sign.data(), content.data(), uint32_t(content.size()));
    }
    uint8_t wear_data[20] = {0, 1};
    return add_inventory_item(type, type == item_folder ? nullptr : sign.data(), name, 0, parent, wear_data, 1,
                              no_item, 0);
  }
  // One command over the keys with a clipboard of its own; the shape sender
  // it may start ends inside it.
  static void run(int32_t command, std::vector<int64_t> keys, inventory_clipboard& clipboard,
                  const std::string& typed = "") {
    apply_inventory_command(command, keys, clipboard, typed);
    // Without the join, a sender could still be running while the harness hashes the records or
    // goes on to the next operation.
    join_appearance_senders();
  }
};

TEST_F(InventoryCommandsCrash, EachCommandIsWholeOrAbsentAfterACrash) {
  // The operations capture these by reference and the first one fills them in while the harness
  // counts steps. Children forked later inherit the values, which fit the saved files because
  // those come from the same run.
  int64_t box = 0, a = 0, b = 0, shape = 0;
  rgba_image picture;
  picture.width = picture.height = 8;
  picture.pixels.assign(8 * 8 * 4, 200);
  const std::string picture_path = (folder_ / "Sky Blue.png").string();
  // The picture is written before any operation runs, so each child that imports it finds the file
  // ready.
  ASSERT_TRUE(write_png_file(picture, picture_path));
  // The order matters: each operation works on what the ones before it left. The shape is worn
  // before it is taken off, and `a` and `b` are deleted before the Trash is emptied.
  const std::vector<test::inventory_operation> ops = {
      [&] {
        inventory_transaction transaction;
        box = add(item_folder, "box", objects_folder);
        a = add(item_sound, "a", objects_folder, 1);
        b = add(item_sound, "b", objects_folder, 2);
        shape = add(item_shape, "tall", shapes_folder, 3);
        const int64_t old = add(item_folder, "old", objects_folder);
        add(item_sound, "gone", old, 4);
        // Gives the later emptying a folder with an item inside it, so a crash can also fall
        // between the removal of a parent and of its child.
        move_item(old, trash_folder);
        commit_or_fail(transaction, "test");
      },
      [&] { rename_inventory_item(a, "renamed"); },
      [&] {
        inventory_clipboard clipboard;
        run(command_new_folder, {box}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_new_script, {a}, clipboard, "tool");
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_new_animation, {box}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        // Copy and paste share a clipboard that lives in this operation. The harness knows just
        // the records before and after the pair, so copying alone must not change them.
        run(command_copy, {a}, clipboard);
        run(command_paste, {box}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        // The same holds for cut: the row moves at the paste, and until then the records stay as
        // they were.
        run(command_cut, {b}, clipboard);
        run(command_paste, {a}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_wear, {shape}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_unwear, {shape}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_delete, {a, b}, clipboard);
      },
      [&] {
        inventory_clipboard clipboard;
        run(command_purge_trash, {trash_folder}, clipboard);
      },
      [&] {
        const std::string& path = picture_path;
        // A new serial is taken on each run, so the import is the newest one and is not dropped as
        // outdated. The path is widened byte by byte, which is right for ASCII.
        import_file(next_import_serial(), {std::u16string(path.begin(), path.end()), path});
      },
  };
  // Operation 0 only prepares the file and is not checked.
  test::expect_each_transaction_whole(
      path_, ops, 1,
      [&] {
        EXPECT_EQ(test::check_inventory_tree(), "");
        EXPECT_EQ(test::children_of(trash_folder), std::vector<int64_t>{});
        EXPECT_EQ(test::name_of(test::children_of(textures_folder).front()), "Sky Blue");
      },
      true);
}

}  // namespace
}  // namespace tavrin
#endif  // TAVRIN_TEST_HOOKS
