// tests/inventory/inventory_model.h: a plain in-memory model of the tree
// and of the container counts, and the operations that change both the
// database and the model the same way. The sequence and crash tests drive
// INVENTORY.DB through it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tavrin::test {

using sign16 = std::array<uint8_t, 16>;
using container_name = std::pair<uint8_t, sign16>;

struct model_row {
  int64_t parent = -1;
  std::vector<int64_t> children;  // folders
  uint8_t type = 3;
  sign16 sign{};
  std::string name;
  bool worn = false;
};

// Contents the operations hand out: textures, sounds, data, meshes naming
// textures, objects naming meshes, items and other objects.
struct content_pool {
  std::map<container_name, std::vector<uint8_t>> contents;
  std::vector<container_name> raw;      // no dependencies
  std::vector<container_name> objects;  // type 2
  std::vector<container_name> meshes;
  std::vector<std::string> scripts;
  // The direct dependencies (non-zero) of a container.
  std::map<container_name, std::vector<container_name>> depends_on;
  void build(uint32_t seed, size_t largest);
};

class inventory_model {
 public:
  explicit inventory_model(const content_pool& pool) : pool_(pool) {}
  // The default tree as a new inventory holds it (database and model).
  void create_default_tree();

  // Each one is a whole transaction of the database; false when the commit
  // failed.
  bool add_item(int64_t parent, uint8_t type, const container_name& content, bool worn,
                const std::string& name);
  bool insert_folder_after(int64_t sibling, const std::string& name);
  bool move(int64_t key, int64_t folder);
  bool purge_trash();
  bool save_script(int64_t key, const std::string& text, const std::string& name);
  bool hold_container(const container_name& content);
  bool drop_held_container();

  // One random operation.
  void random_step(std::mt19937& random);

  // Empty when the database's rows and counts equal the model's; else the
  // first difference.
  std::string compare_with_database(bool read_contents) const;
  std::string compare_with(const inventory_snapshot& snapshot) const;

  size_t row_count() const { return rows_.size(); }
  const std::map<container_name, uint32_t>& counts() const { return counts_; }

 private:
  void give(const container_name& content);  // +1 on everything it names, itself last
  void take_back(const container_name& content);
  void count_closure(const container_name& content, int step);
  void unlink(int64_t key);
  bool is_inside(int64_t folder, int64_t key) const;
  int64_t new_key() const;
  int64_t random_key(std::mt19937& random, bool folders_only) const;

  const content_pool& pool_;
  std::map<int64_t, model_row> rows_;
  std::map<container_name, uint32_t> counts_;
  std::vector<container_name> held_;
};

}  // namespace tavrin::test
