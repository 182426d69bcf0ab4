/*
 * Builds the default body parts from the program's resources and enters them in the inventory.
 * give_default_body_parts picks the table for the profile's gender, skips keys that already have a
 * row, and for each remaining part loads the arrays, merging a variant where the table names one.
 * create_body_part then stores the mesh, an object container that names the mesh by signature, and
 * last the row that names the object. The signatures chain these steps together, so their order is
 * fixed.
 */
#include "inventory/body_parts.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "foundation/crypto/signature.h"
#include "inventory/body_mesh.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

constexpr body_part_entry male_parts[] = {
    {24, "Male_Head", 3000, 3001, 0, 0},
    {26, "Male_Body", 3002, 3003, 0, 0},
    {30, "Male_Fingernails", 3004, 3005, 0, 0},
    {31, "Male_Toenails", 3006, 3007, 0, 0},
};

// The three bodies share resources 3102 and 3103 and differ only in the variant pair merged into
// them. Keys identify a part across starts, so a changed key makes the part count as missing.
constexpr body_part_entry female_parts[] = {
    {25, "Female_Head", 3100, 3101, 0, 0},
    {27, "Female_Body_Flat", 3102, 3103, 3104, 3105},
    {28, "Female_Body_Medium", 3102, 3103, 3106, 3107},
    {29, "Female_Body_High", 3102, 3103, 3108, 3109},
    {32, "Female_Fingernails0", 3110, 3111, 0, 0},
    {33, "Female_Fingernails1", 3112, 3113, 0, 0},
    {34, "Female_Fingernails2", 3114, 3115, 0, 0},
    {35, "Female_Fingernails3", 3116, 3117, 0, 0},
    {36, "Female_Fingernails4", 3118, 3119, 0, 0},
    {37, "Female_Toenails_Flat", 3120, 3121, 0, 0},
    {38, "Female_Toenails_Medium", 3122, 3123, 0, 0},
    {39, "Female_Toenails_High", 3124, 3125, 0, 0},
    {42, "Female_Head_2", 3140, 3141, 0, 0},
};

constexpr int64_t former_male_keys[] = {6};
constexpr int64_t former_female_keys[] = {7, 8, 9};

// The object container header's fields.
namespace body_object {
constexpr size_t weight = 22;      // u16
constexpr size_t name = 24;        // 32 characters
constexpr size_t name_size = 32;
constexpr size_t creator = 88;     // 16 bytes
constexpr size_t day = 108;        // u16: days from 2014-01-01
constexpr size_t permissions = 110;  // u16
constexpr uint16_t permission_word = 1008;
// The part's 32 bytes end at 174 + 32 = 206, where the mesh signature begins.
constexpr size_t mesh_part = 174;  // 32 bytes of mesh part 0
constexpr size_t mesh_part_shown = mesh_part + 11;
constexpr size_t mesh_part_colour = mesh_part + 12;  // 3 bytes
constexpr size_t mesh_signature = 206;
}  // namespace body_object

// A fixed date, not today's: 1826 days to 2019-01-01 plus 63 more give 1889. The object's bytes,
// and so its signature, therefore do not depend on the day the part is made.
uint16_t body_part_day() {
  return uint16_t(calendar_day_number(2019, 3, 5) - calendar_day_number(2014, 1, 1));
}

}  // namespace

std::span<const body_part_entry> male_body_parts() { return male_parts; }
std::span<const body_part_entry> female_body_parts() { return female_parts; }

void load_body_part(const body_part_entry& part, body_arrays& arrays) {
  load_body_resources(arrays, part.points_id, part.corners_id);
  // A zero variant id means the shared resources are already the whole body.
  if (part.variant_points_id == 0) return;
  body_arrays variant;
  load_body_resources(variant, part.variant_points_id, part.variant_corners_id);
  merge_body_arrays(arrays, variant);
}

// Fields not set here stay zero. A weight above 65535 is stored as 65535, and a name of 32 bytes
// or more fills its field with no terminating zero. The creator is the user's own signature, so
// the same part yields different object bytes for different users.
std::vector<uint8_t> body_part_object(std::string_view name, uint32_t mesh_weight,
                                      const uint8_t mesh_signature[16]) {
  namespace f = body_object;
  std::vector<uint8_t> header(object_container_format::header_size, 0);
  put_u16le(&header[f::weight], uint16_t(std::min<uint32_t>(mesh_weight, 0xFFFF)));
  std::memcpy(&header[f::name], name.data(), std::min(name.size(), f::name_size));
  const std::array<uint8_t, 16> creator = client_own_signature();
  std::memcpy(&header[f::creator], creator.data(), creator.size());
  put_u16le(&header[f::day], body_part_day());
  put_u16le(&header[f::permissions], f::permission_word);
  header[object_container_format::part_count] = 1;
  header[f::mesh_part_shown] = 1;
  std::fill_n(&header[f::mesh_part_colour], 3, uint8_t(255));
  std::memcpy(&header[f::mesh_signature], mesh_signature, 16);
  return header;
}

void create_body_part(const body_arrays& arrays, std::string_view name, int64_t key) {
  const body_mesh mesh = build_body_mesh(arrays);
  signature mesh_signature;
  // Signed only once build_body_mesh has written the weight into the blob; a later change to the
  // blob would no longer match the signature.
  compute_signature(mesh.blob.data(), mesh.blob.size(), mesh_signature);
  store_inventory_container(item_mesh, mesh_signature.bytes, mesh.blob.data(), uint32_t(mesh.blob.size()));
  const std::vector<uint8_t> object = body_part_object(name, mesh.weight, mesh_signature.bytes);
  signature object_signature;
  compute_signature(object.data(), object.size(), object_signature);
  store_inventory_container(item_object, object_signature.bytes, object.data(), uint32_t(object.size()));
  add_inventory_item(item_object, object_signature.bytes, name, 0, library_folder, nullptr, 1, key, 0);
}

void give_default_body_parts() {
  if (!client_has_installation_keys() || !client_has_valid_avatar_name()) return;
  const bool male = client_profile_gender() == 0;
  const std::span<const int64_t> former =
      male ? std::span<const int64_t>(former_male_keys) : std::span<const int64_t>(former_female_keys);
  // Former parts are moved, not deleted, so their rows stay until the Trash is purged.
  for (int64_t key : former)
    if (item_exists(key)) move_item(key, trash_folder);
  for (const body_part_entry& part : male ? male_body_parts() : female_body_parts()) {
    // Looks for the key in any folder, so a part the user moved to the Trash is not made again;
    // once its row is purged, the next run builds it anew.
    if (item_exists(part.key)) continue;
    // Made anew for each part, so no points or corners of the previous one remain.
    body_arrays arrays;
    load_body_part(part, arrays);
    create_body_part(arrays, part.name, part.key);
  }
}

}  // namespace tavrin
