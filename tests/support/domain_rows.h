// tests/support/domain_rows.h: a domain written straight into a stopped
// server's database: the areas it rents (their quota rows name it), its
// own row and its members with their ranks. The server sees it at its next
// start. The caller installs the page cipher (install_default_db_page_cipher).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_members2.h"
#include "server/world/area_quotas.h"

namespace tavrin {

struct planted_member {
  std::array<uint8_t, 16> signature{};
  int8_t rank = 1;  // 1: a resident
};

// A place in the login's form: x east and y north as area << 24 | mm << 8,
// z up as level << 24 | mm << 8, the heading (0: north).
struct planted_place {
  uint32_t x = 0, y = 0, z = 0;
  uint16_t heading = 0;
};

struct planted_domain {
  uint32_t id = 1;
  std::vector<uint16_t> areas;  // make_area(x, y)
  std::vector<planted_member> members;
  uint8_t fixed_hour = 0;  // 0: the sky follows the clock
  // Set: the domain is listed with this arrival point, where the server
  // puts new users.
  std::optional<planted_place> arrival;
};

inline planted_member member_of(const uint8_t signature[16], int8_t rank) {
  planted_member member;
  std::memcpy(member.signature.data(), signature, 16);
  member.rank = rank;
  return member;
}

namespace domain_rows_detail {

inline ::testing::AssertionResult rent_area(uint16_t area, uint32_t domain_id) {
  uint8_t row[area_quota_size];
  if (!read_area_row(area, row)) return ::testing::AssertionFailure() << "no quota row for area " << area;
  put_u32le(row + area_quota_domain_id, domain_id);
  if (db_update(server_tables[table_area_quotas], row, sizeof row, "area") != 0)
    return ::testing::AssertionFailure() << "the quota row of area " << area << " was not updated";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult insert_domain_row(const planted_domain& domain) {
  uint8_t row[domain_row_size] = {};
  put_u32le(row + domain_row_id, domain.id);
  put_u16le(row + domain_name, u'R');
  row[domain_owner_settings] = domain.fixed_hour;
  if (domain.arrival) {
    row[domain_listed] = 1;
    row[domain_arrival_flag] = 1;
    uint8_t* point = row + domain_arrival_point;
    put_u32le(point, domain.arrival->x);
    put_u32le(point + 4, domain.arrival->y);
    put_u32le(point + 8, domain.arrival->z);
    put_u16le(point + 12, domain.arrival->heading);
  }
  if (db_insert(server_tables[table_domain5], row, sizeof row) != 0)
    return ::testing::AssertionFailure() << "the domain row was not inserted";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult insert_member_row(uint32_t domain_id, const planted_member& member) {
  uint8_t row[member_row_size] = {};
  put_u32le(row + member_domain_id, domain_id);
  std::memcpy(row + member_signature, member.signature.data(), 16);
  row[member_rank] = uint8_t(member.rank);
  if (db_insert(server_tables[table_members2], row, sizeof row) != 0)
    return ::testing::AssertionFailure() << "a member row was not inserted";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult write_domain(const planted_domain& domain) {
  server_transaction transaction;
  for (uint16_t area : domain.areas)
    if (auto done = rent_area(area, domain.id); !done) return done;
  if (auto done = insert_domain_row(domain); !done) return done;
  for (const planted_member& member : domain.members)
    if (auto done = insert_member_row(domain.id, member); !done) return done;
  return ::testing::AssertionSuccess();
}

}  // namespace domain_rows_detail

// Writes the domain into the database file of a stopped server (one that
// started once, so that its tables exist).
inline ::testing::AssertionResult plant_domain_rows(const std::filesystem::path& database,
                                                    const planted_domain& domain) {
  if (open_server_database(database.string()) != 0)
    return ::testing::AssertionFailure() << "cannot open " << database;
  ::testing::AssertionResult done = domain_rows_detail::write_domain(domain);
  close_server_database();
  return done;
}

}  // namespace tavrin
