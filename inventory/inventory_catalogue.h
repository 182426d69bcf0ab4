// inventory/inventory_catalogue.h: the fifteen tables of INVENTORY.DB.
//
// The position in the catalogue is the table's slot in inventory_tables
// (inventory_database.h). Schema texts and column lists are given to the
// database engine as they stand.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "database/catalogue_database.h"
#include "foundation/str_desc.h"

namespace tavrin {

using inventory_index_entry = catalogue_index_entry;

// The most indexes one table may have. CLIENT_URL2, CL_TRANS, MY_RLS and SERVER_URL2 use both
// places; the other tables fill only the first.
constexpr size_t inventory_table_max_indexes = 2;

using inventory_table_entry = catalogue_table_entry<inventory_table_max_indexes>;

// Each value is the position of its table in inventory_catalogue. A new table needs a value here
// and a row at the same position there, before inventory_table_count, which sizes the array. Two
// rows in the wrong order still compile, but then each number selects the other's table.
enum : uint32_t {
  inventory_keys = 0,
  inventory_parameters = 1,
  inventory_profile = 2,
  inventory_items = 3,
  inventory_old_containers = 4,
  inventory_containers = 5,
  inventory_store_fetch = 6,
  inventory_server_url = 7,
  inventory_client_urls = 8,
  inventory_animations = 9,
  inventory_money_transactions = 10,
  inventory_money_items = 11,
  inventory_tv_info = 12,
  inventory_roles = 13,
  inventory_server_urls = 14,
  inventory_table_count = 15,
};

// Each row gives the table name, the record length in bytes, the columns and the indexes. The
// length is the sum of the column widths and must be changed with them: INCONTAINER6 has 1 + 16 +
// 2 + 7981 = 8000, and STORE_FETCH has 8 + 100 + 2052 = 2160, so wstring100 counts as 100 bytes.
// The columns of an index are listed in key order, separated by commas.
constexpr std::array<inventory_table_entry, inventory_table_count> inventory_catalogue{{
    {"KEYS", 1816, "uint4 nr byte1812 d", {{{"PRIMARY", "nr"}}}},
    {"PARAMETERS", 1028, "uint4 nr byte1024 d", {{{"PRIMARY", "nr"}}}},
    {"PROFILE", 4096, "uint4 nr byte4092 d", {{{"PRIMARY", "nr"}}}},
    {"INVENTORY13", 442, "uint8 key byte434 filler", {{{"key", "key"}}}},
    {"INCONTAINER5", 500, "uint1 typ byte16 sign byte2 page byte481 filler",
     {{{"PRIMARY", "typ,sign,page"}}}},
    {"INCONTAINER6", 8000, "uint1 typ byte16 sign uint2 page byte7981 filler",
     {{{"PRIMARY", "typ,sign,page"}}}},
    {"STORE_FETCH", 2160, "int8 ikey wstring100 index byte2052 filler",
     {{{"PRIMARY", "ikey,index"}}}},
    {"SERVER_URL", 902, "byte16 checksum byte886 filler", {{{"PRIMARY", "checksum"}}}},
    {"CLIENT_URL2", 1024, "byte16 checksum int8 dtf byte1000 data",
     {{{"checksum", "checksum"}, {"dtf", "dtf,checksum"}}}},
    {"ANIMATIONS", 350, "byte2 key byte348 filler", {{{"PRIMARY", "key"}}}},
    {"CL_TRANS", 96, "byte8 tid int8 seq int8 dtf byte72 data",
     {{{"tdtf", "tid,dtf"}, {"seq", "seq"}}}},
    {"CLI_TRI", 36, "byte8 tid int4 tri byte24 data", {{{"PRIMARY", "tid,tri"}}}},
    {"TV_INFO", 328, "byte8 tid byte320 data", {{{"PRIMARY", "tid"}}}},
    {"MY_RLS", 500, "byte8 tid uint4 did int1 rank byte487 data",
     {{{"PRIMARY", "tid,did"}, {"RANK", "rank,tid,did"}}}},
    {"SERVER_URL2", 902, "byte16 checksum byte8 id byte878 filler",
     {{{"PRIMARY", "checksum"}, {"ID", "id,checksum"}}}},
}};

}  // namespace tavrin
