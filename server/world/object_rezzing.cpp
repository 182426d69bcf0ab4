/*
 * Creates a complete object, with mesh parts, items and attributes, from a compact description. A
 * client request is checked for its form, given to its user as owner and placed inside a request
 * frame; rezz_object takes the same values from other server code that has its own transaction.
 * Both go through build_rezzed_object, which checks everything it can before writing, stores
 * items, mesh pages and page 0 in that order, and returns a result code. The events are sent
 * afterwards, when the record is final.
 */
#include "server/world/object_rezzing.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/object_ownership.h"
#include "foundation/object_rights.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "protocol/jobs_objects.h"
#include "server/core/ban_flags.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_ids.h"
#include "server/world/object_meshes.h"
#include "server/world/object_meshes_store.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "server/world/object_request_frame.h"
#include "server/world/object_requests.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// Refusal codes, answered as refusals of REQUEST_TYPE_CREATE_OBJECT.
constexpr uint32_t quota_full = 1, no_right = 2, area_not_open = 3, content_missing = 6;

// The request.
using rezz_request = request_rezz_object_from_container;
constexpr uint32_t rezz_area_x = rezz_request::area, rezz_area_y = rezz_request::area + 1,
                   rezz_offsets = rezz_request::offsets, rezz_rotation = rezz_request::rotation,
                   rezz_level = rezz_request::level, rezz_header = rezz_request::head_size;
constexpr uint32_t rezz_move_settings = rezz_header + 16;
// The part count is a single byte directly in front of the parts, both inside the object header;
// the item count follows the header.
constexpr uint32_t rezz_part_count = rezz_header + 143;
constexpr uint32_t rezz_parts = rezz_header + 144;
constexpr uint32_t rezz_item_count = rezz_header + object_header_size;
constexpr uint32_t rezz_items = rezz_request_fixed_size;



// The events of rezzed objects leave on the world channel.
constexpr uint8_t world_channel = 6;

table_handle objects() { return server_tables[table_object4]; }
table_handle items_table() { return server_tables[table_object_item2]; }

bool all_zero(const uint8_t* bytes, uint32_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// The options a mesh part has when nobody set them.
bool are_default_options(const uint8_t* options) {
  static constexpr uint8_t defaults[part_options_size] = {0, 0, 0, 0,   0,   0,   0,  0,
                                                          0, 0, 0, 1,   255, 255, 255};
  return std::memcmp(options, defaults, part_options_size) == 0;
}

// Stops at the first zero byte or after 32 bytes, so a name that fills the field needs no ending
// zero. The view points into the entry and must not outlive it.
std::string_view entry_name_text(const uint8_t* entry) {
  const char* name = reinterpret_cast<const char*>(entry + entry_name);
  return {name, strnlen(name, 32)};
}

// Whether every mesh and item content that the object names is stored.
bool contents_stored(const uint8_t* parts, uint32_t part_count, const uint8_t* items,
                     uint32_t item_count) {
  for (uint32_t n = 0; n < part_count; ++n) {
    const uint8_t* mesh = parts + n * object_part_size + part_mesh_signature;
    // A null signature means that the part names no mesh, which is fine; a named mesh has to be
    // read back non-empty.
    if (!is_null_signature(mesh) && read_checked_mesh(mesh).empty()) return false;
  }
  // One buffer serves for all items, since just the success of the read matters and the bytes are
  // not looked at.
  std::vector<uint8_t> head(8000);
  for (uint32_t n = 0; n < item_count; ++n) {
    const uint8_t* entry = items + n * rezz_item_entry_size;
    const uint8_t* content = entry + entry_content;
    if (!is_null_signature(content) && !read_container_head(entry[entry_type], content, head.data()))
      return false;
  }
  return true;
}

// Page 0 of the new object, its weight still unknown.
void build_rezzed_record(uint8_t record[object_row_size], uint16_t area, uint16_t nr,
                         uint32_t parent_id, const uint8_t attributes[94],
                         const uint8_t move_settings[6], const uint8_t rotation[8],
                         const absolute_object_position& position) {
  start_object_record(record, area, nr);
  // The position is ordered x, y, z, while the record is filled as x, z, y. The casts keep the low
  // 16 bits, so 65546 is stored as 10; area and level are derived from the same position by their
  // own calls.
  put_u16le(record + object_x_mm, uint16_t(position[0]));
  put_u16le(record + object_z_mm, uint16_t(position[2]));
  put_u16le(record + object_y_mm, uint16_t(position[1]));
  std::memcpy(record + object_rotation, rotation, 8);
  record[object_z_level] = uint8_t(absolute_position_level(position));
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  std::memcpy(record + object_move_settings, move_settings, 6);
  put_u32le(record + object_parent_id, parent_id);
  std::memcpy(record + object_attribute_block, attributes, object_attribute_block_size);
  // Read after the block copy, which brings in the attribute word. An object whose next owner may
  // sell also becomes takeable by senior builders, and modifying follows the same rule;
  // distribute_money is cleared whatever the description says.
  uint16_t bits = get_u16le(record + object_attribute_bits);
  if (bits & object_next_owner_sell) bits |= object_senior_builder_take;
  if (bits & object_next_owner_modify) bits |= object_senior_builder_modify;
  bits &= uint16_t(~object_distribute_money);
  put_u16le(record + object_attribute_bits, bits);
}

// The OBJECT_ITEM2 row of an item entry, started and inserted.
void insert_rezzed_item(uint32_t object_id, const uint8_t* entry) {
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, object_id);
  std::memcpy(row + item_number, entry + entry_item_number, 4);
  row[item_type] = entry[entry_type];
  std::memcpy(row + item_cost, entry + entry_cost, 2);
  std::memcpy(row + item_name, entry + entry_name, 32);
  std::memcpy(row + item_content, entry + entry_content, 16);
  std::memcpy(row + item_settings, entry + entry_settings, entry_settings_size);
  uint8_t error_line[120];
  // The hook gets the row before it is inserted, so the row is stored in the state in which the
  // hook leaves it.
  core_hooks().start_script_item(row, error_line, false, false);
  insert_row(items_table(), row, sizeof row);
}

// Takes back the items inserted for an object that the quota then refused:
// a script's rezz runs inside a transaction it cannot cancel, so without
// this the rows of an object that never existed would stay.
void remove_rezzed_items(uint32_t object_id, const uint8_t* items, uint32_t item_count) {
  for (uint32_t n = 0; n < item_count; ++n) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    std::memcpy(row + item_number, items + n * rezz_item_entry_size + entry_item_number, 4);
    // Finds the full row from the object id and the item number. An entry without a row is
    // skipped, so that the remaining items are still taken back.
    if (!find_row(items_table(), row, sizeof row, search_equal, "key1")) continue;
    // Undoes the start made by insert_rezzed_item, and needs the row's contents, so it comes
    // before the deletion.
    core_hooks().stop_and_deallocate_object_item(row);
    delete_row(items_table(), row, sizeof row, "key1");
  }
}

// Everything of rezz_object but the announcement: the object stored and
// `record` its page 0, or a failure result (the caller cancels).
int32_t build_rezzed_object(uint8_t record[object_row_size], uint32_t parent_id,
                            const uint8_t* items, uint32_t item_count, const uint8_t* mesh_parts,
                            uint32_t part_count, const uint8_t attributes[94],
                            const uint8_t move_settings[6], const uint8_t rotation[8],
                            const absolute_object_position& position, const uint8_t user[16]) {
  // The callers must keep to these limits: the parts buffer below has room for 32 parts. Client
  // requests are tested for this in is_valid_rezz_request and so do not get here with larger
  // counts.
  if (part_count > object_part_limit || item_count > rezz_item_limit)
    program_error("rezz_object: too many mesh parts or items");
  const uint16_t area = absolute_position_area(position);
  // The rank is that of the given user, not of a session, because a rezz by other server code has
  // no session to ask. A free area gives rank 0 and is refused as well.
  if (rank_in_area_domain(area, user) < 1) return rezz_no_rank;
  if (items_repeat(items, item_count)) return rezz_duplicate_item;

  // One stamp is shared by the parts and by the record's mesh part stamp, so they agree about when
  // the meshes were set.
  const int64_t parts_stamp = new_time_stamp();
  std::vector<uint8_t> parts(object_parts_size, 0);
  for (uint32_t n = 0; n < part_count; ++n)
    expand_compact_mesh_part(parts.data() + n * object_part_size,
                             mesh_parts + n * header_part_size, parts_stamp);
  // Last of the checks that come before any allocation or insertion, so a failure up to this point
  // leaves nothing to take back.
  if (!contents_stored(parts.data(), part_count, items, item_count)) return rezz_content_missing;

  uint16_t nr = 0;
  if (!allocate_object_number(area, nr)) return rezz_quota_full;
  build_rezzed_record(record, area, nr, parent_id, attributes, move_settings, rotation, position);
  put_i64le(record + object_mesh_parts_stamp, parts_stamp);
  // Must be set before write_meshes, which takes from it how many pages to write.
  record[object_mesh_part_count] = uint8_t(part_count);

  // The items go in first so that the weight counts them as stored.
  const uint32_t id = get_u32le(record + object_row_id);
  for (uint32_t n = 0; n < item_count; ++n)
    insert_rezzed_item(id, items + n * rezz_item_entry_size);
  put_u16le(record + object_weight, compute_object_weight(parts.data(), record));
  // A refused quota change has written nothing itself, so just the items and the id are undone
  // here. The items go first, since their rows are found through that id.
  if (adjust_area_quota(true, record) < 0) {
    remove_rezzed_items(id, items, item_count);
    free_object_id(id);
    return rezz_quota_full;
  }

  // Done after the quota has accepted the object, so the refusal above has no references to undo.
  for (uint32_t n = 0; n < part_count; ++n)
    update_server_container_references(0, parts.data() + n * object_part_size + part_mesh_signature,
                                       true);
  // Puts part 0 into the record, so it has to run before page 0 is inserted.
  // write_object_and_meshes would not do here, because it updates a page 0 that does not exist
  // yet.
  if (const int32_t rc = write_meshes(parts.data(), record); rc != 0)
    program_error("rezz_object: writing the mesh pages failed");
  insert_row(objects(), record, object_row_size);
  add_object_parts_to_area_index(parts.data(), record);
  return 0;
}

void announce_rezzed_object(uint8_t channel, const uint8_t record[object_row_size],
                            time_stamp since) {
  send_area_objects(channel, record, since);
  send_update_object_attributes(record, channel);
}

// Whether the request is well formed: its size matches its counts, which
// are in range, and its items are unique.
bool is_valid_rezz_request(uint32_t size, const uint8_t* job) {
  // The fixed part must be there before the counts in it can be read.
  if (size < rezz_request_fixed_size) return false;
  const uint32_t item_count = get_u32le(job + rezz_item_count);
  // The limit on the item count also protects the multiplication below, which a huge count could
  // wrap around to a matching size. With 2 items the size must be exactly the fixed size plus two
  // entries.
  if (job[rezz_part_count] > object_part_limit || item_count > rezz_item_limit) return false;
  if (size != rezz_request_fixed_size + rezz_item_entry_size * item_count) return false;
  return !items_repeat(job + rezz_items, item_count);
}

bool is_ignored_rezzer(uint32_t session) {
  return session_of(session).admin_flag(admin_flag_hidden) ||
         (read_ban_flags(session) & ban_objects_ignored) != 0;
}

// Translates the request into the arguments of build_rezzed_object and its result codes into
// refusals. Listening and the block of the domain are tested here, because they concern the
// session and the request; rank, contents and quota are left to the shared function.
bool rezz_requested_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_CREATE_OBJECT);
  const uint16_t area = make_area(job[rezz_area_x], job[rezz_area_y]);
  if (!find_area_listener(session, area) || is_area_domain_blocked(area))
    return frame.refuse(area_not_open), false;
  const uint8_t* user = session_of(session).at(session_signature);
  // Works on a copy because the job is read-only and the change of owner rewrites the header. Just
  // the attributes are taken from the copy; move settings, parts and items come from the job.
  std::vector<uint8_t> header(job + rezz_header, job + rezz_header + object_header_size);
  take_object_ownership(header.data(), user, object_day());
  uint16_t offsets[3];
  for (uint32_t i = 0; i < 3; ++i) offsets[i] = get_u16le(job + rezz_offsets + 2 * i);
  const absolute_object_position position =
      absolute_position(area, int8_t(job[rezz_level]), offsets);
  // Taken before the object gets its stamps, so that they are drawn after the time handed to
  // send_area_objects.
  const time_stamp since = new_time_stamp();
  uint8_t record[object_row_size];
  switch (build_rezzed_object(record, 0, job + rezz_items, get_u32le(job + rezz_item_count),
                              job + rezz_parts, job[rezz_part_count],
                              header.data() + object_header_attributes,
                              job + rezz_move_settings, job + rezz_rotation, position, user)) {
    case 0: break;
    case rezz_no_rank: return frame.refuse(no_right), false;
    case rezz_quota_full: return frame.refuse(quota_full), false;
    case rezz_content_missing: return frame.refuse(content_missing), false;
    // is_valid_rezz_request has already turned away repeated items, so a duplicate here means that
    // the caller skipped that check.
    default: program_error("rezz: a checked request repeats an item");
  }
  frame.begin_batch();
  announce_rezzed_object(channel, record, since);
  return true;
}

}  // namespace

// Sorts numbers and names separately, so that equal values become neighbours: the numbers 3, 1, 3
// become 1, 3, 3 and count as repeated. One shared number or one shared name is enough, two empty
// names included; an empty list has no repeats.
bool items_repeat(const uint8_t* items, uint32_t item_count) {
  std::vector<uint32_t> numbers(item_count);
  std::vector<std::string_view> names(item_count);
  for (uint32_t n = 0; n < item_count; ++n) {
    const uint8_t* entry = items + n * rezz_item_entry_size;
    numbers[n] = get_u32le(entry + entry_item_number);
    names[n] = entry_name_text(entry);
  }
  std::sort(numbers.begin(), numbers.end());
  std::sort(names.begin(), names.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end() ||
         std::adjacent_find(names.begin(), names.end()) != names.end();
}

// Unpacks a part into its stored form and stamps the components that differ from their defaults. A
// part with a position and a mesh but default options gets two stamps, and its options stamp stays
// zero, which restamping treats as not set. The second position has no stamp of its own here.
void expand_compact_mesh_part(uint8_t part[object_part_size], const uint8_t* compact,
                              int64_t stamp) {
  std::memset(part, 0, object_part_size);
  std::memcpy(part + part_position, compact + header_part_position, part_position_size);
  if (!all_zero(compact + header_part_position, part_position_size))
    put_i64le(part + part_position_stamp, stamp);
  std::memcpy(part + part_second_position, compact + header_part_second_position, part_second_position_size);
  std::memcpy(part + part_options, compact + header_part_options, part_options_size);
  if (!are_default_options(compact + header_part_options)) put_i64le(part + part_options_stamp, stamp);
  std::memcpy(part + part_mesh_signature, compact + header_part_mesh, 16);
  if (!all_zero(compact + header_part_mesh, 16)) put_i64le(part + part_mesh_stamp, stamp);
}

// Sets id on success alone and sends nothing on failure. It begins no job batch and cancels
// nothing, since transaction and batch belong to the caller.
int32_t rezz_object(uint32_t& id, uint32_t parent_id, const uint8_t* items, uint32_t item_count,
                    const uint8_t* mesh_parts, uint32_t part_count, const uint8_t attributes[94],
                    const uint8_t move_settings[6], const uint8_t rotation[8],
                    const absolute_object_position& position, const uint8_t user[16]) {
  const time_stamp since = new_time_stamp();
  uint8_t record[object_row_size];
  const int32_t result = build_rezzed_object(record, parent_id, items, item_count, mesh_parts,
                                             part_count, attributes, move_settings, rotation,
                                             position, user);
  if (result != 0) return result;
  announce_rezzed_object(world_channel, record, since);
  id = get_u32le(record + object_row_id);
  return 0;
}

int32_t treat_request_rezz_object_from_container(uint8_t channel, uint32_t session,
                                                 uint32_t size, const uint8_t* job) {
  // Comes before everything else, because the later steps read fields and entries at offsets that
  // are valid just for a request of the right size. A malformed request gives -1; ignored and
  // refused ones give 0.
  if (!is_valid_rezz_request(size, job)) return -1;
  if (is_ignored_rezzer(session)) return 0;
  if (rezz_requested_object(channel, session, job))
    note_object_activity(session, activity_object_rezzed);
  return 0;
}

}  // namespace tavrin
