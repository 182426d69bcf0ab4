// scene/resources/resource_cache.h: one shared, reference-counted entry per
// signature for every mesh, texture, object program, particle system, sound
// and animation the scene uses, plus the moving object records by object id.
//
// An entry is made unloaded by its first acquisition, which asks the client
// core for its container; it is loaded when the built record completes it
// (complete_resource, which makes the GPU objects); the last release removes
// it and cancels a request still pending. A completion that finds no entry
// drops its data. Acquire before release keeps a reloaded resource's GPU
// objects.
//
//   (none) --acquire--> unloaded --complete_resource--> loaded
//      ^                    |                             |
//      +--------- last release (cancels the request) -----+
//
// Deferred releases: while `defer releases` is on (a module reset under the
// 3D engine that keeps its device), GPU objects of released entries are
// listed instead of released; make_room_for_gpu releases them, from the
// newest, once `deferred pending` is on.
//
// Threads: render thread only. Broken counts (a texture level counter below
// zero or left set at release, an entry left at exit, a particle payload over
// 680 bytes, a joint of 160 or more) are program errors.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "scene/resources/built_resources.h"
#include "scene/resources/resource_hooks.h"

namespace tavrin {

// Container kinds of the resources.
constexpr uint8_t mesh_container_kind = 0;
constexpr uint8_t picture_container_kind = 1;
constexpr uint8_t animation_container_kind = 7;
constexpr uint8_t program_container_kind = 8;
constexpr uint8_t particle_container_kind = 10;
constexpr uint8_t sound_container_kind = 12;

// Bit 0 of a mesh request's level mask: the drawable mesh.
constexpr uint8_t mesh_drawable_bit = 1;
constexpr uint32_t texture_level_count = 13;

struct mesh_resource {
  resource_signature signature{};
  uint64_t vertex_buffer = 0;
  int32_t vertex_count = 0;
  std::vector<mesh_draw_group> groups;
  std::vector<mesh_joints> joints;
  uint8_t skinned = 0;
  uint8_t second_byte = 0;
  int32_t references = 0;
  uint8_t urgent = 0;
};

struct texture_resource {
  resource_signature signature{};
  uint64_t texture = 0;
  int32_t picture_flag_b = 0;
  uint8_t picture_flag_a = 0;
  int32_t level = -1;
  uint8_t role = 0;
  int32_t pixel_count = 0;
  uint8_t not_loaded = 1;
  // A picture asked for and not arrived yet (the first one from the
  // acquisition on, a finer level from request_texture_level on).
  uint8_t download_pending = 0;
  std::array<int32_t, texture_level_count> level_users{};
  int32_t references = 0;
};

struct program_resource {
  resource_signature signature{};
  built_program program;
  int32_t references = 0;
  bool loaded() const;  // the program's version word is non-zero
};

struct particle_resource {
  resource_signature signature{};
  int32_t references = 0;
  std::array<uint8_t, particle_payload_size> payload{};
  bool loaded() const;  // the payload's first word is non-zero
};

struct sound_resource {
  resource_signature signature{};
  int32_t references = 0;
  bool has_sound = false;
  std::vector<uint8_t> sound;  // 48000 Hz samples
};

constexpr uint16_t no_track = 0xFFFF;

// An animation.
struct resource_entry {
  resource_signature signature{};
  int32_t references = 0;
  uint8_t loaded = 0;
  built_animation animation;
  std::array<uint16_t, mesh_joint_limit> joint_map{};  // joint -> track
};

// A GPU object whose release waits.
struct deferred_release {
  enum kind_t : int32_t { static_buffer = 0, skinned_buffer = 1, texture = 2 };
  int32_t type = 0;
  uint64_t handle = 0;
  int32_t size = 0;
};

constexpr size_t deferred_release_growth = 1000;

class resource_cache {
 public:
  resource_cache(resource_gpu_hooks gpu, resource_request_hooks requests);
  ~resource_cache();
  resource_cache(const resource_cache&) = delete;
  resource_cache& operator=(const resource_cache&) = delete;

  mesh_resource* acquire_mesh(const resource_signature& signature, bool urgent);
  void release_mesh(mesh_resource*& mesh);
  texture_resource* acquire_texture(const resource_signature& signature, uint8_t role);
  void release_texture(texture_resource*& texture);
  program_resource* acquire_object_program(const resource_signature& signature);
  void release_object_program(program_resource*& program);
  particle_resource* acquire_particle_system(const resource_signature& signature);
  void release_particle_system(particle_resource*& particle);
  sound_resource* acquire_sound(const resource_signature& signature);
  void release_sound(sound_resource*& sound);
  resource_entry* acquire_resource(const resource_signature& signature, bool request);
  void release_resource(resource_entry*& animation);

  // The drawing side's users of a texture level (0..12).
  void add_texture_level_user(texture_resource& texture, uint32_t level);
  void drop_texture_level_user(texture_resource& texture, uint32_t level);
  // Asks for the texture's picture at `level` (0..12), at priority 0 when
  // urgent, else 1; the download is pending until a picture arrives.
  void request_texture_level(texture_resource& texture, uint32_t level, bool urgent);

  // A record of kind 6 to 11 from the download thread.
  void complete_resource(resource_record& record);

  void make_room_for_gpu(uint64_t bytes);

  // The module reset: with `keep_device` set, releases are deferred when the
  // 3D engine keeps its GPU objects (`deferring_engine`); clear, deferred
  // releases become pending.
  void reset(bool keep_device, bool deferring_engine);
  // Every signature-keyed table must be empty; the moving object records
  // and the deferred releases are freed.
  void free_tables();

  uint32_t texture_pixels() const { return texture_pixels_; }
  uint32_t mesh_vertices() const { return mesh_vertices_; }
  size_t entry_count() const;
  // Meshes and textures asked for whose container has not come yet, and
  // textures waiting for a finer level they asked for.
  size_t waiting_count() const;
  bool defer_releases() const { return defer_releases_; }
  const std::vector<deferred_release>& deferred() const { return deferred_; }
  std::map<uint32_t, std::vector<uint8_t>>& moving_object_records() { return moving_objects_; }

 private:
  template <class entry>
  using table = std::map<resource_signature, std::unique_ptr<entry>>;

  void request(uint8_t kind, uint8_t level, const resource_signature& signature, uint8_t priority);
  void cancel(uint8_t kind, uint8_t level, const resource_signature& signature);
  void release_gpu_object(int32_t type, uint64_t handle, int32_t size);
  void publish_statistics();
  void complete_mesh(resource_record& record);
  void complete_texture(resource_record& record);
  void complete_program(resource_record& record);
  void complete_particle(resource_record& record);
  void complete_sound(resource_record& record);
  void complete_animation(resource_record& record);

  resource_gpu_hooks gpu_;
  resource_request_hooks requests_;
  table<mesh_resource> meshes_;
  table<texture_resource> textures_;
  table<program_resource> programs_;
  table<particle_resource> particles_;
  table<sound_resource> sounds_;
  table<resource_entry> animations_;
  std::map<uint32_t, std::vector<uint8_t>> moving_objects_;
  uint32_t texture_pixels_ = 0;
  uint32_t mesh_vertices_ = 0;
  std::vector<deferred_release> deferred_;
  bool defer_releases_ = false;
  bool deferred_pending_ = false;
};

bool is_zero_signature(const resource_signature& signature);

// The client's one cache, made by create_scene_resources with the hooks the
// program's assembly binds, and ended by free_scene_resources.
void create_scene_resources(resource_gpu_hooks gpu, resource_request_hooks requests);
resource_cache& scene_resources();
bool scene_resources_made();
void free_scene_resources();

}  // namespace tavrin
