// client/core/object_loader_queues.h: the two locked queues by which the
// channel-6 thread hands areas and cached objects to the scene, which drains
// both once per frame, and one record maker per kind that the client core
// puts on them.
//
// A record is a byte string that starts with its u32 kind; an area is its
// x byte then its y byte; short information is the area's 9 bytes.
//
//   domain queue (areas, land and domains)
//     0 area data enters      area, next_nr u32, short information
//     1 all objects were put  area
//     2 short info changed    area, short information
//     3 objects deleted       area, first number u16, count u16
//     4 one object            page-0 row (500), mesh parts (32 x 96)
//     6 area data leaves      area
//   object queue (objects in view)
//     0 objects enter         area, next_nr u32, short information
//     1 short info changed    area, short information
//     2 domain byte 14 changed   domain id u32, new byte
//     3 domain byte 15 changed   domain id u32, new byte
//     4 objects deleted       area, first number u16, count u16
//     5 one object            page-0 row, mesh parts, OASh row (448)
//    12 objects leave         area
//
// Threads: any thread puts (each queue has its own lock); the scene's frame
// step takes everything queued so far. A taken record belongs to the taker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t loader_page0_size = 500;
constexpr uint32_t loader_parts_size = 32 * 96;
constexpr uint32_t loader_oash_size = 448;
constexpr uint32_t area_short_info_size = 9;

// Offsets in a record after its u32 kind: the makers below write them and
// the scene's readers read them.
namespace loader_record_at {
constexpr uint32_t area = 4;
// area enters: area, next_nr, short information
constexpr uint32_t entered_count = 6, entered_key = 10, entered_size = 19;
// short information changed: area, short information
constexpr uint32_t changed_key = 6, changed_size = 15;
// domain byte changed: domain id, new byte
constexpr uint32_t flag_domain = 4, flag_value = 8, flag_size = 9;
// objects deleted: area, first number, count
constexpr uint32_t removed_first = 6, removed_count = 8, removed_size = 10;
// one object: page-0 row, mesh parts, then on the object queue the OASh row
constexpr uint32_t object_row = 4, object_parts = object_row + loader_page0_size;
constexpr uint32_t shape_size = object_parts + loader_parts_size;
constexpr uint32_t object_oash = shape_size, object_size = object_oash + loader_oash_size;
// records that carry only their area
constexpr uint32_t area_size = 6;
}  // namespace loader_record_at

enum domain_record_kind : uint32_t {
  domain_area_enters = 0,
  domain_area_objects_put = 1,
  domain_area_info_changed = 2,
  domain_objects_deleted = 3,
  domain_one_object = 4,
  domain_area_leaves = 6,
};

enum object_record_kind : uint32_t {
  object_area_enters = 0,
  object_area_info_changed = 1,
  object_domain_byte14_changed = 2,
  object_domain_byte15_changed = 3,
  object_objects_deleted = 4,
  object_one_object = 5,
  object_area_leaves = 12,
};

struct loader_area {
  uint8_t x = 0, y = 0;
  bool operator==(const loader_area&) const = default;
};

using loader_record = std::vector<uint8_t>;

void put_domain_area_enters(loader_area area, uint32_t next_nr, const uint8_t short_info[9]);
void put_domain_area_objects_put(loader_area area);
void put_domain_area_info_changed(loader_area area, const uint8_t short_info[9]);
void put_domain_objects_deleted(loader_area area, uint16_t first, uint16_t count);
void put_domain_one_object(const uint8_t page0[500], const uint8_t parts[32 * 96]);
void put_domain_area_leaves(loader_area area);

void put_object_area_enters(loader_area area, uint32_t next_nr, const uint8_t short_info[9]);
void put_object_area_info_changed(loader_area area, const uint8_t short_info[9]);
// kind: object_domain_byte14_changed or object_domain_byte15_changed.
void put_object_domain_byte_changed(uint32_t kind, uint32_t domain_id, uint8_t value);
void put_object_objects_deleted(loader_area area, uint16_t first, uint16_t count);
void put_object_one_object(const uint8_t page0[500], const uint8_t parts[32 * 96], const uint8_t oash[448]);
void put_object_area_leaves(loader_area area);

std::vector<loader_record> take_domain_queue();
std::vector<loader_record> take_object_queue();
// Records put and not taken yet (any thread).
size_t loader_records_queued();

// The kind of a record (its first u32).
uint32_t loader_record_kind(const loader_record& record);

}  // namespace tavrin
