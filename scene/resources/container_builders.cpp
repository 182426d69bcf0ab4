/*
 * Turns container bytes into a resource_record and queues it for the cache.
 * build_resource_from_container first settles which forms of a mesh are wanted, then
 * build_resource_record picks the builder by container kind. Each builder checks its input, fills
 * its own part of the record and returns false to refuse. Only a complete record is pushed; a
 * refused one is traced and discarded. Sounds go through a decoder bound at run time, held in an
 * atomic so that binding and building may happen on different threads.
 */
#include "scene/resources/container_builders.h"

#include <atomic>
#include <cstring>

#include "foundation/trace.h"
#include "images/container_blob.h"
#include "images/container_picture.h"
#include "mesh/mesh_blob.h"
#include "scene/resources/animation_builder.h"
#include "scene/resources/mesh_builder.h"
#include "scene/resources/program_builder.h"
#include "scene/resources/resource_queue.h"
#include "scene/collision/collision_mesh_builder.h"

namespace tavrin {

namespace {

std::string hex_of(const resource_signature& signature) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : signature) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

void trace_refused(uint8_t kind, const resource_signature& signature) {
  const std::string hex = hex_of(signature);
  write_trace("warning: container refused : kind %u signature %s\n", uint32_t(kind), hex.c_str());
}

bool build_mesh_record(const uint8_t* data, size_t size, resource_record& record) {
  // The mesh functions take 32-bit sizes; a larger size would be cut short by the casts, so it is
  // refused first.
  if (size > UINT32_MAX || !mesh_blob_check(data, uint32_t(size))) return false;
  record.kind = record_mesh_built;
  return build_mesh(data, uint32_t(size), record.mesh);
}

bool build_texture_record(uint8_t level, const uint8_t* data, size_t size, resource_record& record) {
  // The size is tested first because two flags are taken straight from the container bytes below.
  if (size < container_blob_header_size) return false;
  if (unpack_container_blob(data, size, record.picture) != 0) return false;
  record.kind = record_texture_decoded;
  record.level = level;
  record.picture_flag_a = data[blob_encoder_option];
  record.picture_flag_b = data[blob_full_level];
  return true;
}

bool build_animation_record(const resource_signature& signature, const uint8_t* data, size_t size,
                            resource_record& record) {
  if (!build_animation(record.animation, data, size)) return false;
  // Both adjustments read or change the finished header and keys, so they run only after a
  // successful build.
  drop_repeated_loop_frame(record.animation);
  clear_flag_of_special_animations(signature, record.animation);
  record.kind = record_animation_built;
  return true;
}

bool build_particle_record(const uint8_t* data, size_t size, resource_record& record) {
  // Only a payload above 680 bytes is refused; a shorter one is kept at its own length, so readers
  // must check the size.
  if (size > particle_payload_size) return false;
  record.bytes.assign(data, data + size);
  record.kind = record_particle_system_loaded;
  return true;
}

std::atomic<sound_decoder> bound_sound_decoder{nullptr};

bool build_sound_record(const uint8_t* data, size_t size, resource_record& record) {
  // Loaded once, so the pointer tested is the one called even if the decoder is changed meanwhile.
  // Until one is set, every sound is refused.
  const sound_decoder decode = bound_sound_decoder.load();
  return decode != nullptr && decode(data, size, record.bytes);
}

}  // namespace

void set_sound_decoder(sound_decoder decoder) { bound_sound_decoder.store(decoder); }

bool build_resource_record(uint8_t kind, uint8_t level, const resource_signature& signature, const uint8_t* data,
                           size_t size, resource_record& record) {
  // Clears whatever the caller's record held. Some cases set the kind before building, so a set
  // kind does not prove success; only the return value does.
  record = resource_record{};
  record.signature = signature;
  // Container kinds are numbered apart from record kinds: container kind 0 becomes record kind 6,
  // and 12 becomes 10.
  switch (kind) {
    case 0: return build_mesh_record(data, size, record);
    case 1: return build_texture_record(level, data, size, record);
    case 7: return build_animation_record(signature, data, size, record);
    case 8:
      record.kind = record_object_program_built;
      return build_program(record.program, data, size);
    case 10: return build_particle_record(data, size, record);
    case 12:
      record.kind = record_sound_decoded;
      return build_sound_record(data, size, record);
    default: return false;
  }
}

bool build_resource_from_container(uint8_t kind, uint8_t level, const resource_signature& signature,
                                   const uint8_t* data, size_t size) {
  // For a mesh, level is a mask of wanted forms. The collision form is built on the side and its
  // outcome does not reach the return value.
  if (kind == 0 && (level & mesh_mask_collision)) build_collision_mesh_from_container(kind, signature, data, size);
  // A mesh wanted for collision only ends here with false, untraced, so false means that no record
  // was queued, not always that the container was refused.
  if (kind == 0 && !(level & mesh_mask_drawable)) return false;
  resource_record record;
  if (!build_resource_record(kind, level, signature, data, size, record)) {
    trace_refused(kind, signature);
    return false;
  }
  push_resource_record(std::move(record));
  return true;
}

}  // namespace tavrin
