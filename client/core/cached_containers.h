// client/core/cached_containers.h: the containers the client keeps in
// CACHED_CONTAINER2 (client/core/layout_cached_container.h), their reference
// counts and their deferred deletion.
//
// A container (kind, signature) has one or more levels of detail; only
// pictures (kind 1) use levels above 0. Level n of a picture holds it
// reduced to a smaller side of at most 2^n pixels (images/picture_levels.h);
// the lower levels are made once, when the picture is first stored.
// Page 0 of level 0 carries the container's reference count and release
// stamp. A page 0 of level 0 with length 0 is a placeholder: referenced, not
// yet arrived, so not cached.
//
// References are held by cached objects, mesh parts and other containers:
// a mesh on its textures, an object container on everything its list
// names, particle settings on their texture. They are added once when the
// content is first stored and released when the container is deleted. When
// a count falls to 0 an ASYNC_DELETE row records the moment; the clean-up
// deletes the container 30 days later if nothing took it back.
//
// Unless a function says it takes its own transaction, the caller holds a
// cache transaction. A database failure (other than "not found" where a
// row may be missing) sets a damaged cache aside and ends the process; so
// do a missing row where one must exist and a reference count underflow.
// A picture whose header or payload cannot be read came from another user:
// it is traced and treated as missing, never fatal.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/time_stamp.h"

namespace tavrin {

// Container kinds the cache treats apart from opaque bytes.
constexpr uint8_t cached_mesh_kind = 0;
constexpr uint8_t cached_picture_kind = 1;
constexpr uint8_t cached_object_container_kind = 2;
constexpr uint8_t cached_animation_kind = 7;
constexpr uint8_t cached_move_kind = 8;
constexpr uint8_t cached_particle_kind = 10;
constexpr uint8_t cached_sound_kind = 12;

// The level lookup_cached_container asks for when any picture level will do.
constexpr uint8_t best_picture_level = 8;

using container_bytes = std::vector<uint8_t>;

// One page of a cached container: 8000 bytes, zeroed, with its key.
struct cached_container_page {
  std::vector<uint8_t> row;
  cached_container_page(uint8_t kind, const uint8_t signature[16], uint8_t level, uint16_t page);
  uint8_t kind() const;
  uint8_t level() const;
  uint16_t page() const;
  const uint8_t* signature() const;
  uint32_t reference_count() const;
  time_stamp release_stamp() const;
  uint32_t content_length() const;
  void set_reference_count(uint32_t count);
  void set_release_stamp(time_stamp stamp);
  void set_content_length(uint32_t length);
  // Reads the row with this key; false when it is not stored.
  bool read();
};

bool is_null_container_signature(const uint8_t signature[16]);

// True for the null signature; false when the container is absent or a
// placeholder; for a picture with need_full_level, whether its full level
// (header byte 7) is cached too.
bool is_container_cached(uint8_t kind, const uint8_t signature[16], bool need_full_level);
bool is_level_cached(uint8_t kind, const uint8_t signature[16], uint8_t level);
// Whether a picture is cached at the wanted level, or at its full level
// (header byte 7) when that is lower: what a download of that level gives.
bool is_picture_level_cached(const uint8_t signature[16], uint8_t level);

// The content of one level; none when it is absent or empty.
std::optional<container_bytes> read_cached_container(uint8_t kind, uint8_t level,
                                                     const uint8_t signature[16]);
// The content of the highest cached level not above `level` (the one "is it
// cached and give it to me" lookup of the client).
std::optional<container_bytes> lookup_cached_container(uint8_t kind, const uint8_t signature[16],
                                                       uint8_t level);
// Postpones the deletion of an unreferenced container.
void touch_cached_container(uint8_t kind, const uint8_t signature[16]);

// Stores a container received, uploaded or made here: its own level, then
// (the first time only) the references it holds and a picture's lower
// levels. False when a picture cannot be read (traced; nothing kept but a
// placeholder's reference count).
bool cache_container_blob(uint8_t kind, const uint8_t signature[16], const uint8_t* content,
                          uint32_t length);
// Writes one level; true when that level held no content before.
bool write_cached_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                            const uint8_t* content, uint32_t length);

// Adds or releases one reference; nothing for the null signature.
void update_container_references(uint8_t kind, const uint8_t signature[16], bool add);
void update_list_references(const uint8_t* content, uint32_t length, bool add);
void update_mesh_texture_references(const uint8_t* content, uint32_t length, bool add);
void update_particle_texture_reference(const uint8_t* content, uint32_t length, bool add);

// Releases what the container holds and deletes all its levels and pages.
void delete_cached_container(uint8_t kind, const uint8_t signature[16]);

// Own transaction: stores a BVH animation under the signature of its bytes.
void store_bvh_animation(const uint8_t* content, uint32_t length, uint8_t signature[16]);

// The frames of a cached picture, for animated textures.
struct picture_frame {
  std::vector<uint8_t> pixels;  // RGBA
  uint32_t width = 0, height = 0;
  uint32_t start_time = 0, end_time = 0;
};
struct picture_frames {
  std::vector<picture_frame> frames;
  uint32_t total_time = 0;
  uint32_t start_value = 0;
  bool has_frames = false;
};
// Own transaction: false when the picture is not cached (or cannot be read).
bool load_cached_picture_frames(const uint8_t signature[16], uint32_t decoding_option,
                                uint32_t start_value, picture_frames& record);

}  // namespace tavrin
