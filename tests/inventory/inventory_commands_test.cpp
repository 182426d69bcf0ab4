// The inventory menu's rules and commands on a real INVENTORY.DB: the
// permission table, cut / copy / paste, new items, delete, wear and unwear,
// emptying the Trash; the line texts and the search folding; the import of
// files and the packed new animation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/language.h"
#include "images/texture_preparation.h"
#include "inventory/animation_packing.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_import.h"
#include "inventory/item_lines.h"
#include "inventory/menu_permissions.h"
#include "tests/inventory/wearing_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

// Gives the tests items of any type and one clipboard shared by all runs within a test, so a cut
// in one call can be pasted by the next.
class InventoryCommandsTest : public WearingTest {
 protected:
  // Commits a transaction of its own, so the row is in the database before a command looks for it.
  // `n` seeds sign and content; the same type and number again would name the same content. `worn`
  // goes to the first byte of the wear data.
  int64_t add(uint8_t type, const std::string& name, int64_t parent, uint32_t n = 0, uint8_t worn = 0,
              uint8_t temporary = 0) {
    const std::array<uint8_t, 16> sign = test_sign(n);
    uint8_t wear_data[20] = {worn, 1};
    inventory_transaction transaction;
    if (type != item_folder) {
      const std::vector<uint8_t> content = pattern_bytes(40, n);
      store_inventory_container(type, sign.data(), content.data(), uint32_t(content.size()));
    }
    const int64_t key = add_inventory_item(type, type == item_folder ? nullptr : sign.data(), name, 0, parent,
                                           wear_data, 1, no_item, temporary);
    EXPECT_EQ(transaction.commit(), 0);
    return key;
  }
  command_result run(int32_t command, std::vector<int64_t> keys, const std::string& typed = "") {
    return apply_inventory_command(command, keys, clipboard_, typed);
  }
  // Names in sibling order, so a test can check where a new item was placed as well as that it
  // exists.
  std::vector<std::string> names_in(int64_t folder) {
    std::vector<std::string> names;
    for (int64_t key : children_of(folder)) names.push_back(name_of(key));
    return names;
  }
  inventory_clipboard clipboard_;
};

// Turns the permission table into the list of command numbers that are on, which makes a failed
// row readable.
std::vector<int32_t> enabled(const menu_permissions& p) {
  std::vector<int32_t> on;
  for (int32_t c = 0; c < inventory_command_count; ++c)
    if (p[size_t(c)]) on.push_back(c);
  return on;
}

// A line of the user's own with all other facts at their defaults. The folder fact is set from the
// type, as the two must agree.
line_facts user_line(uint8_t type) {
  line_facts l;
  l.user_item = true;
  l.type = type;
  l.folder = type == item_folder;
  return l;
}

// Most lines are copies of another with a fact or two changed, so the difference between two rows
// shows what that fact does. No database is needed, since the rules work on facts alone.
TEST(MenuPermissions, TheTableDecidesEachCommandOverTheSelection) {
  line_facts trash;
  trash.folder = true;
  trash.type = item_folder;
  trash.is_trash = trash.inside_trash = true;
  line_facts texture = user_line(item_texture);
  texture.texture_wearable = true;
  line_facts worn_texture = texture;
  worn_texture.worn = true;
  line_facts script = user_line(item_script);
  line_facts locked_object = user_line(item_object);
  locked_object.locked = true;
  locked_object.worn = true;
  line_facts temporary_texture = texture;
  temporary_texture.temporary = true;
  line_facts in_library = user_line(item_sound);
  in_library.inside_library = true;
  line_facts pasting = user_line(item_folder);
  pasting.clipboard_has_keys = true;
  line_facts cut_folder_inside = pasting;
  cut_folder_inside.in_clipboard = true;
  line_facts blocked_texture = texture;
  blocked_texture.texture_wearing_blocked = true;
  struct row {
    const char* name;
    std::vector<line_facts> lines;
    std::vector<int32_t> enabled;
  };
  // The numbers are command indices. Wearing the texture removes 7 and 9 and adds 10; selecting a
  // second script removes 3, 8 and 11. The Trash with a texture still allows 9, although the Trash
  // alone does not, so that command asks for one fitting line where the others ask more. A folder
  // with keys held has 2, and loses it when it is itself inside a held folder.
  const row rows[] = {
      {"a texture", {texture}, {0, 1, 3, 4, 5, 6, 7, 8, 9}},
      {"a worn texture", {worn_texture}, {0, 1, 3, 4, 5, 6, 8, 10}},
      {"a script", {script}, {0, 1, 3, 4, 5, 6, 7, 8, 11}},
      {"two scripts: no Rename, Properties or Edit", {script, script}, {0, 1, 4, 5, 6, 7}},
      {"the Trash alone", {trash}, {13}},
      {"the Trash and a texture: only Wear", {trash, texture}, {9}},
      {"a worn locked object", {locked_object}, {0, 1, 3, 4, 5, 6}},
      {"a temporary texture", {temporary_texture}, {4, 5, 6, 7}},
      {"a sound in the Library", {in_library}, {0, 1, 3, 8}},
      {"a folder with keys held", {pasting}, {0, 2, 3, 4, 5, 6, 7, 8}},
      {"two folders with keys held: no Paste", {pasting, pasting}, {0, 4, 5, 6, 7}},
      {"a folder inside a held folder", {cut_folder_inside}, {0, 3, 4, 5, 6, 7, 8}},
      {"texture wearing blocked", {blocked_texture}, {0, 1, 3, 4, 5, 6, 7, 8}},
  };
  for (const row& r : rows) EXPECT_EQ(enabled(permissions_of_lines(r.lines)), r.enabled) << r.name;
}

TEST_F(InventoryCommandsTest, RowsGiveTheFactsOfTheirLines) {
  const int64_t folder = add(item_folder, "outer", objects_folder);
  const int64_t inner = add(item_folder, "inner", folder);
  inventory_transaction transaction;
  // The clipboard holds just the outer folder, yet the inner one counts as held because its parent
  // is. This fact is what keeps a folder from being pasted into itself.
  const line_facts held = facts_of_row(require_item(inner, "test"), {folder}, false);
  EXPECT_TRUE(held.in_clipboard);
  EXPECT_TRUE(held.clipboard_has_keys);
  const line_facts trash = facts_of_row(require_item(trash_folder, "test"), {}, false);
  EXPECT_TRUE(trash.is_trash);
  EXPECT_FALSE(trash.user_item);
  // Going from keys through rows to facts must end at the same answer as the hand-made Trash line
  // in the table test.
  EXPECT_EQ(enabled(compute_menu_permissions({trash_folder}, {}, false)), std::vector<int32_t>{13});
  EXPECT_EQ(transaction.commit(), 0);
}

TEST_F(InventoryCommandsTest, NewItemsTakeTheTypedNameOrTheirDefault) {
  const int64_t folder = add(item_folder, "box", objects_folder);
  const int64_t file = add(item_sound, "tune", folder, 1);
  run(command_new_folder, {folder});
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"New Folder", "tune"}));
  // With an item selected, the new one goes into that item's folder directly before it; with a
  // folder selected, it goes inside. The script made next shows the place: it lands between the
  // two folders and "tune".
  run(command_new_folder, {file});
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"New Folder", "New Folder", "tune"}));
  run(command_new_script, {file}, "hello");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"New Folder", "New Folder", "hello", "tune"}));
  // Index 2 is the script, as the names just checked show.
  const int64_t script = children_of(folder)[2];
  std::vector<uint8_t> content;
  inventory_transaction transaction;
  const item_row row = require_item(script, "test");
  ASSERT_TRUE(read_inventory_container(item_script, &row[item_field::sign], content));
  // A new script is not empty: it holds a space and a closing zero byte.
  EXPECT_EQ(content, (std::vector<uint8_t>{0x20, 0x00}));
  EXPECT_EQ(transaction.commit(), 0);
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(InventoryCommandsTest, NewAnimationIsTheOneFramePoseOfTwentyJoints) {
  run(command_new_animation, {bvh_folder});
  const std::vector<int64_t> made = children_of(bvh_folder);
  // Taking the front of an empty list is undefined, so the test stops here if nothing was made.
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(name_of(made.front()), "MyBVH");
  std::vector<uint8_t> blob;
  inventory_transaction transaction;
  const item_row row = require_item(made.front(), "test");
  ASSERT_TRUE(read_inventory_container(item_animation, &row[item_field::sign], blob));
  EXPECT_EQ(transaction.commit(), 0);
  // Read back by the stored layout.
  ASSERT_EQ(blob.size(), size_t(4 + 27 + 4 + 20 + 12 + 4 + 12 * 20));
  // The offsets follow from the sizes summed above: a 4-byte field and 27 more bytes reach 31, the
  // joint count ends at 35, twenty joint bytes at 55, the root position at 67 and the second count
  // at 71. Twenty entries of 12 bytes then end at 311, the whole size.
  EXPECT_EQ(get_u32le(&blob[0]), 4u);
  EXPECT_EQ(get_u32le(&blob[4]), 125u);  // duration
  EXPECT_EQ(get_u32le(&blob[8]), 1u);    // frames
  EXPECT_EQ(blob[12], 4);                // priority
  EXPECT_EQ(get_u32le(&blob[31]), 20u);
  const std::vector<uint8_t> joints(blob.begin() + 35, blob.begin() + 55);
  EXPECT_EQ(joints, (std::vector<uint8_t>{0, 5, 12, 17, 19, 21, 70, 72, 74, 76, 93, 95, 97, 99, 127, 129, 131, 135,
                                          137, 139}));
  for (size_t i = 55; i < 67; ++i) EXPECT_EQ(blob[i], 0) << "root position byte " << i;
  EXPECT_EQ(get_u32le(&blob[67]), 20u);
  for (size_t k = 0; k < 20; ++k) {
    // Each entry is read as 8 and 4 bytes, so all 12 are checked; the last one starts at 299.
    EXPECT_EQ(get_u64le(&blob[71 + 12 * k]), 0u);
    EXPECT_EQ(get_u32le(&blob[79 + 12 * k]), 0u);
  }
  signature sign;
  // The row refers to its content by the content's own signature, so computing it again from the
  // stored bytes must give the row's sign.
  compute_signature(blob.data(), blob.size(), sign);
  EXPECT_EQ(std::memcmp(sign.bytes, &row[item_field::sign], 16), 0);
  // The client double can be called from other threads, so its records are read under its lock.
  std::lock_guard<std::mutex> hold(client_.lock);
  ASSERT_EQ(client_.cached.size(), 1u);
  EXPECT_EQ(client_.cached[0].first, item_animation);
}

TEST_F(InventoryCommandsTest, DeletedLinesKeepTheirOrderInTheTrash) {
  const int64_t a = add(item_sound, "a", objects_folder, 1);
  const int64_t b = add(item_sound, "b", objects_folder, 2);
  const int64_t c = add(item_sound, "c", objects_folder, 3);
  // Moving each line to the front of the Trash in turn would leave a, b, c. The command has to
  // keep the order of the selection instead.
  run(command_delete, {c, b, a});  // line order: c, b, a
  EXPECT_EQ(children_of(trash_folder), (std::vector<int64_t>{c, b, a}));
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(InventoryCommandsTest, CutAndPasteMoveCopyAndPasteDuplicate) {
  const int64_t box = add(item_folder, "box", objects_folder);
  const int64_t inner = add(item_folder, "inner", box);
  const int64_t a = add(item_sound, "a", objects_folder, 1);
  const int64_t b = add(item_sound, "b", objects_folder, 2);
  run(command_cut, {b, a});
  // The clipboard keeps the order of the selection, not that of the folder, and the paste puts the
  // rows down in that order.
  EXPECT_EQ(clipboard_.keys, (std::vector<int64_t>{b, a}));
  run(command_paste, {inner});
  EXPECT_EQ(children_of(inner), (std::vector<int64_t>{b, a}));
  // A cut can be pasted once: the keys are dropped after the move, so a second paste does not move
  // the rows again.
  EXPECT_TRUE(clipboard_.keys.empty());
  // A cut folder pasted into its own subfolder stays where it is.
  run(command_cut, {box});
  // `inner` lies inside `box`, so this move would make a folder its own ancestor and cut both off
  // from the tree. The paste leaves the row alone.
  run(command_paste, {inner});
  EXPECT_EQ(links_of(box).parent, objects_folder);
  // Copies get a row each and one more reference on their content.
  run(command_copy, {a});
  run(command_paste, {b});
  const std::vector<int64_t> now = children_of(inner);
  // `inner` held b and a; the copy was pasted onto b and goes directly before it, which gives
  // copy, b, a.
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[1], b);
  EXPECT_EQ(name_of(now[0]), "a");
  // The copy is a new row on the same stored content, so the content gains a reference and is not
  // stored again.
  EXPECT_EQ(reference_count_of(item_sound, test_sign(1)), 2u);
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(InventoryCommandsTest, UnwearingATemporaryTextureSendsItToTheTrashAndRedoesTheSkin) {
  const int64_t worn = add(item_texture, "temp", objects_folder, 7, 1, 1);
  const command_result result = run(command_unwear, {worn});
  // The skin is composed and sent on another thread; its job can be looked for once that thread
  // has ended.
  join_appearance_senders();
  EXPECT_TRUE(result.skin_changed);
  EXPECT_EQ(links_of(worn).parent, trash_folder);
  inventory_transaction transaction;
  // The item goes to the Trash with its worn mark cleared. Left set, the mark would make a purge
  // keep the item.
  EXPECT_EQ(require_item(worn, "test")[item_field::wear_data], 0);
  EXPECT_EQ(transaction.commit(), 0);
  EXPECT_FALSE(jobs_of(REQUEST_TYPE_SET_SKIN).empty());
}

TEST_F(InventoryCommandsTest, PurgingTheTrashKeepsOnlyItsWornItems) {
  const int64_t folder = add(item_folder, "old", objects_folder);
  add(item_sound, "gone", folder, 1);
  const int64_t worn = add(item_shape, "still worn", objects_folder, 2, 1);
  // Deleting the folder takes the sound inside it along, so the purge has to work down through a
  // subtree.
  run(command_delete, {folder});
  inventory_transaction moving;
  // Puts a worn shape directly in the Trash, the one kind of item the purge must spare.
  move_item(worn, trash_folder);
  EXPECT_EQ(moving.commit(), 0);
  const command_result result = run(command_purge_trash, {trash_folder});
  EXPECT_TRUE(result.refill_root);
  EXPECT_EQ(children_of(trash_folder), std::vector<int64_t>{worn});
  EXPECT_FALSE(item_exists(folder));
  // The sound was never selected itself. Its count of 0 shows that the purge released the contents
  // of nested rows too, not just the folder's row.
  EXPECT_EQ(reference_count_of(item_sound, test_sign(1)), 0u);
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(InventoryCommandsTest, ALineWhoseRowHasGoneIsSkipped) {
  const int64_t a = add(item_sound, "a", objects_folder, 1);
  // No row has the key a + 100. It comes first in the selection, so the test also shows that a
  // missing row does not stop the lines after it.
  run(command_delete, {a + 100, a});
  EXPECT_EQ(links_of(a).parent, trash_folder);
}

TEST(ItemLines, LinesNameFoldersAndItemsInTheUsersLanguage) {
  struct row {
    uint8_t language;
    int64_t key;
    uint8_t type;
    const char* name;
    uint8_t worn;
    std::string line;
  };
  // Built-in folders are named by key in the user's language, and the stored "x" is ignored; a
  // user's folder shows its own name. Items get a type prefix and, when worn, a translated ending.
  // Texts are Latin-1, one byte per letter. The German literal is split because a hex escape would
  // otherwise take the following "e" as another digit.
  const row rows[] = {
      {language_english, trash_folder, item_folder, "x", 0, "Trash"},
      {language_german, shapes_folder, item_folder, "x", 0, "Ma\xdf" "e"},
      {language_french, library_folder, item_folder, "x", 0, "Biblioth\xe8que"},
      {language_english, 2000, item_folder, "mine", 0, "mine"},
      {language_english, 2001, item_texture, "sky", 0, "TEX sky"},
      {language_french, 2001, item_object, "chair", 1, "OBJ chair (port\xe9)"},
      {language_english, 2001, item_shape, "tall", 1, "SHP tall (worn)"},
  };
  // The language is a global shared with the other tests, so it is kept here and put back at the
  // end.
  const uint8_t kept = language_index;
  for (const row& r : rows) {
    language_index = r.language;
    // The row starts as zeros and the name is copied without its end, so the zero bytes after it
    // close the name.
    item_row line{};
    put_i64le(&line[item_field::key], r.key);
    line[item_field::type] = r.type;
    std::memcpy(&line[item_field::name], r.name, std::strlen(r.name));
    line[item_field::wear_data] = r.worn;
    EXPECT_EQ(format_item_line(line), r.line) << r.name;
  }
  language_index = kept;
}

TEST(ItemLines, SearchesIgnoreCaseAndAccents) {
  struct row {
    const char* typed;
    uint8_t type;
    const char* name;
    bool found;
  };
  // Both sides are folded, so capitals and accents may be on either one. The search runs over the
  // line as displayed, prefix included: "TEX" finds a texture with any name, but not a sound
  // called "anything".
  const row rows[] = {
      {"SKY", item_texture, "sky", true},      {"e", item_sound, "caf\xe9", true},
      {"TEX", item_texture, "anything", true}, {"TEX", item_sound, "anything", false},
      {"sky", item_texture, "SKY", true},      {"blue", item_texture, "sky", false},
      {"\xc9t\xe9", item_sound, "ETE", true},
  };
  for (const row& r : rows) {
    item_row line{};
    // A key outside the built-in folders, so the line is made from the row's type and name.
    put_i64le(&line[item_field::key], 5000);
    line[item_field::type] = r.type;
    std::memcpy(&line[item_field::name], r.name, std::strlen(r.name));
    EXPECT_EQ(line_matches(line, search_pattern_of(r.typed)), r.found) << r.typed << " / " << r.name;
  }
}

TEST(ItemImport, NamesComeFromTheBaseNameOfThePath) {
  struct row {
    std::u16string path;
    std::string name;
  };
  // Just the last extension is cut, so "tar" stays. Characters outside the one-byte set and
  // control characters are dropped, and a name with nothing left becomes "unnamed". A name of 40
  // letters is cut to 32.
  const row rows[] = {
      {u"/home/me/Sky Blue.png", "Sky Blue"},
      {u"/home/me/.png", "unnamed"},
      {u"/home/me/\u4e2d\u6587.png", "unnamed"},
      {u"/a/caf\u00e9.tar.gz", "caf\xe9.tar"},
      {u"/a/no_extension", "no_extension"},
      {u"/a/" + std::u16string(40, u'x') + u".bmp", std::string(32, 'x')},
      {u"/a/tab\there.png", "tabhere"},
  };
  for (const row& r : rows) EXPECT_EQ(item_name_from_path(r.path), r.name);
}

class ItemImportTest : public WearingTest {
 protected:
  // Makes a small picture of one colour with an outside program. The path is quoted for the shell,
  // since names here contain spaces.
  std::string picture(const std::string& name, const std::string& colour) {
    const std::string path = (folder_ / name).string();
    const std::string command = "convert -size 8x8 xc:" + colour + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ImageMagick is a test package";
    return path;
  }
  // The request carries the path both wide and narrow. Widening byte by byte is right for the
  // ASCII names used here.
  import_request request(const std::string& path) {
    return {std::u16string(path.begin(), path.end()), path};
  }
  // Counts the notes that mark the end of an import. Each import sends one, whether it stored
  // anything or not, so the tests expect one per call.
  size_t import_ends() {
    std::lock_guard<std::mutex> hold(client_.lock);
    return size_t(std::count(client_.notes.begin(), client_.notes.end(), std::pair<int32_t, int32_t>{15, 1000}));
  }
};

TEST_F(ItemImportTest, APictureBecomesATextureInTextures) {
  const std::string path = picture("Sky Blue.png", "skyblue");
  const size_t before = children_of(textures_folder).size();
  import_file(next_import_serial(), request(path));
  EXPECT_EQ(import_ends(), 1u);
  const std::vector<int64_t> now = children_of(textures_folder);
  // The folder may already hold built-in textures, so the test compares with the count before; the
  // new row is the first child.
  ASSERT_EQ(now.size(), before + 1);
  EXPECT_EQ(name_of(now.front()), "Sky Blue");
  std::vector<uint8_t> expected, stored;
  // The expected bytes come from the same preparation run directly on the file, so this checks
  // what the import stores, not how a picture is converted.
  ASSERT_EQ(load_texture_image(path, expected, 0), 0);
  inventory_transaction transaction;
  const item_row row = require_item(now.front(), "test");
  ASSERT_TRUE(read_inventory_container(item_texture, &row[item_field::sign], stored));
  EXPECT_EQ(transaction.commit(), 0);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(row[item_field::type], item_texture);
  uint32_t contrast_bits;
  const float one = 1.0f;
  // The wear data holds the float's bits in little-endian order, so the comparison is made on
  // bits; 1.0 is 0x3F800000.
  std::memcpy(&contrast_bits, &one, 4);
  EXPECT_EQ(get_u32le(&row[item_field::wear_data + 4]), contrast_bits);
  EXPECT_EQ(get_u32le(&row[item_field::wear_data + 12]), 0xFFFFFFFFu);
  EXPECT_EQ(row[item_field::wear_data], 0);
  EXPECT_EQ(row[item_field::origin], 1);
}

TEST_F(ItemImportTest, OnlyTheNewestOfTwoPicturesIsStored) {
  const std::string first = picture("first.png", "red");
  const std::string second = picture("second.png", "blue");
  const size_t before = children_of(textures_folder).size();
  // Both serials are taken before either import runs, so the first is outdated when it starts, as
  // when a user picks a second file while the first is still being read.
  const int32_t older = next_import_serial();
  const int32_t newer = next_import_serial();
  import_file(older, request(first));
  import_file(newer, request(second));
  // The outdated import still reports its end, though it leaves no row.
  EXPECT_EQ(import_ends(), 2u);
  const std::vector<int64_t> now = children_of(textures_folder);
  ASSERT_EQ(now.size(), before + 1);
  EXPECT_EQ(name_of(now.front()), "second");
}

TEST_F(ItemImportTest, AFileThatIsNeitherEndsSilently) {
  const std::string path = (folder_ / "notes.txt").string();
  ASSERT_EQ(std::system(("echo hello > '" + path + "'").c_str()), 0);
  const size_t before = children_of(textures_folder).size();
  import_file(next_import_serial(), request(path));
  // A file that is neither a picture nor another known kind ends like any other import: the end is
  // noted, no row is added and the user sees no message.
  EXPECT_EQ(import_ends(), 1u);
  EXPECT_EQ(children_of(textures_folder).size(), before);
  std::lock_guard<std::mutex> hold(client_.lock);
  EXPECT_TRUE(client_.messages.empty());
}

}  // namespace
}  // namespace tavrin::test
