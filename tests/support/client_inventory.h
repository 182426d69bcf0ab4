// tests/support/client_inventory.h: the INVENTORY.DB a client process
// needs to log in: a new key pair and a profile with a name.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"

namespace tavrin::test {

// Makes the file at `path` (ASCII name); call it through ASSERT_NO_FATAL_FAILURE.
// With `own_signature`, its 16 bytes receive the avatar's key (the key
// pair's own signature).
inline void seed_client_inventory(const std::filesystem::path& path, const std::string& name,
                                  uint8_t* own_signature = nullptr) {
  ASSERT_EQ(open_inventory_database(path.string()), 0);
  keys_record keys = make_keys_record(installation_key_bits);
  if (own_signature) std::memcpy(own_signature, keys.data() + keys_own_signature, own_signature_size);
  std::vector<uint8_t> row(4 + keys.size(), 0);
  std::memcpy(row.data() + 4, keys.data(), keys.size());
  ASSERT_EQ(db_insert(inventory_tables.tables[inventory_keys], row.data(), row.size()), 0);
  profile_block block{};
  for (size_t i = 0; i < name.size(); ++i) put_u16le(&block[profile::avatar_name + 2 * i], uint16_t(name[i]));
  put_u32le(&block[profile::experience], 1);
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  close_inventory_database();
}

// The seeded INVENTORY.DB that the tests of one suite copy into their
// client folders: made once for each run of the suite (the key pair takes
// long) and removed at its end. `suite` names the file
// ("tavrin_<suite>_inventory_<process>.db" in the test folder).
inline std::filesystem::path suite_inventory_path(const std::string& suite) {
  return std::filesystem::path(::testing::TempDir()) /
         ("tavrin_" + suite + "_inventory_" + std::to_string(process_id()) + ".db");
}
inline void make_suite_inventory(const std::string& suite, const std::string& name) {
  install_default_db_page_cipher();  // the client opens it ciphered
  std::filesystem::remove(suite_inventory_path(suite));
  seed_client_inventory(suite_inventory_path(suite), name);
}

}  // namespace tavrin::test
