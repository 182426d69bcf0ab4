/*
 * Copies the domain details of a login reply into the stored row of an already known server. The
 * row is looked up by a checksum of the padded address, changed and written back within one
 * transaction, and only after the commit is the picture requested.
 */
#include "inventory/known_server_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/crypto/md5.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_money_records.h"

namespace tavrin {

namespace {

using url_row = std::array<uint8_t, client_url_domain::row_size>;

// Fills 340 row bytes, 64 + 256 + 16 + 1 + 1 + 2, from info bytes 1 to 340; byte 0 is not copied.
void copy_domain_fields(url_row& row, const uint8_t* info) {
  namespace in = domain_info_record;
  namespace out = client_url_domain;
  std::memcpy(&row[out::title], info + in::title, 64);
  std::memcpy(&row[out::text], info + in::text, 256);
  std::memcpy(&row[out::picture], info + in::picture, 16);
  row[out::setting] = info[in::setting];
  row[out::byte_338] = info[in::byte_338];
  std::memcpy(&row[out::word], info + in::word, 2);
}

bool is_zero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::array<uint8_t, 16> known_server_checksum(std::string_view address) {
  // The zero padding is part of the hashed data, so a short address still hashes all 300 bytes,
  // and addresses that differ only after byte 300 share a checksum.
  uint8_t padded[client_url_domain::address_size] = {};
  std::memcpy(padded, address.data(), std::min(address.size(), sizeof padded));
  std::array<uint8_t, 16> out{};
  md5(padded, sizeof padded, out.data());
  return out;
}

bool update_known_server_info(std::string_view address, const uint8_t* info) {
  const table_handle table = inventory_tables.tables[inventory_client_urls];
  url_row row{};
  const std::array<uint8_t, 16> checksum = known_server_checksum(address);
  // The checksum is placed in the row buffer first because db_retrieve takes its search key from
  // there.
  std::memcpy(&row[client_url_domain::checksum], checksum.data(), checksum.size());
  {
    // The inner block ends the transaction before the picture is requested. An unknown server
    // leaves it early, with nothing written.
    inventory_transaction transaction;
    const int32_t found = db_retrieve(table, row.data(), row.size(), search_equal, "checksum");
    if (found == db_error_not_found) return false;
    if (found != 0) inventory_database_failure("update_known_server_info", "db_retrieve", found);
    copy_domain_fields(row, info);
    const int32_t rc = db_update(table, row.data(), row.size(), "checksum");
    if (rc != 0) inventory_database_failure("update_known_server_info", "db_update", rc);
    const int32_t committed = transaction.commit();
    if (committed != 0) inventory_database_failure("update_known_server_info", "commit", committed);
  }
  const uint8_t* picture = info + domain_info_record::picture;
  // An all-zero signature means there is no picture to fetch. The result is true either way, since
  // the row is already committed.
  if (!is_zero(picture, 16)) client_fetch_cached_picture(picture);
  return true;
}

}  // namespace tavrin
