// server/core/server_catalogue.h: the tables of the server's database.
//
// The catalogue lists every table of "tavrin_server_database.db" with its
// record size, its schema text and its indexes. The slot of a table in this
// list is fixed: every server function reaches a table through the same slot
// of the server's table-handle array, and the file's layout depends on the
// texts exactly as written (blanks included).
//
// Several tables hold earlier layouts; they are still created and opened so
// that the migrations can read them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/str_desc.h"

namespace tavrin {

struct server_index_entry {
  str_desc name;
  str_desc key_columns;  // column names separated by commas, blanks allowed after a comma
};

constexpr size_t server_table_max_indexes = 4;

struct server_table_entry {
  str_desc name;
  uint32_t record_size;
  str_desc schema;
  std::array<server_index_entry, server_table_max_indexes> indexes;

  size_t index_count() const {
    size_t n = 0;
    while (n < indexes.size() && !indexes[n].name.empty()) ++n;
    return n;
  }
};

constexpr size_t server_table_count = 62;
// The migration step is handed the first 59 slots.
constexpr size_t migrated_table_count = 59;

extern const std::array<server_table_entry, server_table_count> server_table_catalogue;

// Slots that the server core reaches by name.
enum server_table_slot : uint32_t {
  table_signature2 = 0,
  table_area_notif = 1,
  table_domain_notif = 2,
  table_members = 3,
  table_domain2 = 4,
  table_area_quotas = 5,
  table_id_interval2 = 6,
  table_object = 7,
  table_locked_meshes = 8,
  table_object_item = 9,
  table_object_item2 = 10,
  table_container = 11,
  table_container2 = 12,
  table_async_delete2 = 13,
  table_async_delete3 = 14,
  table_parameter = 15,
  table_timer_queue = 16,
  table_script_queue = 17,
  table_script_queue3 = 18,
  table_scheduler_queue = 19,
  table_object_move = 20,
  table_sea_object = 21,
  table_listeners2 = 22,
  table_store_fetch = 23,
  table_server_url = 24,
  table_blocking = 25,
  table_cheatout = 26,
  table_particle = 27,
  table_object2 = 28,
  table_object3 = 29,
  table_sn = 30,
  table_object4 = 31,
  table_groupuser = 32,
  table_group_user_to_del = 33,
  table_group_menu = 34,
  table_domain3 = 35,
  table_topic = 36,
  table_discussion = 37,
  table_message = 38,
  table_signaled = 39,
  table_msg_data = 40,
  table_forum_link = 41,
  table_forum_image = 42,
  table_srv_trans = 43,
  table_srv_tri = 44,
  table_ext2_dom = 45,
  table_llg = 46,
  table_server_url2 = 47,
  table_members2 = 48,
  table_oash = 49,
  table_wsbu = 50,
  table_wsbc = 51,
  table_vehic = 52,
  table_nlq = 53,
  table_olg2 = 54,
  table_pausedt = 55,
  table_ban = 56,
  table_groupuser2 = 57,
  table_domain5 = 58,
  table_rhs = 59,
  table_appif = 60,
  table_appfo = 61,
};

}  // namespace tavrin
