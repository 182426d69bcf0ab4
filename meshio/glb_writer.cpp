/*
 * Turns an export job into a GLB in two stages: the whole document is laid out in memory first,
 * then streamed to a file whose length fields are patched at the end. The vertex areas can be
 * placed only once the corner bounds of the accepted parts are summed; the parts then fill them
 * through three shared running offsets. The group records from that pass drive the JSON, where a
 * record's index is also its material's index. JSON entries refer to each other by array position,
 * so views, accessors, meshes and images must be appended in the order their numbers assume.
 */
#include "meshio/glb_writer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "geometry/math3d.h"
#include "meshio/export_corner.h"
#include "meshio/export_mesh_reader.h"
#include "meshio/export_textures.h"
#include "meshio/obj_numbers.h"
#include "mesh/mesh_blob.h"
#include "platform/file.h"
#include "platform/reserved_memory.h"

namespace tavrin {

namespace {

constexpr uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr uint32_t glb_version = 2;
constexpr uint32_t glb_json_chunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t glb_bin_chunk = 0x004E4942;   // "BIN\0"
constexpr size_t glb_header_size = 12;
constexpr size_t glb_chunk_header_size = 8;
// Staying below 2^31 keeps the vertex offsets, which are held as uint32_t, and the BIN chunk
// length within 32 bits.
constexpr uint64_t glb_buffer_limit = (uint64_t(1) << 31) - 64;

bool key_is_zero(const std::array<uint8_t, 16>& key) {
  for (uint8_t b : key)
    if (b) return false;
  return true;
}

// Advances the caller's offset by 4 bytes per value and checks no bounds; write_glb_mesh_buffers
// proves the room for a whole part beforehand.
void put_floats(std::span<uint8_t> buffer, uint32_t& offset, const float* values, int n) {
  for (int k = 0; k < n; ++k, offset += 4) put_f32le(buffer.data() + offset, values[k]);
}

// "%f", with a value that is not finite written as 0 (JSON has no such
// numbers).
void append_json_fixed(std::string& out, double value) { append_fixed6(out, std::isfinite(value) ? value : 0.0); }

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    // The unsigned copy matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
    // negative and pass the control character test below.
    const uint8_t b = uint8_t(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Cuts at the first NUL, as the view may span a fixed-size field, and then to 24 UTF-16 units,
// counted before the conversion to UTF-8.
std::u16string_view author_name(std::u16string_view author) {
  const size_t end = author.find(u'\0');
  author = end == std::u16string_view::npos ? author : author.substr(0, end);
  return author.substr(0, 24);
}

void fill_material(const export_group_material& m, glb_group_record& r) {
  r.texture_keys = m.texture_keys;
  std::memcpy(r.base_colour, m.colour, sizeof r.base_colour);
  std::memcpy(r.emission, m.emission, sizeof r.emission);
  r.metallic = m.metallic;
  r.smoothness = m.smoothness;
}

// The part's placement as 16 values in storage order; false when it is
// exactly the identity.
bool node_matrix(const export_part& part, float* out) {
  quat q;
  unpack_rotation(part.packed_rotation, q);
  // The test for zero avoids making a negative zero, which would otherwise reach the matrix
  // arithmetic. The third axis of the position is treated the same way below.
  if (q.z != 0) q.z = -q.z;
  mat4 rotation;
  quat_to_mat4(q, rotation);
  mat4_transpose(rotation, out);
  // Elements 12 to 14 hold the translation in glTF's column-major order. Millimetres become
  // metres: 1500 adds 1.5.
  for (int k = 0; k < 3; ++k) out[12 + k] += float(part.position_mm[k]) * 0.001f;
  if (out[14] != 0) out[14] = -out[14];
  // Indices 0, 5, 10 and 15 are the diagonal. The comparison is exact, so a tiny rotation still
  // gets its matrix written; a negative zero compares equal to 0 and does not force one.
  for (int k = 0; k < 16; ++k)
    if (out[k] != ((k % 5 == 0) ? 1.0f : 0.0f)) return true;
  return false;
}

// Ties an index in job.parts to the half-open range of records its groups produced. The range
// stays empty until the vertex pass fills it.
struct written_part {
  size_t part = 0;
  size_t first_group = 0, end_group = 0;
};

struct glb_texture_use {
  glb_texture_ref ref;
  std::vector<uint8_t> bytes;
  bool png = false;
};

// The texture of a material slot: its number, or -1 when it does not encode.
int32_t add_texture(const export_job& job, const std::array<uint8_t, 16>& key, uint32_t slot,
                    std::vector<glb_texture_use>& textures) {
  std::optional<std::vector<uint8_t>> bytes = encode_export_texture(job, key.data());
  if (!bytes || bytes->empty()) {
    char hex[32];
    format_key_hex(hex, key.data());
    write_trace("mesh export: the texture %s is left out of the GLB file\n", std::string_view(hex, 32));
    return -1;
  }
  // The position in this list becomes both the texture index and the image index in the JSON.
  // Nothing is looked up by key, so a key named by two materials is encoded and embedded once for
  // each.
  textures.push_back({{key, slot}, std::move(*bytes), export_texture_is_png(job, key.data())});
  return int32_t(textures.size() - 1);
}

// Appends to the shared texture list as it goes, so the materials must be built before the
// texture, image and image view entries are derived from that list.
std::string material_json(const glb_group_record& r, const export_job& job, std::vector<glb_texture_use>& textures) {
  std::string s = "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
  for (int k = 0; k < 4; ++k) append_json_fixed(s, r.base_colour[k]), s += k < 3 ? "," : "]";
  auto texture_piece = [&](uint32_t slot, const char* before, const char* after) {
    // A slot without a key, or one whose texture does not encode, writes nothing at all, so the
    // JSON cannot hold an index to a missing texture.
    if (key_is_zero(r.texture_keys[slot])) return;
    const int32_t index = add_texture(job, r.texture_keys[slot], slot, textures);
    if (index < 0) return;
    s += before;
    append_decimal(s, index);
    s += after;
  };
  texture_piece(0, ",\n\"baseColorTexture\": {\"index\": ", "}");
  // The comma operator puts both the name and the number under the if. A metallic factor of 1 is
  // glTF's default and can be left out.
  if (r.metallic != 1.0f) s += ",\n\"metallicFactor\": ", append_json_fixed(s, r.metallic);
  // glTF stores roughness, the complement of smoothness: 0.25 is written as 0.750000. Smoothness 0
  // means roughness 1, again the default.
  if (r.smoothness != 0.0f) s += ",\n\"roughnessFactor\": ", append_json_fixed(s, 1.0 - double(r.smoothness));
  texture_piece(5, ",\n\"metallicRoughnessTexture\": {\"index\": ", "}");
  s += "},\n";
  // This piece and the next end in a comma, which is valid only because emissiveFactor follows
  // unconditionally.
  texture_piece(1, "\"normalTexture\": {\"index\": ", "},\n");
  texture_piece(4, "\"occlusionTexture\": {\"index\": ", "},\n");
  s += "\"emissiveFactor\":[";
  for (int k = 0; k < 3; ++k) append_json_fixed(s, r.emission[k]), s += k < 2 ? "," : "]";
  s += '}';
  return s;
}

std::string join(const std::vector<std::string>& entries, std::string_view between) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += between;
    out += entries[i];
  }
  return out;
}

std::string buffer_view(uint64_t offset, uint64_t length) {
  std::string s = "{\"buffer\":0, \"byteOffset\":";
  append_decimal(s, int64_t(offset));
  s += ", \"byteLength\":";
  append_decimal(s, int64_t(length));
  s += '}';
  return s;
}

// Accessor and view numbers coincide for vertex data: primitive 2 owns 6, 7 and 8 for positions,
// normals and texture coordinates. This holds only while primitives are added in number order and
// no other view precedes theirs.
void add_accessors(std::vector<std::string>& accessors, const glb_group_record& r, size_t primitive) {
  const int64_t view = int64_t(3 * primitive);
  std::string s = "{\"bufferView\":";
  append_decimal(s, view);
  s += ", \"componentType\": 5126, \"count\": ";
  append_decimal(s, r.vertex_count);
  s += ", \"min\": [";
  // glTF requires bounds on the position accessor; the normal and texture coordinate accessors
  // below go without them.
  for (int k = 0; k < 3; ++k) append_general9(s, r.minimum[k]), s += k < 2 ? "," : "], \"max\": [";
  for (int k = 0; k < 3; ++k) append_general9(s, r.maximum[k]), s += k < 2 ? "," : "], \"type\": \"VEC3\"}";
  accessors.push_back(s);
  for (int k = 1; k <= 2; ++k) {
    s = "{\"bufferView\":";
    append_decimal(s, view + k);
    s += ", \"componentType\": 5126, \"count\": ";
    append_decimal(s, r.vertex_count);
    s += k == 1 ? ", \"type\": \"VEC3\"}" : ", \"type\": \"VEC2\"}";
    accessors.push_back(s);
  }
}

}  // namespace

bool write_glb_mesh_buffers(std::span<const uint8_t> blob, uint32_t& position_offset, uint32_t& normal_offset,
                            uint32_t& uv_offset, std::span<uint8_t> buffer, std::vector<glb_group_record>& records) {
  export_mesh_reader reader;
  if (blob.size() > UINT32_MAX || !reader.open(blob.data(), uint32_t(blob.size()), true)) return false;
  // The room is checked once against the upper bound of corners, before any record or byte is
  // written, so a refused part leaves the offsets and records as they were.
  const uint64_t bound = reader.corner_bound();
  if (uint64_t(position_offset) + 12 * bound > buffer.size() || uint64_t(normal_offset) + 12 * bound > buffer.size() ||
      uint64_t(uv_offset) + 8 * bound > buffer.size())
    return false;
  std::vector<export_corner> corners;
  for (size_t g = 0; g < reader.group_count(); ++g) {
    glb_group_record r;
    fill_material(reader.material(g), r);
    // Clearing keeps the capacity, so later groups reuse the same allocation.
    corners.clear();
    reader.triangulate_group(g, corners);
    // Runs over the whole group before the copy below, because the normals written to the buffer
    // are the ones this call leaves in the corners.
    smooth_corner_normals(corners, 0, corners.size(), reader.skinned());
    r.position_offset = position_offset;
    r.normal_offset = normal_offset;
    r.uv_offset = uv_offset;
    r.vertex_count = uint32_t(corners.size());
    for (const export_corner& c : corners) {
      // Metres straight from the container units, so that whole units give
      // exact values (300000 is 3.0, not the float product's 3.0000002).
      const float p[3] = {float(c.position_units[0] * 0.00001), float(c.position_units[1] * 0.00001),
                          float(c.position_units[2] * 0.00001)};
      vec3_min_into(r.minimum, p);
      vec3_max_into(r.maximum, p);
      put_floats(buffer, position_offset, p, 3);
      const float n[3] = {float(c.normal.x), float(c.normal.y), float(c.normal.z)};
      put_floats(buffer, normal_offset, n, 3);
      put_floats(buffer, uv_offset, c.uv, 2);
    }
    // A group without triangles is recorded too. Skipping it here would shift the record numbers
    // that serve as material numbers; its untouched min and max are not written, as the JSON pass
    // passes over it.
    records.push_back(r);
  }
  return true;
}

glb_vertex_areas::~glb_vertex_areas() { release_memory(data_, size_); }

// Leaves the source with null and 0, so only one object goes on to release the region.
glb_vertex_areas::glb_vertex_areas(glb_vertex_areas&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

glb_vertex_areas& glb_vertex_areas::operator=(glb_vertex_areas&& other) noexcept {
  // Without this test a self-assignment would release the region and then keep pointing at it.
  if (this != &other) {
    release_memory(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool glb_vertex_areas::reserve(size_t size) {
  // The old region goes first, so earlier contents are lost even if the new request fails.
  release_memory(data_, size_);
  data_ = static_cast<uint8_t*>(reserve_memory(size));
  // After a failure the size is 0, so bytes() is an empty span. A request for 0 bytes succeeds
  // whatever pointer comes back.
  size_ = data_ ? size : 0;
  return data_ != nullptr || size == 0;
}

uint64_t glb_document::binary_size() const {
  uint64_t size = vertices.bytes().size() + padding;
  for (const std::vector<uint8_t>& image : images) size += image.size();
  return size;
}

// Can return true for a document with no parts: the JSON then has an empty scene and no buffer.
// After a false return `out` may be partly filled and is not to be written.
bool build_glb_document(const export_job& job, std::u16string_view author, glb_document& out) {
  out = glb_document{};
  std::vector<written_part> parts;
  uint64_t total_corners = 0;
  for (size_t i = 0; i < job.parts.size(); ++i) {
    // A part without a loaded mesh is passed over silently; only one that fails the check is
    // traced, with a number counted from 1.
    const std::vector<uint8_t>* blob = loaded_part_mesh(job, i);
    if (blob == nullptr) continue;
    if (blob->size() > UINT32_MAX || !mesh_blob_check(blob->data(), uint32_t(blob->size()))) {
      write_trace("mesh export: part %d fails the mesh check and is left out of the GLB file\n", int32_t(i + 1));
      continue;
    }
    parts.push_back({i, 0, 0});
    total_corners += count_mesh_blob_triangle_corners(blob->data(), uint32_t(blob->size()));
  }
  // A corner takes 12 + 12 + 8 = 32 bytes. This test must precede the narrowing of the offsets to
  // uint32_t below.
  if (32 * total_corners > glb_buffer_limit) {
    write_trace("mesh export: the object is too large for a GLB file\n");
    return false;
  }
  if (!out.vertices.reserve(32 * total_corners)) {
    write_trace("mesh export: no memory for the GLB file's buffer\n");
    return false;
  }
  // With 6 corners in total, normals start at byte 72, texture coordinates at 144 and images at
  // 192. These are bounds, so groups that yield fewer corners leave unused zero bytes at the end
  // of each area.
  uint32_t position_offset = 0, normal_offset = uint32_t(12 * total_corners), uv_offset = uint32_t(24 * total_corners);
  std::vector<glb_group_record> records;
  for (written_part& w : parts) {
    w.first_group = records.size();
    // A refused part appends no records, so its range stays empty and it ends up without a mesh or
    // node.
    write_glb_mesh_buffers(*loaded_part_mesh(job, w.part), position_offset, normal_offset, uv_offset,
                           out.vertices.bytes(), records);
    w.end_group = records.size();
  }

  std::vector<std::string> nodes, meshes, accessors, materials, texture_entries, images, views;
  std::vector<glb_texture_use> textures;
  // One material per record, including records without vertices, which is what lets a primitive
  // use its record index as its material number.
  for (const glb_group_record& r : records) materials.push_back(material_json(r, job, textures));
  size_t primitive_count = 0;
  for (const written_part& w : parts) {
    std::vector<std::string> primitives;
    for (size_t g = w.first_group; g < w.end_group; ++g) {
      const glb_group_record& r = records[g];
      if (r.vertex_count == 0) continue;
      // Counts across all parts and only for groups that have vertices, so it can lag behind g.
      // With group 0 empty, group 1 is primitive 0 but still uses material 1.
      const size_t p = primitive_count++;
      std::string s = "{\"attributes\": {\"POSITION\":";
      append_decimal(s, int64_t(3 * p));
      s += ", \"NORMAL\":";
      append_decimal(s, int64_t(3 * p + 1));
      s += ", \"TEXCOORD_0\":";
      append_decimal(s, int64_t(3 * p + 2));
      s += "}, \"material\":";
      append_decimal(s, int64_t(g));
      s += '}';
      primitives.push_back(s);
      add_accessors(accessors, r, p);
      views.push_back(buffer_view(r.position_offset, 12 * uint64_t(r.vertex_count)));
      views.push_back(buffer_view(r.normal_offset, 12 * uint64_t(r.vertex_count)));
      views.push_back(buffer_view(r.uv_offset, 8 * uint64_t(r.vertex_count)));
    }
    // Must come before the mesh number is taken: nodes and meshes are pushed in pairs, so node n
    // refers to mesh n.
    if (primitives.empty()) continue;
    std::string node = "{\"mesh\":";
    append_decimal(node, int64_t(meshes.size()));
    float matrix[16];
    if (node_matrix(job.parts[w.part], matrix)) {
      node += ", \"matrix\":[";
      for (int k = 0; k < 16; ++k) {
        if (k > 0) node += ", ";
        append_json_fixed(node, matrix[k]);
      }
      node += ']';
    }
    node += '}';
    nodes.push_back(node);
    meshes.push_back("{\"primitives\":[\n" + join(primitives, ",\n") + "]}");
  }
  // Images start after the reserved vertex areas, not after the last vertex written. Their views
  // follow the vertex views, so the numbering by primitive is undisturbed.
  uint64_t image_at = out.vertices.bytes().size();
  for (size_t t = 0; t < textures.size(); ++t) {
    std::string s = "{\"source\": ";
    append_decimal(s, int64_t(t));
    texture_entries.push_back(s + "}");
    s = "{\"bufferView\": ";
    append_decimal(s, int64_t(views.size()));
    images.push_back(s + ", \"mimeType\": \"image/" + (textures[t].png ? "png" : "jpeg") + "\"}");
    views.push_back(buffer_view(image_at, textures[t].bytes.size()));
    image_at += textures[t].bytes.size();
  }
  // Up to three padding bytes may still be added, so they are counted in before the limit is
  // tested.
  if (image_at + 3 > glb_buffer_limit) {
    write_trace("mesh export: the object is too large for a GLB file\n");
    return false;
  }
  // Moved only now because the views above needed the sizes. The order must stay that of the
  // views, whose offsets assume it.
  for (glb_texture_use& t : textures) out.images.push_back(std::move(t.bytes));
  // An end at byte 201 needs 3 bytes to reach 204; the outer remainder turns 4 into 0 when the end
  // is already aligned.
  out.padding = uint32_t((4 - image_at % 4) % 4);

  std::vector<std::string> members;
  std::string asset = "\"asset\": {\"version\": \"2.0\", \"generator\": \"Tavrin Veskar\", \"author\": ";
  append_json_string(asset, utf16_to_utf8(author_name(author)));
  members.push_back(asset + "}");
  members.push_back("\"scene\":0");
  std::string scenes = "\"scenes\":[{";
  if (!nodes.empty()) {
    scenes += "\"nodes\":[";
    for (size_t n = 0; n < nodes.size(); ++n) {
      if (n > 0) scenes += ',';
      append_decimal(scenes, int64_t(n));
    }
    scenes += ']';
  }
  members.push_back(scenes + "}]");
  if (!nodes.empty()) members.push_back("\"nodes\":[\n" + join(nodes, ",\n") + "]");
  if (!meshes.empty()) members.push_back("\"meshes\":[\n" + join(meshes, ",\n") + "]");
  if (!accessors.empty()) members.push_back("\"accessors\":[\n" + join(accessors, ",\n") + "\n]");
  if (!materials.empty()) members.push_back("\"materials\":[" + join(materials, ",\n") + "]");
  if (!texture_entries.empty()) members.push_back("\"textures\":[" + join(texture_entries, ",\n") + "]");
  if (!images.empty()) members.push_back("\"images\":[" + join(images, ",\n") + "]");
  if (!views.empty()) members.push_back("\"bufferViews\":[\n" + join(views, ",\n") + "]");
  if (out.binary_size() > 0) {
    // The buffer has no uri, which in a GLB means its bytes are the BIN chunk. The length includes
    // the padding and so equals that chunk's length.
    std::string buffers = "\"buffers\": [{\"byteLength\":";
    append_decimal(buffers, int64_t(out.binary_size()));
    members.push_back(buffers + "}]");
  }
  out.json = "{\n" + join(members, ",\n") + "\n}";
  return true;
}

int32_t write_glb_document(export_text_file& file, const glb_document& document) {
  uint8_t header[glb_header_size + glb_chunk_header_size];
  put_u32le(header, glb_magic);
  put_u32le(header + 4, glb_version);
  // The total and JSON lengths stay 0 for now: line feeds grow while the text is written, so the
  // size of the JSON string is not its size in the file.
  put_u32le(header + 8, 0);
  put_u32le(header + 12, 0);
  put_u32le(header + 16, glb_json_chunk);
  const int64_t start = export_text_file_position(file);
  export_text_write_bytes(file, header, sizeof header);
  export_text_write(file, document.json);
  while ((export_text_file_position(file) - start) % 4 != 0) export_text_write_bytes(file, " ", 1);
  // Taken after the blanks, since the chunk length counts them. From start 0, 101 bytes of text
  // end at 121, three blanks bring that to 124, and the JSON length is 104.
  const int64_t json_end = export_text_file_position(file);
  int64_t bin_header = -1;
  if (document.binary_size() > 0) {
    // Remembers where the chunk's length field lies; -1 stands for a file with no BIN chunk.
    bin_header = json_end;
    uint8_t chunk[glb_chunk_header_size];
    put_u32le(chunk, 0);
    put_u32le(chunk + 4, glb_bin_chunk);
    export_text_write_bytes(file, chunk, sizeof chunk);
    const std::span<const uint8_t> vertices = document.vertices.bytes();
    export_text_write_bytes(file, vertices.data(), vertices.size());
    for (const std::vector<uint8_t>& image : document.images) export_text_write_bytes(file, image.data(), image.size());
    static constexpr uint8_t zeros[4] = {0, 0, 0, 0};
    export_text_write_bytes(file, zeros, document.padding);
  }
  const int64_t end = export_text_file_position(file);
  // The first point at which this function tests for an error. The lengths are patched only if it
  // succeeds, so a failed write keeps zero lengths.
  int32_t rc = flush_export_text_file(file);
  if (rc < 0) return rc;
  uint8_t length[4];
  put_u32le(length, uint32_t(end - start));
  rc = export_text_file_patch(file, start + 8, length, 4);
  if (rc < 0) return rc;
  put_u32le(length, uint32_t(json_end - start - glb_header_size - glb_chunk_header_size));
  rc = export_text_file_patch(file, start + 12, length, 4);
  if (rc < 0 || bin_header < 0) return rc;
  // Leaves out the chunk's own 8-byte header: a chunk from byte 124 to byte 332 has length 200.
  put_u32le(length, uint32_t(end - bin_header - int64_t(glb_chunk_header_size)));
  return export_text_file_patch(file, bin_header, length, 4);
}

int32_t write_glb_file(std::string_view path, const export_job& job, std::u16string_view author) {
  glb_document document;
  // Building comes before opening, so an object that cannot be exported does not touch a file
  // already at this path.
  if (!build_glb_document(job, author, document)) return -1;
  export_text_file file;
  int32_t rc = open_export_text_file(file, path, export_text_utf8);
  if (rc < 0) {
    write_trace("mesh export: %s cannot be created (%d)\n", path, rc);
    return rc;
  }
  // The GLB magic has to be the first four bytes of the file, so writing begins from the rewound
  // position.
  rc = export_text_file_rewind(file);
  if (rc == 0) rc = write_glb_document(file, document);
  // Closing happens on the error path too, and before the deletion. Its code counts only when
  // nothing failed earlier, so the first error is the one returned.
  const int32_t closed = close_export_text_file(file);
  if (rc == 0) rc = closed;
  if (rc < 0) {
    write_trace("mesh export: %s could not be written (%d) and is deleted\n", path, rc);
    file_delete(path);
  }
  return rc;
}

}  // namespace tavrin
