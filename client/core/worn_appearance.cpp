/*
 * Takes byte snapshots of the worn shape and skin signatures, falling back to defaults when the
 * inventory database handle is negative.
 */
#include "client/core/worn_appearance.h"

#include <cstring>

#include "avatars/shape_defaults.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_database.h"
#include "inventory/skin_composition.h"

namespace tavrin {

namespace {

bool inventory_is_open() { return inventory_tables.database >= 0; }

}  // namespace

std::vector<uint8_t> read_worn_shape() {
  shape_record shape;
  if (inventory_is_open())
    assemble_worn_shape(shape);
  else
    init_shape_record(shape);
  std::vector<uint8_t> record(sizeof shape);
  // The raw bytes of the struct are the result, so a change to shape_record's layout changes this
  // record too.
  std::memcpy(record.data(), &shape, sizeof shape);
  return record;
}

std::array<std::array<uint8_t, 16>, 6> read_worn_skin_signatures() {
  if (!inventory_is_open()) return {};
  return skin_texture_signatures();
}

}  // namespace tavrin
