/*
 * Migrates domain records between layouts and repairs them in place. The moves drain the source
 * table through a conversion function, whereas the repairs walk a table by id and write back what
 * their callback changed. The signature repair works on the older layout and looks pictures up in
 * the new container table, so it needs the containers moved first and the domains not yet moved
 * on.
 */
#include <array>
#include <cstring>

#include "foundation/bytes.h"
#include "server/core/tables/container_layout_conversion.h"
#include "server/core/tables/domain_layout_conversion.h"
#include "server/core/tables/migration_steps.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {
namespace {

constexpr uint8_t picture_container_type = 11;

template <size_t source_size, size_t destination_size>
void move_domains(const migration_tables& t, uint32_t from, uint32_t to,
                  void (*convert)(const uint8_t*, uint8_t*)) {
  std::array<uint8_t, source_size> record{};
  std::array<uint8_t, destination_size> converted{};
  while (read_first_record(t, from, record.data(), record.size(), "primary")) {
    delete_record(t, from, record.data(), record.size(), "primary");
    // The converted buffer is reused for each record, so convert must set every byte or values of
    // the previous domain would carry over.
    convert(record.data(), converted.data());
    insert_record(t, to, converted.data(), converted.size());
  }
}

// Calls change(record) for every record after domain id 0 in key order and
// writes back the records for which it returns true.
template <size_t size, class Change>
void for_each_domain_after_0(const migration_tables& t, uint32_t slot, Change change) {
  std::array<uint8_t, size> record{};
  while (read_next_record(t, slot, record.data(), record.size(), "primary")) {
    // The id is saved before the callback runs, then put alone into a zeroed record, so the next
    // read continues from this key whatever the callback changed.
    uint32_t id = get_u32le(record.data());
    if (change(record.data())) update_record(t, slot, record.data(), record.size(), "primary");
    record.fill(0);
    put_u32le(record.data(), id);
  }
}

bool picture_exists(const migration_tables& t, const uint8_t* signature) {
  std::array<uint8_t, container_page_size> page{};
  // The lookup key is the type byte followed by the signature, with the rest of the page left
  // zero.
  page[0] = picture_container_type;
  std::memcpy(page.data() + 1, signature, domain_signature_size);
  return read_equal_record(t, table_container2, page.data(), page.size(), "PRIMARY");
}

bool all_zero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

}  // namespace

void move_domains_2_to_3(const migration_tables& t) {
  move_domains<domain2_record_size, domain3_record_size>(t, table_domain2, table_domain3,
                                                         convert_domain2_record);
}

void move_domains_3_to_5(const migration_tables& t) {
  move_domains<domain3_record_size, domain5_record_size>(t, table_domain3, table_domain5,
                                                         convert_domain3_record);
}

void repair_domain_signatures(const migration_tables& t) {
  for_each_domain_after_0<domain3_record_size>(t, table_domain3, [&](uint8_t* record) {
    uint8_t* signature = record + domain3_signature_offset;
    // An empty signature or one whose picture is found needs no repair, and returning false skips
    // the write.
    if (all_zero(signature, domain_signature_size) || picture_exists(t, signature)) return false;
    uint8_t candidate[domain_signature_size];
    // Tries all 256 values for the one byte passed to shifted_signature and keeps the first
    // candidate with a stored picture. The counter is wider than a byte because a uint8_t would
    // wrap from 255 to 0 and never end the loop.
    for (uint32_t first = 0; first < 256; ++first) {
      shifted_signature(signature, uint8_t(first), candidate);
      if (picture_exists(t, candidate)) {
        std::memcpy(signature, candidate, domain_signature_size);
        return true;
      }
    }
    // No candidate matched, so the domain is left without a picture.
    std::memset(signature, 0, domain_signature_size);
    return true;
  });
}

void clear_domain5_tails(const migration_tables& t) {
  for_each_domain_after_0<domain5_record_size>(t, table_domain5, [](uint8_t* record) {
    clear_domain5_tail(record);
    return true;
  });
}

void set_domain5_level6_values(const migration_tables& t) {
  for_each_domain_after_0<domain5_record_size>(t, table_domain5, [](uint8_t* record) {
    set_domain5_level6_value(record);
    return true;
  });
}

}  // namespace tavrin
