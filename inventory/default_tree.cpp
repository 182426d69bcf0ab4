/*
 * Creates the default folders that are missing and then the default body parts, all in one
 * transaction. The root and Objects come first because the other folders are placed after siblings
 * that must already exist.
 */
#include "inventory/default_tree.h"

#include <algorithm>
#include <cstring>

#include "inventory/body_parts.h"
#include "inventory/inventory_tree.h"

namespace tavrin {

namespace {

// The row named by after must exist when its entry's turn comes, so Shapes stands before Sounds,
// Textures before Library, and Library before Temporary.
struct later_folder {
  int64_t key;
  const char* name;
  int64_t after;
};

// Each goes directly after its sibling when missing; so a new inventory
// reads Objects, Shapes, Sounds, Textures, Library, Temporary, Trash.
constexpr later_folder later_folders[] = {
    {trash_folder, "Trash", objects_folder},        {textures_folder, "Textures", objects_folder},
    {shapes_folder, "Shapes", objects_folder},      {sounds_folder, "Sounds", shapes_folder},
    {library_folder, "Library", textures_folder},   {temporary_folder, "Temporary", library_folder},
};

void add_root_and_objects() {
  item_row root = default_folder_row(root_folder, "Inventory");
  insert_item(root, "create_default_tree", true);
  // An existing Objects folder is left where it is; only a new one is linked under the root.
  if (item_exists(objects_folder)) return;
  item_row objects = default_folder_row(objects_folder, "Objects");
  insert_item(objects, "create_default_tree");
  link_as_first_child(objects_folder, root_folder);
}

void add_missing_after(int64_t key, const char* name, int64_t after) {
  if (item_exists(key)) return;
  item_row row = default_folder_row(key, name);
  insert_after_sibling(after, row);
}

}  // namespace

item_row default_folder_row(int64_t key, std::string_view name) {
  item_row row{};
  set_item_link(row, item_field::key, key);
  std::memcpy(&row[item_field::created], "20170101120000", item_field::created_size);
  row[item_field::type] = item_folder;
  // The links need no_item explicitly, since the zero left by row{} is the root's key.
  for (size_t link : {item_field::parent, item_field::prev, item_field::next,
                      item_field::first_child})
    set_item_link(row, link, no_item);
  std::memcpy(&row[item_field::name], name.data(), std::min(name.size(), item_field::name_size));
  return row;
}

void create_default_tree() {
  inventory_transaction transaction;
  add_root_and_objects();
  // Later insertions push earlier ones back: Objects, Trash becomes Objects, Textures, Trash, and
  // then Objects, Shapes, Textures, Trash.
  for (const later_folder& folder : later_folders)
    add_missing_after(folder.key, folder.name, folder.after);
  // The parts are put into Library, so this must follow the loop that creates it.
  give_default_body_parts();
  add_missing_after(bvh_folder, "BVH", objects_folder);
  commit_or_fail(transaction, "create_default_tree");
}

}  // namespace tavrin
