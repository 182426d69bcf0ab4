/*
 * Applies operations to the real inventory and to a plain copy in memory, then compares the two.
 * An operation that can fail changes the copy only after the database has reported success, so a
 * failure leaves the copy at the last state known to be stored. The copy keeps child lists, from
 * which the expected sibling links are worked out, and one count per container, changed together
 * with everything that container names. The pool must be built before the random steps draw from
 * it and must outlive the model, which holds only a reference.
 */
#include "tests/inventory/inventory_model.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_tree.h"
#include "tests/inventory/inventory_fixture.h"
#include "tests/support/mesh_blob_fixture.h"

namespace tavrin::test {

namespace {

bool is_zero(const sign16& sign) {
  for (uint8_t b : sign)
    if (b) return false;
  return true;
}

// The signature of its text names a script's container, so equal texts share one container and add
// to the same count.
sign16 sign_of_text(const std::string& text) {
  signature s;
  compute_signature(text.data(), text.size(), s);
  sign16 out;
  std::memcpy(out.data(), s.bytes, 16);
  return out;
}

mesh_texture_key as_texture_key(const sign16& sign) {
  mesh_texture_key key;
  std::copy(sign.begin(), sign.end(), key.begin());
  return key;
}

}  // namespace

// The order of the steps matters, because later contents name earlier ones by index: raw holds
// textures at 0 to 5, sounds at 6 to 9 and data at 10 to 13, so raw[6] is the first sound.
void content_pool::build(uint32_t seed, size_t largest) {
  std::mt19937 random(seed);
  uint32_t n = 5000;
  auto add_raw = [&](uint8_t typ) {
    container_name name{typ, test_sign(n++)};
    // n has already moved on: the container signed 5000 is filled from seed 5001. A length of 0 is
    // possible, so empty contents are covered too.
    contents[name] = pattern_bytes(random() % (largest + 1), n);
    raw.push_back(name);
    return name;
  };
  for (int i = 0; i < 6; ++i) add_raw(item_texture);
  for (int i = 0; i < 4; ++i) add_raw(item_sound);
  for (int i = 0; i < 4; ++i) add_raw(item_data);
  // Meshes: one naming a texture, one naming another beside an empty slot.
  std::vector<std::vector<sign16>> mesh_textures = {{raw[0].second}, {sign16{}, raw[1].second}};
  for (const auto& textures : mesh_textures) {
    container_name name{item_mesh, test_sign(n++)};
    std::vector<mesh_texture_key> keys;
    for (const sign16& t : textures) {
      keys.push_back(as_texture_key(t));
      // An empty slot stays in the blob but is no dependency, so nothing is counted for it.
      if (!is_zero(t)) depends_on[name].push_back({item_texture, t});
    }
    contents[name] = mesh_blob_naming_textures(keys);
    meshes.push_back(name);
  }
  // Objects: a mesh and a texture item; a mesh and the first object; a sound
  // beside an empty entry.
  auto add_object = [&](std::vector<sign16> parts,
                        std::vector<std::pair<uint8_t, sign16>> items) {
    container_name name{item_object, test_sign(n++)};
    contents[name] = object_content(parts, items);
    for (const sign16& p : parts) depends_on[name].push_back({item_mesh, p});
    for (const auto& [typ, s] : items)
      if (!is_zero(s)) depends_on[name].push_back({typ, s});
    objects.push_back(name);
  };
  add_object({meshes[0].second}, {{item_texture, raw[2].second}});
  // Names the first object, so that one has to be added before. Giving this object to an empty
  // store counts seven containers once each: itself, its mesh and that mesh's texture, the first
  // object, and the mesh and two textures below that one.
  add_object({meshes[1].second}, {{item_object, objects[0].second}});
  add_object({}, {{item_sound, raw[6].second}, {item_data, sign16{}}});
  for (int i = 0; i < 5; ++i) {
    // The texts run from 15 to 12015 bytes, so the longest need more than one page.
    scripts.push_back("script number " + std::to_string(i) + std::string(size_t(i) * 3000, 'x'));
    contents[{item_script, sign_of_text(scripts.back())}] =
        std::vector<uint8_t>(scripts.back().begin(), scripts.back().end());
  }
}

// The model's rows are written out here and not read back from the database, so a wrong default
// tree shows up in the comparison. The child order below is the expected sibling order. The counts
// are left alone, so this belongs at the start of a new model.
void inventory_model::create_default_tree() {
  tavrin::create_default_tree();
  rows_.clear();
  rows_[root_folder] = {no_item, {objects_folder, bvh_folder, shapes_folder, sounds_folder,
                                  textures_folder, library_folder, temporary_folder, trash_folder},
                        item_folder, {}, "Inventory", false};
  const std::pair<int64_t, const char*> folders[] = {
      {objects_folder, "Objects"}, {bvh_folder, "BVH"},          {shapes_folder, "Shapes"},
      {sounds_folder, "Sounds"},   {textures_folder, "Textures"}, {library_folder, "Library"},
      {temporary_folder, "Temporary"}, {trash_folder, "Trash"}};
  for (const auto& [key, name] : folders) rows_[key] = {root_folder, {}, item_folder, {}, name, false};
}

// Adds step to the container and to everything below it. One that is reached by two paths is
// changed twice, once for each reference.
void inventory_model::count_closure(const container_name& content, int step) {
  auto deps = pool_.depends_on.find(content);
  if (deps != pool_.depends_on.end())
    for (const container_name& d : deps->second) count_closure(d, step);
  uint32_t& count = counts_[content];
  count = uint32_t(int64_t(count) + step);
  // The stored side has no entry for a container that is gone, so a zero left here would make the
  // two maps differ.
  if (count == 0) counts_.erase(content);
}

// Works on the database only and needs an open transaction; the caller adjusts the counts after
// the commit. A new container is stored after the ones it names, so those exist by then. For one
// already stored a single call is made, yet the model still counts the whole closure, so that call
// is expected to reach the named containers as well.
void inventory_model::give(const container_name& content) {
  if (inventory_container_exists(content.first, content.second.data())) {
    add_container_references(content.first, content.second.data());
  } else {
    auto deps = pool_.depends_on.find(content);
    if (deps != pool_.depends_on.end())
      for (const container_name& d : deps->second) give(d);
    const std::vector<uint8_t>& bytes = pool_.contents.at(content);
    store_inventory_container(content.first, content.second.data(), bytes.data(),
                              uint32_t(bytes.size()));
  }
}

void inventory_model::take_back(const container_name& content) {
  release_container_references(content.first, content.second.data());
}

bool inventory_model::add_item(int64_t parent, uint8_t type, const container_name& content,
                               bool worn, const std::string& name) {
  inventory_transaction t;
  uint8_t wear[20] = {};
  wear[0] = worn ? 1 : 0;
  sign16 sign{};
  if (type != item_folder) {
    sign = content.second;
    give(content);
  }
  int64_t key = add_inventory_item(type, sign.data(), name, 0, parent, wear, 0, no_item, 0);
  if (t.commit() != 0) return false;
  if (type != item_folder) count_closure(content, +1);
  // Mirrors what the database is expected to store: an empty name becomes no_name, and a longer
  // one is cut to 32 bytes.
  rows_[key] = {parent, {}, type, sign, name.empty() ? "no_name" : name.substr(0, 32), worn};
  rows_[parent].children.insert(rows_[parent].children.begin(), key);
  return true;
}

// The map is sorted, so its last entry has the highest key. It must not be empty. Once the highest
// row is purged, its key can be handed out again.
int64_t inventory_model::new_key() const {
  return std::max<int64_t>(rows_.rbegin()->first + 1, first_user_key);
}

// The sibling must not be the root, which has no parent whose child list could take the new
// folder.
bool inventory_model::insert_folder_after(int64_t sibling, const std::string& name) {
  int64_t key = new_key();
  inventory_transaction t;
  item_row row = default_folder_row(key, name);
  insert_after_sibling(sibling, row);
  if (t.commit() != 0) return false;
  int64_t parent = rows_.at(sibling).parent;
  rows_[key] = {parent, {}, item_folder, {}, name.substr(0, 32), false};
  auto& siblings = rows_[parent].children;
  siblings.insert(std::find(siblings.begin(), siblings.end(), sibling) + 1, key);
  return true;
}

// Climbs from folder towards the root, so it answers whether folder is key itself or lies
// somewhere below it.
bool inventory_model::is_inside(int64_t folder, int64_t key) const {
  if (folder == key) return true;
  if (rows_.at(key).type != item_folder) return false;
  for (int64_t at = folder; at != no_item; at = rows_.at(at).parent)
    if (at == key) return true;
  return false;
}

void inventory_model::unlink(int64_t key) {
  auto& siblings = rows_[rows_.at(key).parent].children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), key));
}

bool inventory_model::move(int64_t key, int64_t folder) {
  inventory_transaction t;
  move_item(key, folder);
  if (t.commit() != 0) return false;
  // Moving a row onto itself or below itself is expected to change nothing. This also covers the
  // root, since every folder lies below it.
  if (is_inside(folder, key)) return true;
  // Has to come before the new parent is set, because unlink finds the child list through the old
  // one.
  unlink(key);
  rows_[key].parent = folder;
  rows_[folder].children.insert(rows_[folder].children.begin(), key);
  return true;
}

bool inventory_model::purge_trash() {
  inventory_transaction t;
  item_row trash = require_item(trash_folder, "purge_trash");
  int64_t first = item_link(trash, item_field::first_child);
  // The Trash lets go of its chain before the purge, because worn items are put back under it and
  // clearing the link afterwards would lose them.
  set_item_link(trash, item_field::first_child, no_item);
  update_item(trash, "purge_trash");
  if (first != no_item) purge_items(first);
  if (t.commit() != 0) return false;
  // The same walk: chains from a stack, worn items back to the Trash's front.
  std::vector<std::vector<int64_t>> chains{rows_[trash_folder].children};
  rows_[trash_folder].children.clear();
  // The order of the walk decides the final order, as each worn item goes to the front. With a
  // folder holding worn item A followed by worn item B, the folder's children wait on the stack, B
  // is put back first and A then lands before it: A, B.
  while (!chains.empty()) {
    std::vector<int64_t> chain = std::move(chains.back());
    chains.pop_back();
    for (int64_t key : chain) {
      // A copy, because the entry may be erased while its values are still needed.
      model_row row = rows_.at(key);
      if (row.type == item_folder) {
        if (!row.children.empty()) chains.push_back(row.children);
        rows_.erase(key);
      } else if (row.worn) {
        rows_[key].parent = trash_folder;
        rows_[trash_folder].children.insert(rows_[trash_folder].children.begin(), key);
      } else {
        if (!is_zero(row.sign)) count_closure({row.type, row.sign}, -1);
        rows_.erase(key);
      }
    }
  }
  return true;
}

bool inventory_model::save_script(int64_t key, const std::string& text, const std::string& name) {
  if (save_inventory_script(key, name, reinterpret_cast<const uint8_t*>(text.data()),
                            uint32_t(text.size()), true) != 0)
    return false;
  model_row& row = rows_.at(key);
  // For a row of another type, success is taken to mean that nothing changed.
  if (row.type != item_script) return true;
  // Saving the same text again takes one off and adds one back, so the count ends where it was.
  if (!is_zero(row.sign)) count_closure({item_script, row.sign}, -1);
  row.sign = sign_of_text(text);
  count_closure({item_script, row.sign}, +1);
  row.name = name.substr(0, 32);
  return true;
}

// Takes a reference that no tree row stands for, so the counts are also tested apart from the
// tree. held_ remembers it for the later release.
bool inventory_model::hold_container(const container_name& content) {
  inventory_transaction t;
  give(content);
  if (t.commit() != 0) return false;
  count_closure(content, +1);
  held_.push_back(content);
  return true;
}

bool inventory_model::drop_held_container() {
  if (held_.empty()) return true;
  inventory_transaction t;
  take_back(held_.back());
  if (t.commit() != 0) return false;
  count_closure(held_.back(), -1);
  held_.pop_back();
  return true;
}

// Draws again until a folder comes up, which gives each folder the same chance. The root is a
// folder and is never purged, so the loop can end.
int64_t inventory_model::random_key(std::mt19937& random, bool folders_only) const {
  for (;;) {
    auto it = rows_.begin();
    std::advance(it, long(random() % rows_.size()));
    if (!folders_only || it->second.type == item_folder) return it->first;
  }
}

void inventory_model::random_step(std::mt19937& random) {
  // Above 80 rows, choices below 50 move something to the Trash, which shuts out both branches
  // that add a row. The model therefore never holds more than 81 rows.
  const bool crowded = rows_.size() > 80;
  uint32_t choice = random() % 100;
  if (crowded && choice < 50) {
    move(random_key(random, false), trash_folder);
    return;
  }
  // Out of 100 choices, 30 add an item, 10 insert a folder after a sibling, 25 move, 7 purge, 10
  // save a script, 10 take a reference and 8 drop one.
  if (choice < 30) {
    uint32_t kind = random() % 10;
    int64_t parent = random_key(random, true);
    bool worn = random() % 20 == 0;
    if (kind < 3) {
      add_item(parent, item_folder, {}, false, "folder " + std::to_string(random() % 1000));
    } else if (kind < 6) {
      const container_name& c = pool_.raw[random() % pool_.raw.size()];
      add_item(parent, c.first, c, worn, random() % 10 == 0 ? "" : "item");
    } else if (kind < 8) {
      const container_name& c = pool_.objects[random() % pool_.objects.size()];
      // Forty letters, to have the name cut at 32.
      add_item(parent, item_object, c, worn, std::string(40, 'o'));
    } else {
      const std::string& text = pool_.scripts[random() % pool_.scripts.size()];
      add_item(parent, item_script, {item_script, sign_of_text(text)}, false, "script");
    }
  } else if (choice < 40) {
    int64_t sibling = random_key(random, false);
    if (sibling != root_folder) insert_folder_after(sibling, "after");
  } else if (choice < 65) {
    move(random_key(random, false), random() % 3 == 0 ? trash_folder : random_key(random, true));
  } else if (choice < 72) {
    purge_trash();
  } else if (choice < 82) {
    // Takes each script in key order with an even chance, so a step may pass all of them and
    // change nothing.
    for (const auto& [key, row] : rows_)
      if (row.type == item_script && random() % 2 == 0) {
        save_script(key, pool_.scripts[random() % pool_.scripts.size()], "edited");
        break;
      }
  } else if (choice < 92) {
    bool object = random() % 3 == 0;
    const auto& list = object ? pool_.objects : pool_.raw;
    hold_container(random() % 4 == 0 ? pool_.meshes[random() % pool_.meshes.size()]
                                     : list[random() % list.size()]);
  } else {
    drop_held_container();
  }
}

// Contents are read only after rows and counts agree, so each container read here is known to be
// stored.
std::string inventory_model::compare_with_database(bool read_contents) const {
  std::string difference = compare_with(take_inventory_snapshot());
  if (!difference.empty() || !read_contents) return difference;
  for (const auto& [name, count] : counts_) {
    std::vector<uint8_t> bytes;
    inventory_transaction t;
    if (!read_inventory_container(name.first, name.second.data(), bytes)) return "damaged container";
    t.commit();
    auto known = pool_.contents.find(name);
    if (known != pool_.contents.end() && bytes != known->second) return "container content differs";
  }
  return "";
}

std::string inventory_model::compare_with(const inventory_snapshot& snapshot) const {
  if (snapshot.items.size() != rows_.size())
    return std::to_string(snapshot.items.size()) + " rows, the model has " +
           std::to_string(rows_.size());
  // Both maps are sorted by key and were just found equal in size, so the two iterators move in
  // step and this one cannot run past the end.
  auto stored = snapshot.items.begin();
  for (const auto& [key, row] : rows_) {
    const item_row& r = (stored++)->second;
    std::string at = "row " + std::to_string(key) + ": ";
    if (item_key(r) != key) return at + "another key " + std::to_string(item_key(r));
    if (item_link(r, item_field::parent) != row.parent) return at + "parent";
    // The root has no parent row, so it is treated as the only one of its siblings.
    const auto& siblings = row.parent == no_item ? std::vector<int64_t>{key} : rows_.at(row.parent).children;
    auto here = std::find(siblings.begin(), siblings.end(), key);
    int64_t prev = here == siblings.begin() ? no_item : *(here - 1);
    int64_t next = here + 1 == siblings.end() ? no_item : *(here + 1);
    int64_t first = row.children.empty() ? no_item : row.children.front();
    if (item_link(r, item_field::prev) != prev) return at + "prev";
    if (item_link(r, item_field::next) != next) return at + "next";
    if (item_link(r, item_field::first_child) != first) return at + "first_child";
    if (r[item_field::type] != row.type) return at + "type";
    if (std::memcmp(&r[item_field::sign], row.sign.data(), 16) != 0) return at + "sign";
    const char* name = reinterpret_cast<const char*>(&r[item_field::name]);
    if (std::string(name, strnlen(name, 32)) != row.name) return at + "name " + std::string(name, strnlen(name, 32));
  }
  std::map<container_name, uint32_t> stored_counts;
  for (const auto& page : snapshot.pages) {
    // The count is taken from page 0, so later pages of the same container are passed over.
    if (get_u16le(&page[container_field::page]) != 0) continue;
    container_name name{page[container_field::typ], {}};
    std::memcpy(name.second.data(), &page[container_field::sign], 16);
    stored_counts[name] = get_u32le(&page[container_field::reference_count]);
  }
  if (stored_counts != counts_) return "the container counts differ from the model's";
  return "";
}

}  // namespace tavrin::test
