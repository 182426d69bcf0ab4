// server/world/containers.h: whole content containers in CONTAINER2: storing,
// reading and rewriting them page by page and the existence test; the list
// of the containers that an object container names is
// protocol/object_container_format.h.
//
// A container (kind, signature, level) is a run of 8000-byte rows, pages
// 0, 1, ...; page 0 holds the reference count, the release stamp and the
// length before the first 7964 content bytes, later pages 7980 bytes each
// (server/core/tables/layout_container2.h). The count and stamp of level 0 are the
// container's own.
//
// Every call runs inside the caller's transaction on a server channel
// thread. A database failure other than a duplicate key on insert or "no
// record" where a search may miss ends the process after its trace line.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/str_desc.h"
#include "foundation/time_stamp.h"
#include "protocol/object_container_format.h"

namespace tavrin {

// Container kinds the server treats apart from opaque bytes.
constexpr uint8_t mesh_container_kind = 0;
constexpr uint8_t texture_container_kind = 1;
constexpr uint8_t object_container_kind = 2;
constexpr uint8_t client_data_container_kind = 4;
constexpr uint8_t animation_container_kind = 7;
constexpr uint8_t move_container_kind = 8;
constexpr uint8_t shape_container_kind = 9;
constexpr uint8_t particle_container_kind = 10;
constexpr uint8_t sound_container_kind = 12;

// Stores the content at (kind, signature, level): true when it was new.
// When page 0 already exists nothing is written but a fresh release stamp
// on level 0 (when level 0 is stored); the stored content stays. A new
// level-0 container is listed for deletion with its creation stamp.
bool store_container(uint8_t kind, const uint8_t signature[16], uint8_t level, uint32_t length,
                     const uint8_t* content);

// The whole content of a stored container (it must be stored).
std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16], uint8_t level);

// The same with the caller's own failure lines (formats taking the
// database code): a missing or unreadable page 0, then a later page.
std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                                        str_desc first_page_line, str_desc later_page_line);

// Inserts every page of level 0 of a container that is not stored yet,
// with the given reference count and release stamp, and lists nothing for
// deletion: a container carried over from an older database keeps its
// count and stamp. A failed insert ends the process.
void insert_container_with_head(uint8_t kind, const uint8_t signature[16], uint32_t count,
                                time_stamp stamp, uint32_t length, const uint8_t* content);

// The whole content of a container whose page 0 (of any level) the caller
// has read: the later pages are read.
std::vector<uint8_t> retrieve_container_after_head(const uint8_t head[8000]);

// Rewrites level 0 in place (creating it when missing), keeping the
// reference count; pages beyond the new length are deleted. Not listed for
// deletion. written_head, when given, receives page 0 as written.
void update_container(uint8_t kind, const uint8_t signature[16], uint32_t length,
                      const uint8_t* content, uint8_t* written_head = nullptr);

// Whether (kind, signature) is stored at some level.
bool get_container_info(const uint8_t signature[16], uint8_t kind);

// Object containers: a 2640-byte header, then 80-byte item entries.
constexpr uint32_t object_container_header_size = 2640;
constexpr uint32_t object_container_item_size = 80;
constexpr uint32_t object_container_max_parts = 32;

// The object header of an object container.
constexpr uint32_t header_position = 0;  // row bytes 26..40, 15 bytes
constexpr uint32_t header_move_settings = 16;  // row bytes 65..70
constexpr uint32_t header_attributes = 22;  // row bytes 118..211
constexpr uint32_t header_part_count = 143;
constexpr uint32_t header_first_part = 144;
constexpr uint32_t header_part_size = 78;
// Inside one part of the header.
constexpr uint32_t header_part_position = 0;
constexpr uint32_t header_part_second_position = 14;
constexpr uint32_t header_part_options = 30;
constexpr uint32_t header_part_mesh = 62;

// The item entry as clients see it.
constexpr uint32_t entry_item_number = 0;
constexpr uint32_t entry_type = 4;
constexpr uint32_t entry_state = 5;
constexpr uint32_t entry_name = 6;
constexpr uint32_t entry_cost = 38;
constexpr uint32_t entry_content = 40;
constexpr uint32_t entry_settings = 56;
constexpr uint32_t entry_settings_size = 20;

// Zeros the row and writes its key (kind, signature, level, page).
void set_container_page_key(uint8_t row[8000], uint8_t kind, const uint8_t signature[16],
                            uint8_t level, uint16_t page);

// Page 0 of level 0 of a container, read by the equal search: false when
// it is not stored.
bool read_container_head(uint8_t kind, const uint8_t signature[16], uint8_t row[8000]);
// Writes back a page 0 that was read.
void write_container_head(const uint8_t row[8000]);

}  // namespace tavrin
