// server/core/tables/server_catalogue.h: the tables of the server's database.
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

#include "database/catalogue_database.h"
#include "foundation/str_desc.h"

namespace tavrin {

using server_index_entry = catalogue_index_entry;

// SIGNATURE2, OBJECT_ITEM, OBJECT_ITEM2 and MEMBERS2 use all four places; a table with a fifth
// index needs a larger value here.
constexpr size_t server_table_max_indexes = 4;

using server_table_entry = catalogue_table_entry<server_table_max_indexes>;

// One more than the highest slot, 61. Too many catalogue rows fail to compile, but a missing row
// would only leave an empty entry at the end, so change this together with the enum and the rows.
constexpr size_t server_table_count = 62;
// The migration step is handed the first 59 slots.
constexpr size_t migrated_table_count = 59;

// Slots that the server core reaches by name.
enum server_table_slot : uint32_t {
  // Each value is the position of the table's row in server_table_catalogue, and position alone
  // pairs the two lists. Swapping two rows of equal size, such as OBJECT2 and OBJECT3 with 500
  // bytes each, would still compile and send records to the wrong table.
  table_signature2 = 0,
  table_area_notif = 1,
  table_domain_notif = 2,
  // Source of the move to MEMBERS2 (slot 48), after which it stays empty.
  table_members = 3,
  // First of three domain layouts, whose records grow from 487 to 488 to 732 bytes; the domain_id
  // and rent fields in front keep their places.
  table_domain2 = 4,
  table_area_quotas = 5,
  table_id_interval2 = 6,
  // The object layouts are in slots 7, 28, 29 and 31; slot 30 is another table, so the next layout
  // cannot be found by adding one. Their schema texts are identical because only the content of
  // the 490 data bytes differs.
  table_object = 7,
  table_locked_meshes = 8,
  // The same 480 bytes as OBJECT_ITEM2, yet not the same layout: the name starts at byte 12 and
  // has 18 bytes here, against byte 16 and 32 bytes there. A byte-for-byte copy would misplace it.
  table_object_item = 9,
  table_object_item2 = 10,
  // The key takes 20 bytes (1 + 16 + 1 + 2), which leaves 480 for data here and 7980 in
  // CONTAINER2. Page numbers therefore do not carry over from one table to the other.
  table_container = 11,
  table_container2 = 12,
  // Differs from ASYNC_DELETE3 only in the declared type of dts, byte8 against int8. Both records
  // are 1 + 16 + 8 = 25 bytes, which is why they can be moved unchanged.
  table_async_delete2 = 13,
  table_async_delete3 = 14,
  // One record for each kind, with 458 bytes whose meaning depends on the kind. The migration
  // keeps its own level here as well as the world check markers.
  table_parameter = 15,
  // key1 begins with the timeout, so the first record in its order is the one with the lowest
  // timeout; key2 reaches the entries of one id.
  table_timer_queue = 16,
  table_script_queue = 17,
  table_script_queue3 = 18,
  table_scheduler_queue = 19,
  table_object_move = 20,
  table_sea_object = 21,
  table_listeners2 = 22,
  // The size 4 + 100 + 2052 = 2156 shows that the number in wstring100 counts bytes, not wide
  // characters.
  table_store_fetch = 23,
  table_server_url = 24,
  table_blocking = 25,
  table_cheatout = 26,
  table_particle = 27,
  table_object2 = 28,
  table_object3 = 29,
  // Both columns are in the index, so the key is the whole 32-byte record.
  table_sn = 30,
  table_object4 = 31,
  // Moved unchanged to GROUPUSER2, which has the same 480 bytes but names 24 of the former data
  // bytes expire and ip.
  table_groupuser = 32,
  // The user is declared byte8 here but int8 in GROUPUSER: the same width, but a different type.
  table_group_user_to_del = 33,
  // The record of 483 bytes is three fields and 480 of filler, so a uint written without a width
  // takes one byte, not four.
  table_group_menu = 34,
  // Filled from DOMAIN2 and emptied into DOMAIN5 within the level 1 group; the signature repair
  // works on it in between.
  table_domain3 = 35,
  table_topic = 36,
  // Here and in SIGNALED, dtf is 14 characters, while other tables with a column of that name
  // declare it int8; the two forms cannot be compared directly.
  table_discussion = 37,
  table_message = 38,
  table_signaled = 39,
  table_msg_data = 40,
  table_forum_link = 41,
  // The largest record of the catalogue, 16 + 4 + 32776 = 32796 bytes; a buffer meant for any
  // table must be at least this long.
  table_forum_image = 42,
  table_srv_trans = 43,
  table_srv_tri = 44,
  table_ext2_dom = 45,
  table_llg = 46,
  // Keeps the 902 bytes of SERVER_URL, but the first 8 filler bytes become an id with an index of
  // its own.
  table_server_url2 = 47,
  // Adds an index on rank and expire, which MEMBERS could not have because those bytes were filler
  // there.
  table_members2 = 48,
  table_oash = 49,
  table_wsbu = 50,
  table_wsbc = 51,
  // The record is its 4-byte key and nothing more, so all it can tell is whether an id is present.
  table_vehic = 52,
  table_nlq = 53,
  table_olg2 = 54,
  table_pausedt = 55,
  table_ban = 56,
  table_groupuser2 = 57,
  // The last slot the migration can reach, as its handle array ends at 58.
  table_domain5 = 58,
  // This slot and the two after it lie past the 59 handles given to the migration.
  // migration_tables does not check its index, so a migration step must not use them.
  table_rhs = 59,
  table_appif = 60,
  table_appfo = 61,
};

// Name, record size, schema text, indexes (name and key columns), by slot.
inline constexpr std::array<server_table_entry, server_table_count> server_table_catalogue = {{
    {"SIGNATURE2", 2000, "byte16 signature byte52 current byte52 previous uint4 day_number_last_login byte1876 data ", {{{"signature", "signature"}, {"current", "current, signature"}, {"previous", "previous, signature"}, {"day_number_last_login", "day_number_last_login, signature"}}}},
    {"AREA_NOTIF", 206, "byte1 x byte1 y int4  cs byte200 filler ", {{{"area", "x,y,cs"}, {"session", "cs,x,y"}}}},
    {"DOMAIN_NOTIF", 202, "uint4 domain_id int4  cs byte194 filler ", {{{"domain", "domain_id,cs"}, {"session", "cs,domain_id"}}}},
    {"MEMBERS", 228, "uint4   domain_id byte16  signature int1    rank byte207 filler ", {{{"primary", "domain_id, signature"}, {"groups", "signature, rank, domain_id"}, {"owners", "domain_id, rank, signature"}}}},
    {"DOMAIN2", 487, "uint4    domain_id uint4    rent byte479  filler", {{{"primary", "domain_id"}, {"rent", "rent,domain_id"}}}},
    {"AREA_QUOTAS", 456, "byte1 x byte1 y uint4 domain_id byte450 filler", {{{"area", "x,y"}, {"list", "domain_id,x,y"}}}},
    {"ID_INTERVAL2", 12, "uint4 pool uint4 a uint4 b ", {{{"PRIMARY", "pool,b"}}}},
    {"OBJECT", 500, "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", {{{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}}}},
    {"LOCKED_MESHES", 12, "uint4 id uint4 mesh_nr uint4 session ", {{{"id", "id,mesh_nr"}, {"session", "session, id, mesh_nr"}}}},
    {"OBJECT_ITEM", 480, "uint4 object_id uint4 item_nr uint1 type uint3 filler1 string18 name byte450 fillerx ", {{{"key1", "object_id,item_nr"}, {"key2", "object_id,name"}, {"key3", "type,object_id,item_nr"}, {"key4", "type,name,object_id"}}}},
    {"OBJECT_ITEM2", 480, "uint4 object_id uint4 item_nr uint1 type uint7 filler1 string32 name byte432 fillerx ", {{{"key1", "object_id,item_nr"}, {"key2", "object_id,name"}, {"key3", "type,object_id,item_nr"}, {"key4", "type,name,object_id"}}}},
    {"CONTAINER", 500, "byte1 typ byte16 sign byte1 lod uint2 page byte480 data", {{{"PRIMARY", "typ,sign,lod,page"}}}},
    {"CONTAINER2", 8000, "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data", {{{"PRIMARY", "typ,sign,lod,page"}}}},
    {"ASYNC_DELETE2", 25, "byte1  typ byte16 sign byte8  dts ", {{{"PRIMARY", "typ,sign"}, {"DTS", "dts,typ,sign"}}}},
    {"ASYNC_DELETE3", 25, "byte1  typ byte16 sign int8   dts ", {{{"PRIMARY", "typ,sign"}, {"DTS", "dts,typ,sign"}}}},
    {"PARAMETER", 462, "uint4   kind byte458 data ", {{{"PRIMARY", "kind"}}}},
    {"TIMER_QUEUE", 20, "uint8 timeout uint8 id uint4 user_nr ", {{{"key1", "timeout,id,user_nr"}, {"key2", "id,user_nr"}}}},
    {"SCRIPT_QUEUE", 510, "uint8 id uint8 seq_nr byte494 data ", {{{"key1", "id,seq_nr"}}}},
    {"SCRIPT_QUEUE3", 2524, "uint8 id uint8 seq_nr byte2508 data ", {{{"key1", "id,seq_nr"}}}},
    {"SCHEDULER_QUEUE", 12, "int4  priority uint8 id ", {{{"key1", "priority,id"}, {"key2", "id"}}}},
    {"OBJECT_MOVE", 3052, "int8  dtf uint4 id byte3040 filler", {{{"dtf", "dtf,id"}, {"id", "id,dtf"}}}},
    {"SEA_OBJECT", 128, "uint4 id byte124 filler", {{{"id", "id"}}}},
    {"LISTENERS2", 274, "byte2 area int4  session uint4 id uint4 item byte260 filler", {{{"area_session", "area,session,id,item"}, {"pid", "id,item"}}}},
    {"STORE_FETCH", 2156, "uint4 id wstring100 index byte2052 filler", {{{"PRIMARY", "id,index"}}}},
    {"SERVER_URL", 902, "byte16 checksum byte886 filler", {{{"PRIMARY", "checksum"}}}},
    {"BLOCKING", 468, "byte16  avatar uint4   object_id int8    dtf byte440 filler", {{{"id", "object_id,avatar"}, {"avatar", "avatar,dtf,object_id"}}}},
    {"CHEATOUT", 46, "uint4   domain_id int8    dtf uint4   object_id byte30 filler", {{{"domain", "domain_id,dtf"}, {"id", "object_id,dtf"}, {"dtf", "dtf,domain_id"}}}},
    {"PARTICLE", 80, "int8    dtf  uint4   id int4    mesh_nr byte64  filler", {{{"dtf", "dtf,id,mesh_nr"}, {"id", "id,mesh_nr"}}}},
    {"OBJECT2", 500, "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", {{{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}}}},
    {"OBJECT3", 500, "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", {{{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}}}},
    {"SN", 32, "byte16 sn byte16 sig ", {{{"sn", "sn,sig"}}}},
    {"OBJECT4", 500, "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", {{{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}}}},
    {"GROUPUSER", 480, "int8 user byte16 cookie byte456 data", {{{"user", "user"}, {"cookie", "cookie"}}}},
    {"GROUP_USER_TO_DEL", 16, "byte8 expire byte8 user ", {{{"user", "user"}, {"expire", "expire,user"}}}},
    {"GROUP_MENU", 483, "uint domain_id uint menu_id uint order byte480 filler", {{{"PRIMARY", "domain_id,menu_id"}, {"ORDER", "domain_id,order"}}}},
    {"DOMAIN3", 488, "uint4    domain_id uint4    rent byte480  filler", {{{"primary", "domain_id"}, {"rent", "rent,domain_id"}}}},
    {"TOPIC", 432, "uint4 domain_id uint4 topic_id uint4 order byte420 filler", {{{"topic", "domain_id,topic_id"}, {"order", "domain_id,order"}}}},
    {"DISCUSSION", 442, "uint4 domain_id uint4 discussion_id uint4 topic_id char14 dtf byte416 filler", {{{"discussion", "domain_id,discussion_id"}, {"last", "domain_id,topic_id,dtf,discussion_id"}, {"all", "domain_id,dtf,discussion_id"}}}},
    {"MESSAGE", 488, "uint4  domain_id uint4  discussion_id uint4  message_nr byte476  filler", {{{"msg", "domain_id,discussion_id,message_nr"}}}},
    {"SIGNALED", 230, "uint4  domain_id uint4  discussion_id uint4  message_nr char14 dtf byte204 filler", {{{"msg", "domain_id,discussion_id,message_nr"}, {"dtf", "domain_id,dtf,discussion_id,message_nr"}}}},
    {"MSG_DATA", 500, "uint8 msg_id uint4 page byte488 filler", {{{"PRIMARY", "msg_id,page"}}}},
    {"FORUM_LINK", 117, "uint8 seq uint1 typ uint12 link uint4 nr byte92 filler", {{{"seq", "seq"}, {"link", "typ,link,nr"}}}},
    {"FORUM_IMAGE", 32796, "byte16 sig uint4 page byte32776 filler", {{{"PRIMARY", "sig,page"}}}},
    {"SRV_TRANS", 80, "int8 dtf byte16 debit byte16 credit byte40 data", {{{"dtf", "dtf"}, {"debit", "debit,dtf"}, {"credit", "credit,dtf"}}}},
    {"SRV_TRI", 44, "byte16 sig int4 tri byte24 data", {{{"PRIMARY", "sig,tri"}}}},
    {"EXT2_DOM", 500, "byte8 pid uint4 did byte488 data", {{{"PRIMARY", "pid,did"}}}},
    {"LLG", 500, "int4 dy uint4 seq byte492 data", {{{"PRIMARY", "dy,seq"}}}},
    {"SERVER_URL2", 902, "byte16 checksum byte8 id byte878 filler", {{{"PRIMARY", "checksum"}, {"ID", "id,checksum"}}}},
    {"MEMBERS2", 228, "uint4   domain_id byte16  signature int1    rank byte19  filler1 uint4   expire byte184 filler ", {{{"primary", "domain_id, signature"}, {"groups", "signature, rank, domain_id"}, {"owners", "domain_id, rank, signature"}, {"expire", "rank, expire, signature, domain_id"}}}},
    {"OASh", 448, "uint4 id byte444 data", {{{"id", "id"}}}},
    {"WSBU", 100, "string80 url int8 nr byte12 data", {{{"url", "url"}, {"nr", "nr"}}}},
    {"WSBC", 8208, "int8 nr uint4 page uint4 size byte8192 data", {{{"PRIMARY", "nr,page"}}}},
    {"VEHIC", 4, "uint4 id ", {{{"PRIMARY", "id"}}}},
    {"NLQ", 68, "byte16 sn byte52 data", {{{"PRIMARY", "sn"}}}},
    {"OLG2", 40, "byte16 key uint4 obj uint4 nr byte16 data", {{{"ava", "key,obj,nr"}, {"pid", "obj,nr"}}}},
    {"PAUSEdt", 32, "uint4 obj uint4 nr uint2 ava byte22 data", {{{"ai", "ava,obj,nr"}, {"i", "obj,nr"}}}},
    {"Ban", 48, "byte16 serial byte32 data", {{{"PRIMARY", "serial"}}}},
    {"GROUPUSER2", 480, "int8 user byte16 cookie byte8 expire byte16 ip byte432 data", {{{"user", "user"}, {"cookie", "cookie"}, {"ip", "ip,user"}}}},
    {"DOMAIN5", 732, "uint4    domain_id uint4    rent byte724   filler", {{{"primary", "domain_id"}, {"rent", "rent,domain_id"}}}},
    {"RHS", 128, "byte16 user int8   dtf byte104 fill", {{{"user", "user"}, {"dtf", "dtf,user"}}}},
    {"APPIF", 484, "byte16 user byte32 app int8   dtf byte428 fill", {{{"user", "user,app"}, {"dtf", "dtf,user,app"}}}},
    {"APPFO", 160, "byte16 user byte16 par byte32 app int8   dtf byte88 fill", {{{"user", "user,par,app"}, {"dtf", "dtf,user,par,app"}}}},
}};

// Being constexpr, it can serve in the static_assert of TAVRIN_ROW_LAYOUT. It takes the enum
// rather than an integer, so a plain number does not convert to a slot by accident.
constexpr uint32_t catalogue_record_size(server_table_slot slot) {
  // The array index is not checked at run time; in a constant expression a slot past 61 fails to
  // compile.
  return server_table_catalogue[slot].record_size;
}

}  // namespace tavrin
