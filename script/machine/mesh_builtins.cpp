// The built-ins that change how the meshes of the script's object look:
// each checks its arguments, then changes a worn object's attachment
// entry, or grows the open move job by one step, or writes the mesh part
// at once (stamped, merged into the object's move states, indexed and
// sent to the area). Also object_nb_meshes and image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "geometry/math3d.h"
#include "platform/sync.h"
#include "script/machine/call_preparation.h"
#include "script/machine/mesh_builtins.h"
#include "script/machine/move_builtins.h"
#include "script/machine/move_job_format.h"
#include "script/machine/move_service.h"
#include "script/machine/script_objects.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object4.h"
#include "server/world/area_object_index.h"
#include "server/world/attachment_changes.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_pages.h"

namespace tavrin::script {

namespace {

constexpr uint8_t world_channel = 6;
constexpr double degrees_to_radians = 3.14159265358979323846 / 180.0;
constexpr uint32_t image_dropped_event = 12;
// Offset of the dropped image's 16-byte signature, which texture_source copies from here when it
// is called with an empty name.
constexpr uint32_t dropped_image_signature = 16;  // in the event parameters
constexpr uint8_t texture_item_type = 1;

// Where the change goes in the 160-byte mesh part.
constexpr uint32_t geometry_stamp = part_position_stamp;  // 0
constexpr uint32_t appearance_stamp = part_options_stamp;  // 64
constexpr uint32_t texture_stamp = part_texture_stamp;     // 128

// One change of one mesh: its property number, step code, the value in
// the mesh part's form and where it lies.
struct mesh_change {
  // The first four fields are filled by position in each setter's braces, so their order must not
  // change. The setters then fill value and size, and where needed kept_bits and indexed.
  uint32_t property = 0;
  uint32_t step = 0;
  uint32_t part_offset = 0;
  uint32_t stamp_offset = 0;
  uint8_t value[16] = {};
  uint32_t size = 0;
  // Zero replaces the whole first byte. Only set_mesh_lightning sets it, because its two flags
  // share a byte with other options.
  uint8_t kept_bits = 0;  // bits of the first byte that the change keeps
  // Set by the active, position and rotation changes; it makes change_placed_mesh refresh the
  // area's mesh index.
  bool indexed = false;   // the change moves the mesh's geometry
};

// The bytes of the change written over `field`.
void write_value(uint8_t* field, const mesh_change& c) {
  // The first byte is worked out before the copy, which overwrites the old field[0]. With
  // kept_bits 0x3F, an old byte 0xC5 and a new value 0x40 the result is 0x05 | 0x40 = 0x45.
  const uint8_t first = uint8_t((field[0] & c.kept_bits) | (c.value[0] & ~c.kept_bits));
  std::memcpy(field, c.value, c.size);
  field[0] = first;
}

// The worn object's change entry of the mesh, as the attachment keeps it.
uint8_t* worn_field(attachment_part_change& entry, uint32_t part_offset) {
  // Offsets in a mesh part are translated to the entry's separate position, options and texture
  // arrays. Only the start of the change is tested, so a change must not run past the end of its
  // array.
  if (part_offset >= part_position && part_offset < part_position + sizeof entry.position)
    return entry.position + (part_offset - part_position);
  if (part_offset >= part_options && part_offset < part_options + part_options_size)
    return entry.options + (part_offset - part_options);
  // A texture is replaced only as a whole, so just the exact start of the signature matches.
  if (part_offset == part_texture_signature) return entry.texture;
  return nullptr;
}

// Worn objects have no object record to write here: the change goes into the attachment's entry
// and is sent from there. An open move job plays no part on this path.
int32_t change_worn_mesh(builtin_call& call, int32_t mesh_nr, const mesh_change& c) {
  const uint32_t id = call.object_id();
  {
    // The lock covers both finding the entry and writing through the pointer into it. The inner
    // block ends before the send, so send_attachment_changes is called with this guard released.
    section_guard guard(session_lock());
    // Script mesh numbers start at 1, the entries at 0. No range check comes before this; a null
    // entry is what becomes "bad mesh nr".
    attachment_part_change* entry = mark_attachment_part_changed(id, mesh_nr - 1);
    uint8_t* field = entry ? worn_field(*entry, c.part_offset) : nullptr;
    if (!field) return report_failure(call, "bad mesh nr");
    write_value(field, c);
  }
  send_attachment_changes(id);
  return 0;
}

// The caller must have checked mesh_nr against the record's part count, since it indexes parts
// directly. Both buffers are changed in memory first and then written together.
void change_placed_mesh(uint8_t* parts, uint8_t* record, int32_t mesh_nr, const mesh_change& c) {
  const uint32_t id = get_u32le(record + object_row_id);
  // Taken before the part's own stamp, and handed to send_area_objects at the end as the point
  // from which changes count. Keep the two calls in this order.
  const time_stamp since = new_time_stamp();
  const time_stamp stamp = new_time_stamp();
  uint8_t* part = parts + uint32_t(mesh_nr - 1) * object_part_size;
  if (c.part_offset == part_texture_signature) {
    // The old signature is read from the part itself, so this must come before write_value
    // overwrites it. The old texture's reference is given up and the new one's is added.
    update_server_container_references(texture_container_kind, part + c.part_offset, false);
    update_server_container_references(texture_container_kind, c.value, true);
  }
  write_value(part + c.part_offset, c);
  put_i64le(part + c.stamp_offset, stamp);
  // A negative offset means that this field has no place in the move states. Otherwise the bytes
  // are taken from the part after the write, so they include any kept bits.
  const int32_t state_offset = move_state_offset_of_part(uint32_t(mesh_nr), c.part_offset);
  if (state_offset >= 0) merge_into_move_states(id, uint32_t(state_offset), part + c.part_offset, c.size);
  if (write_object_and_meshes(parts, record) != 0)
    program_error("the script's object could not be written");
  // Runs after the write, with the parts already changed, and only for changes that set indexed;
  // colours, light and textures skip it.
  if (c.indexed) update_area_mesh_index(parts, record);
  send_area_objects(world_channel, record, since);
}

// The pattern every member follows once its arguments are checked.
int32_t change_mesh(builtin_call& call, int32_t mesh_nr, const mesh_change& c) {
  // Worn objects branch off first. For the others the order is: deal with a running animation of
  // this property, read the object, check the mesh number, then either add a step to the open move
  // job or write at once.
  if (call.worn()) return change_worn_mesh(call, mesh_nr, c);
  // Called before the object is read, so that the copies below are taken after anything it does to
  // the object. A negative result ends the built-in with nothing written here.
  if (stop_move_if_mesh_animated(call, c.property, mesh_nr) < 0) return -1;
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, call.object_id()) != 0) return report_script_object_gone(call);
  // Guards the index mesh_nr - 1 used for the parts buffer; 0 and negative numbers are refused as
  // well as those above the object's count.
  if (mesh_nr < 1 || mesh_nr > int32_t(record[object_mesh_part_count]))
    return report_failure(call, "bad mesh nr");
  if (call.event().move.open) {
    // The size check must come before the step is appended; when it refuses, the job stays as it
    // was.
    if (check_move_job_size(call) < 0) return -1;
    // One byte for the mesh number and then the value, at most 17 bytes, which a texture fills
    // exactly. Transparency 0.5 on mesh 3 gives the two bytes 3 and 127. kept_bits is not part of
    // the payload.
    uint8_t payload[1 + sizeof c.value];
    payload[0] = uint8_t(mesh_nr);
    std::memcpy(payload + 1, c.value, c.size);
    append_move_step(call, c.step, payload, 1 + c.size);
    return 0;
  }
  change_placed_mesh(parts, record, mesh_nr, c);
  // Only the immediate write is charged here; the worn and move job paths return earlier.
  charge_slice(call, slice_cost_per_row);
  return 0;
}

// NaN fails both comparisons, so it is refused along with values outside the range. Both ends are
// included.
bool within(float value, double low, double high) { return value >= low && value <= high; }

// Lowest byte first: 0x112233 is stored as 33 22 11. The top byte is dropped without an error, so
// a caller that wants it refused must test it, as set_mesh_glow does.
void put_colour(uint8_t* out, int32_t colour) {
  out[0] = uint8_t(colour);
  out[1] = uint8_t(colour >> 8);
  out[2] = uint8_t(colour >> 16);
}

// Showing or hiding a mesh counts as a geometry change, hence indexed, although the flag lies
// among the options and uses the appearance stamp.
int32_t set_mesh_active(builtin_call& call) {
  mesh_change c{2, move_mesh_active, part_options + 11, appearance_stamp};
  c.value[0] = call.bool_at(1) ? 1 : 0;
  c.size = 1;
  c.indexed = true;
  return change_mesh(call, call.int_at(0), c);
}

int32_t set_mesh_position(builtin_call& call) {
  mesh_change c{0, move_mesh_position, part_position, geometry_stamp};
  for (int k = 0; k < 3; ++k) {
    const float metres = call.args.swapped_vector[k];
    // This wide test comes first to turn away NaN and infinities before the rounding; the exact
    // limit is tested in millimetres below.
    if (!within(metres, -1e6, 1e6)) return report_failure(call, "bad position");
    const double mm = std::round(double(metres) * 1000.0);
    // Each coordinate must fit a signed 16-bit number of millimetres, so -32.768 to 32.767 m. 1.5
    // m becomes 1500, while 32.768 m is refused.
    if (mm < -32768 || mm > 32767) return report_failure(call, "bad position");
    put_u16le(c.value + 2 * k, uint16_t(int16_t(mm)));
  }
  c.size = 6;
  c.indexed = true;
  return change_mesh(call, call.int_at(0), c);
}

}  // namespace

// Lies outside the unnamed namespace because the header declares it for other callers. All three
// angles are checked before out is touched, so a false result leaves out unchanged.
bool pack_degrees(const float degrees[3], uint8_t out[8]) {
  for (int k = 0; k < 3; ++k)
    if (!within(degrees[k], -360.0, 720.0)) return false;
  quat q;
  // The angles go in as z, x, y, not in the order of the array, and in radians. Changing the order
  // would turn meshes differently.
  quat_from_angles(degrees[2] * degrees_to_radians, degrees[0] * degrees_to_radians,
                   degrees[1] * degrees_to_radians, q);
  uint64_t packed = 0;
  pack_rotation(q, packed);
  put_u64le(out, packed);
  return true;
}

namespace {

int32_t set_mesh_rotation(builtin_call& call) {
  // The rotation's 8 bytes follow directly on the 6 bytes of the position and share its stamp.
  mesh_change c{1, move_mesh_rotation, part_position + 6, geometry_stamp};
  float degrees[3];
  call.vector_at(0, degrees);
  if (!pack_degrees(degrees, c.value)) return report_failure(call, "bad rotation");
  c.size = 8;
  c.indexed = true;
  return change_mesh(call, call.int_at(0), c);
}

// Only the low 24 bits of the colour are used; higher bits are ignored here, whereas set_mesh_glow
// refuses them.
int32_t set_mesh_color(builtin_call& call) {
  mesh_change c{3, move_mesh_colour, part_options + 12, appearance_stamp};
  put_colour(c.value, call.int_at(1));
  c.size = 3;
  return change_mesh(call, call.int_at(0), c);
}

int32_t set_mesh_transparency(builtin_call& call) {
  const float t = call.float_at(1);
  if (!within(t, 0.0, 1.0)) return report_failure(call, "transparency must be between 0.0 and 1.0");
  mesh_change c{4, move_mesh_transparency, part_options + 15, appearance_stamp};
  // The fraction is cut off, not rounded: 0.5 gives 127, and 255 is reached only at 1.0. The range
  // check keeps the conversion inside one byte.
  c.value[0] = uint8_t(t * 255.0f);
  c.size = 1;
  return change_mesh(call, call.int_at(0), c);
}

int32_t set_mesh_uv(builtin_call& call) {
  const float u = call.float_at(2), v = call.float_at(3);
  // There is no range limit on u and v, but NaN and infinities must not reach the stored part.
  if (!std::isfinite(u) || !std::isfinite(v)) return report_failure(call, "bad uv value");
  mesh_change c{6, move_mesh_uv, part_options + 23, appearance_stamp};
  put_u32le(c.value, float_bits(u));
  put_u32le(c.value + 4, float_bits(v));
  // The mode's low three bits share a byte with three flags: mode 5 with only argument 4 true
  // gives 0x05 | 0x40 = 0x45. A mode above 7 is masked, not refused, so 9 acts as 1.
  c.value[8] = uint8_t((uint32_t(call.int_at(1)) & 7) | (call.bool_at(6) ? 0x08 : 0) |
                       (call.bool_at(4) ? 0x40 : 0) | (call.bool_at(5) ? 0x80 : 0));
  c.size = 9;
  return change_mesh(call, call.int_at(0), c);
}

// Serves both light built-ins. The 7 bytes are cone, three colour bytes, attenuation, and the
// range in thousandths as 16 bits; 2.5 is stored as 2500.
int32_t change_light(builtin_call& call, int32_t cone) {
  const float attenuation = call.float_at(2), range = call.float_at(3);
  if (!within(attenuation, 0.0, 1.0))
    return report_failure(call, "attenuation must be between 0.0 and 1.0");
  // Compared as floats: the script's 65.535 is the float nearest to it.
  if (!(range >= 0.0f && range <= 65.535f)) return report_failure(call, "range must be between 0.0 and 65.535");
  if (cone < 0 || cone > 255) return report_failure(call, "cone must be between 0 and 255");
  mesh_change c{5, move_mesh_light, part_options + 16, appearance_stamp};
  c.value[0] = uint8_t(cone);
  put_colour(c.value + 1, call.int_at(1));
  c.value[4] = uint8_t(attenuation * 255.0f);
  // The float nearest to 65.535 lies slightly above it and gives about 65535.004, so the minimum
  // holds the product to the largest 16-bit value.
  put_u16le(c.value + 5, uint16_t(std::min(65535.0, double(range) * 1000.0)));
  c.size = 7;
  return change_mesh(call, call.int_at(0), c);
}

int32_t set_mesh_light(builtin_call& call) { return change_light(call, call.int_at(4)); }
int32_t set_mesh_light_v1(builtin_call& call) { return change_light(call, 0); }

int32_t set_mesh_glow(builtin_call& call) {
  const int32_t colour = call.int_at(1);
  // The shift is done unsigned, so negative colours are refused too.
  if (uint32_t(colour) >> 24 != 0) return report_failure(call, "bad color value");
  mesh_change c{7, move_mesh_glow, part_options + 1, appearance_stamp};
  put_colour(c.value, colour);
  c.size = 3;
  return change_mesh(call, call.int_at(0), c);
}

int32_t set_mesh_lightning(builtin_call& call) {
  // Read as raw words rather than through bool_at, so that anything other than 0 or 1 can be
  // refused.
  const uint32_t ambient = call.args.values[1], sunlight = call.args.values[2];
  if (ambient > 1 || sunlight > 1) return report_failure(call, "bad ambiant/sunlight values");
  mesh_change c{8, move_mesh_lighting, part_options, appearance_stamp};
  // The stored bits are inverted: a set bit means the light is off. Ambient 1 with sunlight 0
  // gives 0x80.
  c.value[0] = uint8_t((ambient ? 0 : 0x40) | (sunlight ? 0 : 0x80));
  c.size = 1;
  // The other bits of this options byte belong to other settings and must survive the change.
  c.kept_bits = uint8_t(~lighting_bits);
  return change_mesh(call, call.int_at(0), c);
}

// The texture a set_mesh_texture names: 0, or -1 after the refusal.
int32_t texture_source(builtin_call& call, uint8_t out[16]) {
  // Cleared first, so that an empty name outside the dropped-image case yields the all-zero
  // signature, which is accepted without a container lookup.
  std::memset(out, 0, 16);
  const string_in_place text = call.string_at(0);
  if (text.length == 0) {
    const event_context& e = call.event();
    // An empty name stands for the dropped image only while that event is being handled, with no
    // move job open and the object not worn.
    if (e.event_number == image_dropped_event && !e.move.open && !call.worn())
      std::memcpy(out, e.parameters + dropped_image_signature, 16);
    // A dropped image must be stored as well, since the mesh part will refer to it.
    if (!is_null_signature(out) && !get_container_info(out, texture_container_kind))
      return report_failure(call, "texture not found");
    return 0;
  }
  uint8_t name[script_name_size];
  if (make_item_name(name, {text.units, text.length}) < 0) return -1;
  uint8_t row[item_row_size];
  if (find_object_item(call.event(), name, row) < 0) return report_failure(call, "texture not found");
  if (row[item_type] != texture_item_type) return report_failure(call, "item has bad type");
  std::memcpy(out, row + item_content, 16);
  // The part will hold a reference: the texture must be stored.
  if (!is_null_signature(out) && !get_container_info(out, texture_container_kind))
    return report_failure(call, "texture not found");
  return 0;
}

int32_t set_mesh_texture(builtin_call& call) {
  mesh_change c{9, move_mesh_texture, part_texture_signature, texture_stamp};
  // The texture is looked up before the mesh number is checked, so a call with both wrong reports
  // the texture.
  if (texture_source(call, c.value) < 0) return -1;
  c.size = 16;
  return change_mesh(call, call.int_at(0), c);
}

int32_t object_nb_meshes(builtin_call& call) {
  // A worn object's count comes from its attachment; a placed object's is read from its record,
  // which can fail when the object is gone.
  if (call.worn()) {
    call.value = worn_object_mesh_count(call.object_id());
    return 0;
  }
  uint8_t record[object_row_size];
  uint8_t parts[object_parts_size];
  if (read_object_by_id(parts, record, call.object_id()) != 0) return report_script_object_gone(call);
  call.value = record[object_mesh_part_count];
  return 0;
}

// The text: character 8, then the texture item's signature as 8 units.
int32_t image(builtin_call& call) {
  const string_in_place text = call.string_at(0);
  uint8_t name[script_name_size];
  if (make_item_name(name, {text.units, text.length}) < 0) return -1;
  uint8_t row[item_row_size];
  if (find_object_item(call.event(), name, row) < 0) return report_failure(call, "texture not found");
  if (row[item_type] != texture_item_type) return report_failure(call, "item has bad type");
  uint32_t room = 0;
  uint8_t* units = call.result_units(room);
  // Nine units are needed: the leading 8 and the eight that hold the 16-byte signature. room
  // counts units, while the pointer moves in bytes, so the signature starts at units + 2.
  if (!units || room < 9) return -1;
  put_u16le(units, 8);
  std::memcpy(units + 2, row + item_content, 16);
  return 0;
}

}  // namespace

// A new built-in needs a line here, with its function taking a builtin_call& and returning int32_t
// like the others. The two light opcodes keep separate bodies because V1 has no cone argument and
// passes 0.
void add_mesh_builtins(builtin_table& table) {
  table.bodies[slot_of_opcode(P_SET_MESH_ACTIVE)] = status_builtin<set_mesh_active>;
  table.bodies[slot_of_opcode(P_SET_MESH_POSITION)] = status_builtin<set_mesh_position>;
  table.bodies[slot_of_opcode(P_SET_MESH_ROTATION)] = status_builtin<set_mesh_rotation>;
  table.bodies[slot_of_opcode(P_SET_MESH_COLOR)] = status_builtin<set_mesh_color>;
  table.bodies[slot_of_opcode(P_SET_MESH_LIGHT_V1)] = status_builtin<set_mesh_light_v1>;
  table.bodies[slot_of_opcode(P_SET_MESH_UV)] = status_builtin<set_mesh_uv>;
  table.bodies[slot_of_opcode(P_SET_MESH_TRANSPARENCY)] = status_builtin<set_mesh_transparency>;
  table.bodies[slot_of_opcode(P_SET_MESH_LIGHT_V2)] = status_builtin<set_mesh_light>;
  table.bodies[slot_of_opcode(P_SET_MESH_GLOW)] = status_builtin<set_mesh_glow>;
  table.bodies[slot_of_opcode(P_SET_MESH_LIGHTNING)] = status_builtin<set_mesh_lightning>;
  table.bodies[slot_of_opcode(P_SET_MESH_TEXTURE)] = status_builtin<set_mesh_texture>;
  table.bodies[slot_of_opcode(P_OBJECT_NB_MESHES)] = status_builtin<object_nb_meshes>;
  table.bodies[slot_of_opcode(P_IMAGE)] = status_builtin<image>;
}

}  // namespace tavrin::script
