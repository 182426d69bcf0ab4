// Every layout header's fields against its table's schema text, parsed by
// the database's own schema parser: a field named like a column has that
// column's offset and width; any other field lies inside one column that
// the layout does not name (filler or data bytes); fields never overlap.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "database/schema.h"
#include "server/core/tables/layout_appfo.h"
#include "server/core/tables/layout_appif.h"
#include "server/core/tables/layout_area_notif.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_async_delete3.h"
#include "server/core/tables/layout_ban.h"
#include "server/core/tables/layout_blocking.h"
#include "server/core/tables/layout_cheatout.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_domain_notif.h"
#include "server/core/tables/layout_ext2_dom.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_group_user_to_del.h"
#include "server/core/tables/layout_groupuser2.h"
#include "server/core/tables/layout_id_interval2.h"
#include "server/core/tables/layout_listeners2.h"
#include "server/core/tables/layout_llg.h"
#include "server/core/tables/layout_locked_meshes.h"
#include "server/core/tables/layout_members2.h"
#include "server/core/tables/layout_nlq.h"
#include "server/core/tables/layout_oash.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_pausedt.h"
#include "server/core/tables/layout_scheduler_queue.h"
#include "server/core/tables/layout_script_queue3.h"
#include "server/core/tables/layout_timer_queue.h"
#include "server/core/tables/layout_object_item.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_object_move.h"
#include "server/core/tables/layout_olg2.h"
#include "server/core/tables/layout_parameter.h"
#include "server/core/tables/layout_particle.h"
#include "server/core/tables/layout_rhs.h"
#include "server/core/tables/layout_sea_object.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_sn.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/core/tables/layout_srv_tri.h"
#include "server/core/tables/layout_store_fetch.h"
#include "server/core/tables/layout_vehic.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"

namespace tavrin {
namespace {

// Ties one set of fields to the table whose rows it describes. The span does not own the fields,
// so it must point to arrays that live as long as the list below. The text only tells apart, in
// failure messages, several layouts of the same table.
struct table_layout {
  server_table_slot slot;
  const char* what;
  std::span<const row_field> fields;
};

// A layout is checked only if it has an entry here, so a new layout header needs its own line as
// well as its include. One table may appear several times, as table_parameter does, because its
// rows are read in different ways. Each entry is checked by itself: fields of two entries may
// cover the same bytes, while fields within one entry may not.
const table_layout layouts[] = {
    {table_signature2, "account", signature2_fields},
    {table_area_notif, "area listener", area_notif_fields},
    {table_oash, "object animation state", oash_fields},
    {table_domain_notif, "domain listener", domain_notif_fields},
    {table_members2, "member", members2_fields},
    {table_domain5, "domain", domain5_fields},
    {table_area_quotas, "area quota", area_quotas_fields},
    {table_parameter, "parameter", parameter_fields},
    {table_parameter, "server time", parameter_server_time_fields},
    {table_parameter, "world check", parameter_world_check_fields},
    {table_parameter, "server id", parameter_server_id_fields},
    {table_parameter, "texture levels", parameter_texture_levels_fields},
    {table_parameter, "world settings", parameter_world_settings_fields},
    {table_parameter, "world colours", parameter_world_colours_fields},
    {table_parameter, "migration", parameter_migration_fields},
    {table_parameter, "keep-alive", parameter_keep_alive_fields},
    {table_locked_meshes, "locked mesh", locked_meshes_fields},
    {table_object4, "object", object4_fields},
    {table_object4, "object page", object_page_fields},
    {table_id_interval2, "id interval", id_interval2_fields},
    {table_object_item2, "object item", object_item2_fields},
    {table_object_item, "older object item", object_item_fields},
    {table_olg2, "presence watcher", olg2_fields},
    {table_nlq, "installation", nlq_fields},
    {table_ban, "ban", ban_fields},
    {table_llg, "journal", llg_fields},
    {table_srv_tri, "money digest", srv_tri_fields},
    {table_srv_trans, "money transaction", srv_trans_fields},
    {table_blocking, "blocking", blocking_fields},
    {table_cheatout, "cheat-out", cheatout_fields},
    {table_server_url2, "server address", server_url2_fields},
    {table_ext2_dom, "imported domain", ext2_dom_fields},
    {table_wsbu, "website page", wsbu_fields},
    {table_wsbc, "website page part", wsbc_fields},
    {table_sn, "serial", sn_fields},
    {table_rhs, "home servers", rhs_fields},
    {table_appif, "app registration", appif_fields},
    {table_appfo, "app follower", appfo_fields},
    {table_container2, "container page", container2_fields},
    {table_container2, "container head", container2_head_fields},
    {table_async_delete3, "unreferenced container", async_delete3_fields},
    {table_object_move, "object move", object_move_fields},
    {table_sea_object, "sea object", sea_object_fields},
    {table_particle, "particle stop", particle_fields},
    {table_listeners2, "script listener", listeners2_fields},
    {table_vehic, "vehicle", vehic_fields},
    {table_store_fetch, "stored script value", store_fetch_fields},
    {table_groupuser2, "web user", groupuser2_fields},
    {table_group_user_to_del, "web user to delete", group_user_to_del_fields},
    {table_topic, "forum panel", topic_fields},
    {table_discussion, "forum discussion", discussion_fields},
    {table_message, "forum message", message_fields},
    {table_signaled, "signalled message", signaled_fields},
    {table_msg_data, "message text page", msg_data_fields},
    {table_forum_link, "picture link", forum_link_fields},
    {table_forum_image, "picture page", forum_image_fields},
    {table_script_queue3, "queued script event", script_queue3_fields},
    {table_scheduler_queue, "scheduled script", scheduler_queue_fields},
    {table_timer_queue, "script timer", timer_queue_fields},
    {table_pausedt, "script waiting for clothes", pausedt_fields},
};

// Decides which of the two rules a field falls under: a result means that offset and size must
// match exactly, nullptr that the field only has to lie inside some column. The pointer leads into
// the table passed in and is valid only as long as that table is.
const column_definition* column_named(const table_definition& table, str_desc name) {
  for (uint32_t i = 0; i < table.column_count; ++i)
    if (db_name_equals(table.columns[i].name, name)) return &table.columns[i];
  return nullptr;
}

// The reverse lookup, from a column to the fields of a layout. It uses the same name comparison as
// column_named(), so both agree on what counts as named.
bool layout_names(const table_layout& layout, const column_definition& column) {
  for (const row_field& field : layout.fields)
    if (db_name_equals(column.name, field.name)) return true;
  return false;
}

// The column that holds every byte of the field, or nullptr.
const column_definition* column_holding(const table_definition& table, const row_field& field) {
  for (uint32_t i = 0; i < table.column_count; ++i) {
    const column_definition& c = table.columns[i];
    // Both ends are compared as half-open ranges, so a field may end exactly where its column
    // ends. In a column from 8 to 16, a field of 4 bytes at 10 fits, as 14 <= 16; one at 14 would
    // end at 18 and is not held, even if the next column covers the rest.
    if (field.offset >= c.offset && field.offset + field.size <= c.offset + c.size) return &c;
  }
  return nullptr;
}

TEST(RowLayout, EveryNamedFieldMatchesItsTableSchema) {
  for (const table_layout& layout : layouts) {
    // The slot is used directly as the index into the catalogue, so the catalogue must keep the
    // order of the slot values.
    const server_table_entry& entry = server_table_catalogue[layout.slot];
    // Stays in force until the end of this pass of the loop, so the overlap messages further down
    // also name the table and the layout.
    SCOPED_TRACE(std::string(entry.name) + " (" + layout.what + ")");
    table_definition table{};
    // Without a parsed schema the comparisons below would mean nothing, so this ends the whole
    // test, including the layouts still to come. The EXPECT checks only record a failure and go
    // on, so one run can report several wrong fields.
    ASSERT_EQ(db_construct_table_definition(table, entry.schema), 0);
    // Ties the catalogue to the schema text: the row size given there must be what the parsed
    // columns add up to.
    EXPECT_EQ(table.record_size, entry.record_size);
    for (const row_field& field : layout.fields) {
      SCOPED_TRACE(std::string(field.name));
      // An empty field could not overlap another in any useful sense and could even sit at the
      // very end of a column, so the later checks would let it pass.
      ASSERT_GT(field.size, 0u);
      if (const column_definition* column = column_named(table, field.name)) {
        EXPECT_EQ(field.offset, column->offset);
        EXPECT_EQ(field.size, column->size);
        // A named field is done here; the rest of the loop body is for filler and data bytes only.
        continue;
      }
      const column_definition* holder = column_holding(table, field);
      // Must stop the test, since the next check reads through the pointer.
      ASSERT_NE(holder, nullptr) << "the field crosses a column or the end of the row";
      // If the layout already names the column, a second field inside it would describe the same
      // bytes twice. The overlap check would also fail in that case, but this message names the
      // column.
      EXPECT_FALSE(layout_names(layout, *holder))
          << "the field lies inside the named column " << holder->name;
    }
    // Starting j after i visits each pair once and never compares a field with itself.
    for (size_t i = 0; i < layout.fields.size(); ++i)
      for (size_t j = i + 1; j < layout.fields.size(); ++j) {
        const row_field& a = layout.fields[i];
        const row_field& b = layout.fields[j];
        // Two fields are apart if either one ends at or before the start of the other, so the list
        // need not be sorted by offset. Fields at 0 to 4 and 4 to 8 pass, as 4 <= 4; 0 to 4 and 2
        // to 6 fail, as neither 4 <= 2 nor 6 <= 0 holds.
        EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset)
            << a.name << " overlaps " << b.name;
      }
  }
}

}  // namespace
}  // namespace tavrin
