// inventory/body_parts.h: the default avatar body parts, ordinary object
// items in the Library folder (995) under fixed keys below 1024.
//
// At every client start create_default_tree calls give_default_body_parts:
// when the installation key pair exists and the profile holds a valid
// avatar name (client_seam.h), the rows of the former default keys are
// moved into the Trash (6 for a male profile; 7, 8, 9 for a female one),
// and each part of the profile's gender whose key has no row, wherever it
// lies, is built from the program's resources, in table order. A part is a
// mesh container (body_mesh.h), an object container naming it as its one
// mesh part, and the row; content equal to a stored one adds a reference.
//
// Runs inside the caller's INVENTORY.DB transaction.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "inventory/body_arrays.h"

namespace tavrin {

struct body_part_entry {
  int64_t key;
  const char* name;
  int32_t points_id, corners_id;       // the part's resources
  int32_t variant_points_id;           // 0, or the variant merged into the shared body
  int32_t variant_corners_id;
};

std::span<const body_part_entry> male_body_parts();    // 4 parts
std::span<const body_part_entry> female_body_parts();  // 13 parts

// The part's body, loaded (and merged) from its resources.
void load_body_part(const body_part_entry& part, body_arrays& arrays);

// Stores the mesh and the object and adds the row (origin 1, Library).
void create_body_part(const body_arrays& arrays, std::string_view name, int64_t key);

void give_default_body_parts();

// The object container header of a body part (2640 bytes).
std::vector<uint8_t> body_part_object(std::string_view name, uint32_t mesh_weight,
                                      const uint8_t mesh_signature[16]);

}  // namespace tavrin
