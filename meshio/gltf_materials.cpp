// meshio/gltf_materials.cpp: material slots, the metallic-roughness
// material record and the image bytes of its textures.
//
// A material read once is annotated in the document with "$tavrin_index"
// (its slot), so later primitives with the same material share the slot.
#include <string>

#include "foundation/trace.h"
#include "meshio/gltf_document.h"
#include "platform/file.h"

namespace tavrin {

namespace {

// Turns a primitive's material number into a slot in the model, reading the material and its
// images the first time it is met. gltf_material_slot looks for the mark left in the JSON tree,
// and without one fills a new record through gltf_read_material, appends it and marks the
// material. Image bytes come from gltf_read_texture, which follows texture to image and then to a
// buffer view, a data URI or a file beside the document. The tree is therefore changed during the
// walk and must stay alive until it ends.
constexpr std::u16string_view slot_member = u"$tavrin_index";

bool is_number(const json_value* v) { return v && v->kind == json_kind::number; }

// Exactly `count` numbers; elements that are not numbers keep their value.
void read_factors(const json_value* array, uint32_t count, float* out) {
  // An absent array or one of another length leaves the caller's defaults: three numbers for a
  // four-part colour change nothing.
  if (json_get_count(array) != count) return;
  for (uint32_t k = 0; k < count; ++k) {
    const json_value* v = json_get_element(array, k);
    if (is_number(v)) out[k] = float(v->number);
  }
}

// A texture reference of set 0: its image bytes (0), nothing to read (1),
// or -1.
int read_texture_reference(gltf_context& ctx, const json_value* info, std::vector<uint8_t>& out) {
  if (!info) return 1;
  const json_value* set = json_get_member(info, u"texCoord");
  // The primitives carry only TEXCOORD_0, so a texture on another set is skipped without an error.
  if (set && json_get_integer(set) != 0) return 1;
  if (gltf_read_texture(ctx, json_get_integer(json_get_member(info, u"index")), out) < 0) return -1;
  // gltf_read_texture succeeds with no bytes when the image has neither a buffer view nor a uri;
  // for a texture the material refers to, that is an error here.
  if (out.empty()) return ctx.fail("bad material");
  return 0;
}

void trace_material(const gltf_material& m) {
  write_trace("double sided : %u\n", uint32_t(m.double_sided));
  write_trace("base color : %f %f %f %f\n", double(m.base_colour[0]), double(m.base_colour[1]),
              double(m.base_colour[2]), double(m.base_colour[3]));
  write_trace("metallicFactor : %f\n", double(m.metallic));
  write_trace("roughnessFactor : %f\n", double(m.roughness));
  if (!m.occlusion_image.empty()) write_trace("occlusionTexture_strength : %f\n", double(m.occlusion_strength));
  write_trace("emissiveFactor : %f %f %f\n", double(m.emissive[0]), double(m.emissive[1]), double(m.emissive[2]));
}

}  // namespace

// Overwrites only what the material gives, so `out` must arrive with its defaults. On -1 it may be
// partly filled, and the caller drops it.
int gltf_read_material(gltf_context& ctx, const json_value* material, gltf_material& out) {
  const json_value* sided = json_get_member(material, u"doubleSided");
  if (sided && sided->kind == json_kind::boolean) out.double_sided = sided->boolean;
  const json_value* pbr = json_get_member(material, u"pbrMetallicRoughness");
  read_factors(json_get_member(pbr, u"baseColorFactor"), 4, out.base_colour);
  const float metallic = json_get_float(json_get_member(pbr, u"metallicFactor"));
  const float roughness = json_get_float(json_get_member(pbr, u"roughnessFactor"));
  // A result of -1 counts as no value given and becomes the default 1; any other number is kept as
  // it is.
  out.metallic = metallic == -1.0f ? 1.0f : metallic;
  out.roughness = roughness == -1.0f ? 1.0f : roughness;
  if (read_texture_reference(ctx, json_get_member(pbr, u"baseColorTexture"), out.base_colour_image) < 0) return -1;
  if (read_texture_reference(ctx, json_get_member(pbr, u"metallicRoughnessTexture"), out.metallic_roughness_image) < 0)
    return -1;
  const json_value* normal = json_get_member(material, u"normalTexture");
  const json_value* scale = json_get_member(normal, u"scale");
  // gltf_material has no field for a normal scale, so the image is taken only when the scale is
  // absent or exactly 1. With 0.5 the normal map is left out and the material still loads.
  if ((!scale || (is_number(scale) && scale->number == 1.0)) &&
      read_texture_reference(ctx, normal, out.normal_image) < 0)
    return -1;
  const json_value* occlusion = json_get_member(material, u"occlusionTexture");
  const json_value* strength = json_get_member(occlusion, u"strength");
  if (is_number(strength)) out.occlusion_strength = float(strength->number);
  if (read_texture_reference(ctx, occlusion, out.occlusion_image) < 0) return -1;
  read_factors(json_get_member(material, u"emissiveFactor"), 3, out.emissive);
  trace_material(out);
  return 0;
}

int gltf_material_slot(gltf_context& ctx, int64_t n, int32_t& slot) {
  json_value* material = n < 0 ? nullptr : json_get_element(json_get_member(ctx.root, u"materials"), n);
  const json_value* mark = json_get_member(material, slot_member);
  if (is_number(mark)) {
    // Only a slot this reader handed out is taken (a file may carry the member).
    if (mark->integer < 0 || uint64_t(mark->integer) >= ctx.model.materials.size()) return ctx.fail("bad material");
    slot = int32_t(mark->integer);
    return 0;
  }
  // Tested only when a new slot is needed, so marked materials still resolve at the limit. The
  // limit also keeps slots within the 16 bits a triangle stores.
  if (ctx.model.materials.size() >= gltf_material_limit) return ctx.fail("too many materials");
  gltf_material record;
  if (material && gltf_read_material(ctx, material, record) < 0) {
    ctx.fail("bad material");
    return -1;
  }
  // The size before the append is the new record's index: the first material gets slot 0.
  slot = int32_t(ctx.model.materials.size());
  ctx.model.materials.push_back(std::move(record));
  // Marked only after the record is in the model, so the mark names an existing slot and a
  // material that failed to read gets none.
  json_add_integer_member(material, slot_member, slot);
  return 0;
}

int gltf_read_texture(gltf_context& ctx, int64_t texture, std::vector<uint8_t>& out) {
  out.clear();
  const json_value* record = json_get_element(json_get_member(ctx.root, u"textures"), texture);
  const int64_t source = json_get_integer(json_get_member(record, u"source"));
  const json_value* image = json_get_element(json_get_member(ctx.root, u"images"), source);
  const json_value* view = json_get_member(image, u"bufferView");
  // A buffer view wins over a uri when an image has both.
  if (is_number(view)) {
    if (gltf_read_view_bytes(ctx, view->integer, out) < 0) return ctx.fail("error reading texture file");
    return 0;
  }
  const auto uri16 = json_get_string(json_get_member(image, u"uri"));
  if (!uri16) return 0;
  const std::string uri = utf16_to_utf8(*uri16);
  if (uri.size() >= 8 && uri.compare(0, 5, "data:") == 0) {
    const size_t comma = uri.find(',');
    if (comma == std::string::npos) return ctx.fail("error reading texture file");
    const std::string_view payload = std::string_view(uri).substr(comma + 1);
    // The count is capped at 3 bytes per 4 whole characters, as the decoder requires: 10
    // characters allow at most 6 bytes, whatever length the text suggests.
    out = decode_base64_payload(payload, std::min(base64_decoded_length(payload), (payload.size() / 4) * 3));
    return 0;
  }
  std::string path, bytes;
  // The path is settled first, so a uri that is refused never reaches the file system.
  if (!gltf_local_file_path(ctx, uri, path) || read_whole_file(path, bytes, gltf_file_limit) < 0)
    return ctx.fail("error reading texture file");
  out.assign(bytes.begin(), bytes.end());
  return 0;
}

}  // namespace tavrin
