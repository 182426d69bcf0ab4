/*
 * Derives the smaller versions of a stored picture, from the level below the top down to 0, and
 * remembers unfinished work in one parameter row. The upload sets that row, derive_texture_levels
 * loads the top level, stores each lower one and resets the row, and resume_texture_levels repeats
 * the derivation if the row is still set at start. Decoding and scaling run between the short
 * transactions, not inside them.
 */
#include "server/world/texture_levels.h"

#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "images/rgba_image.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_parameter.h"
#include "server/world/containers.h"
#include "images/picture_levels.h"

namespace tavrin {

namespace {

#ifdef TAVRIN_TEST_HOOKS
void (*level_probe)(uint8_t level) = nullptr;
void level_stored(uint8_t level) {
  if (level_probe) level_probe(level);
}
#else
void level_stored(uint8_t) {}
#endif

table_handle parameter_table() { return server_tables[table_parameter]; }

// The kind-5 row with every data byte zero.
void zeroed_pending_row(uint8_t row[parameter_record_size]) {
  std::memset(row, 0, parameter_record_size);
  put_u32le(row + parameter_kind, parameter_kind_texture_levels);
}

// Writes the kind-5 row, creating it when missing. Inside a transaction.
void write_pending_row(const uint8_t row[parameter_record_size]) {
  // The insert reports false when the row already exists, and only then is the row overwritten.
  if (!insert_row_unless_present(parameter_table(), row, parameter_record_size))
    update_row(parameter_table(), row, parameter_record_size, "PRIMARY");
}

void clear_pending_texture_levels() {
  server_transaction transaction;
  uint8_t row[parameter_record_size];
  zeroed_pending_row(row);
  write_pending_row(row);
}

// The stored top level, decoded; false (after a trace line) when it cannot
// be decoded.
bool load_top_level(const uint8_t signature[16], uint8_t top_level, std::vector<uint8_t>& blob,
                    rgba_image& picture) {
  {
    server_transaction transaction;
    blob = retrieve_container(texture_container_kind, signature, top_level);
  }
  // The transaction has ended by now, so the decoding does not hold it open.
  if (unpack_container_blob(blob.data(), blob.size(), picture) == 0) return true;
  write_trace("error: derive_texture_levels() : level %u cannot be decoded\n",
              uint32_t(top_level));
  return false;
}

void store_level(const uint8_t signature[16], uint8_t level, const std::vector<uint8_t>& blob) {
  {
    server_transaction transaction;
    store_container(texture_container_kind, signature, level, uint32_t(blob.size()), blob.data());
  }
  // Called outside the block above, so the transaction is over when the probe runs.
  level_stored(level);
}

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
void set_texture_level_probe(void (*probe)(uint8_t level)) { level_probe = probe; }
#endif

void set_pending_texture_levels(const uint8_t signature[16], uint8_t top_level) {
  uint8_t row[parameter_record_size];
  zeroed_pending_row(row);
  row[texture_levels_pending_offset] = 1;
  row[texture_levels_top_level_offset] = top_level;
  std::memcpy(row + texture_levels_signature_offset, signature, 16);
  write_pending_row(row);
}

void derive_texture_levels(const uint8_t signature[16], uint8_t top_level) {
  std::vector<uint8_t> source;
  rgba_image picture;
  if (load_top_level(signature, top_level, source, picture)) {
    // The counter is a signed int so that the loop can end at -1; a byte would wrap from 0 to 255.
    // A top level of 0 makes nothing.
    for (int level = int(top_level) - 1; level >= 0; --level) {
      std::vector<uint8_t> blob;
      // The picture shrinks in place from level to level, while source stays the stored top-level
      // blob throughout.
      if (make_texture_level(uint8_t(level), picture, source.data(), source.size(), blob) != 0) {
        write_trace("error: derive_texture_levels() : level %u cannot be made\n",
                    uint32_t(level));
        break;
      }
      store_level(signature, uint8_t(level), blob);
    }
  }
  // Reached after a failure as well, so a picture that cannot be decoded is not tried again at
  // each start.
  clear_pending_texture_levels();
}

void resume_texture_levels() {
  uint8_t row[parameter_record_size];
  {
    server_transaction transaction;
    zeroed_pending_row(row);
    // A newly inserted row stays all zero beyond its kind and so reads as nothing pending; an
    // existing row is loaded over the buffer.
    if (!insert_row_unless_present(parameter_table(), row, parameter_record_size))
      find_row(parameter_table(), row, parameter_record_size, search_equal, "PRIMARY");
  }
  if (row[texture_levels_pending_offset] == 0) return;
  uint8_t signature[16];
  std::memcpy(signature, row + texture_levels_signature_offset, 16);
  derive_texture_levels(signature, row[texture_levels_top_level_offset]);
}

}  // namespace tavrin
