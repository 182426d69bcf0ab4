/*
 * Finds or makes the installation's identity and keeps its database record and its file in step.
 * The record wins over the file, and random bytes are drawn only when neither yields an identity.
 * The file is accepted only with the right length and a matching check value, and is replaced
 * through a temporary file.
 */
#include "client/core/installation_identity.h"

#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/adler32.h"
#include "foundation/crypto/random.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"
#include "inventory/parameters_record.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

constexpr size_t random_part = 12;
// Index 16, the byte right after the identity.
constexpr size_t reserved_byte = installation_identity_size;  // in the record's data

std::string config_folder() {
  // An empty variable counts as unset.
  std::string config = environment_value("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  std::string home = home_folder();
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

uint32_t serial_check_value(const uint8_t* twelve_bytes) {
  uint32_t value = adler32_start;
  adler32_update(value, twelve_bytes, random_part);
  return value;
}

bool is_valid_serial(const uint8_t* value, size_t length) {
  // The length is tested first, so a shorter buffer is never read.
  return length == installation_identity_size &&
         get_u32le(value + random_part) == serial_check_value(value);
}

std::string serial_file_path() {
  std::string config = config_folder();
  return config.empty() ? std::string() : config + "/tavrin/serial";
}

bool read_registry_serial(installation_identity& identity) {
  std::string path = serial_file_path();
  if (path.empty()) return false;
  std::string bytes;
  // The limit is one byte above a valid file, so that a longer one is not cut to 16 bytes and
  // accepted.
  if (read_whole_file(path, bytes, installation_identity_size + 1) != 0) return false;
  const uint8_t* value = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!is_valid_serial(value, bytes.size())) return false;
  std::memcpy(identity.data(), value, installation_identity_size);
  return true;
}

bool write_registry_serial(const installation_identity& identity) {
  std::string config = config_folder();
  if (config.empty()) return false;
  // The result is ignored, since a missing parent shows when the subfolder is created.
  folder_create(config);
  std::string folder = config + "/tavrin";
  if (folder_create(folder) != 0) return false;
  std::string path = folder + "/serial";
  std::string temporary = path + ".new";
  int file = file_open(temporary, file_access::read_write, file_disposition::create_always, 0600);
  if (file < 0) return false;
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  bool written = file_write_at(file, identity.data(), identity.size(), 0) == int64_t(identity.size()) &&
                 file_sync(file) == 0;
  file_close(file);
  if (!written || file_rename(temporary, path) != 0) {
    file_delete(temporary);
    return false;
  }
  // Makes the rename itself durable.
  folder_sync(folder);
  return true;
}

void get_installation_identity(installation_identity& identity, uint8_t& reserved) {
  db_handle db = inventory_tables.database;
  // One transaction spans the lookup and the insert.
  if (db_begin_transaction(db) != 0) program_error("get_installation_identity: no transaction");
  parameters_row_bytes row;
  if (read_parameters_record(parameters_installation_identity, row, "get_installation_identity")) {
    std::memcpy(identity.data(), &row[parameters_row::data], installation_identity_size);
    reserved = row[parameters_row::data + reserved_byte];
    write_registry_serial(identity);
  } else {
    reserved = 0;
    if (!read_registry_serial(identity)) {
      gen_random(random_part, identity.data());
      // Must follow gen_random, since it covers the 12 bytes just drawn.
      put_u32le(&identity[random_part], serial_check_value(identity.data()));
      write_registry_serial(identity);
    }
    // Only the identity bytes are set here; the rest of the row is as read_parameters_record left
    // it.
    std::memcpy(&row[parameters_row::data], identity.data(), installation_identity_size);
    insert_parameters_record(row, "get_installation_identity");
  }
  if (db_end_transaction(db) != 0) program_error("get_installation_identity: transaction failed");
}

}  // namespace tavrin
