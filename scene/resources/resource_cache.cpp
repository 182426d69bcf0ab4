/*
 * Keeps scene resources in one map per type, which owns the entries while callers hold counted raw
 * pointers to them. A completion looks its entry up again by signature, since the last release may
 * have come first. Mesh entries hold references to texture entries, so completing or releasing a
 * mesh also runs through the texture methods. A last release passes its GPU handle to one
 * function, which calls the hook or lists the handle, depending on a flag that reset sets.
 */
#include "scene/resources/resource_cache.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "mesh/material_preset.h"

namespace tavrin {

namespace {

// Request priorities.
constexpr uint8_t urgent_priority = 0;
constexpr uint8_t normal_priority = 1;

// Particle definition fields the cache corrects on arrival.
namespace particle_at {
constexpr uint32_t smooth = 24;
constexpr uint32_t metal = 28;
constexpr uint32_t pause = 36;
constexpr uint32_t radius = 92;
constexpr uint32_t preset = 99;
// Stage s, bound b lies at 116 + s * 172 + b * 4, so the last duration, stage 2 and bound 1, is at
// 464 and ends inside the 680-byte payload.
constexpr uint32_t first_stage = 116;
constexpr uint32_t stage_size = 172;
constexpr uint32_t stage_count = 3;
}  // namespace particle_at

// The writer's own floors, so that the emitter pass always ends.
constexpr int32_t shortest_particle_pause = 66;
// The largest signed 32-bit value. Durations are compared unsigned, so a stored -1 reads as
// 0xFFFFFFFF and is lowered to this.
constexpr uint32_t longest_stage_duration = 0x7FFFFFFF;

// Finds or makes the entry; `made` tells whether it is new.
template <class entry, class table>
entry* find_or_make(table& t, const resource_signature& signature, bool& made) {
  // A new entry starts with no references; the caller adds its own. The map holds unique_ptr, so
  // the returned pointer stays valid while other entries come and go.
  auto found = t.find(signature);
  made = found == t.end();
  if (!made) return found->second.get();
  auto fresh = std::make_unique<entry>();
  fresh->signature = signature;
  entry* e = fresh.get();
  t.emplace(signature, std::move(fresh));
  return e;
}

// Drops one reference; true when it was the last.
template <class entry>
bool last_reference(entry& e) {
  // Checked before the decrement, so a surplus release stops here and cannot drive the count
  // negative.
  if (e.references <= 0) program_error("resource cache: a reference count fell below zero");
  return --e.references == 0;
}

// Corrects the payload in place, through little-endian reads and writes at fixed offsets. The
// first word is left alone, because particle_resource::loaded() reads it.
void convert_particle_definition(std::array<uint8_t, particle_payload_size>& p) {
  uint8_t* d = p.data();
  // The preset fills in only when both values are zero and a preset is named; one non-zero value
  // keeps the pair as it came.
  if (get_f32le(d + particle_at::smooth) == 0.0f && get_f32le(d + particle_at::metal) == 0.0f && d[particle_at::preset]) {
    const material_preset preset = material_preset_values(d[particle_at::preset]);
    put_f32le(d + particle_at::smooth, preset.smoothness);
    put_f32le(d + particle_at::metal, preset.metallic);
  }
  // The comparison is signed, so negative pauses are raised too: 10 and -5 both become 66.
  if (get_i32le(d + particle_at::pause) < shortest_particle_pause) put_i32le(d + particle_at::pause, shortest_particle_pause);
  // Written as a negated >= so that NaN, which fails every ordered comparison, also becomes 0.
  if (!(get_f32le(d + particle_at::radius) >= 0.0f)) put_f32le(d + particle_at::radius, 0.0f);
  for (uint32_t stage = 0; stage < particle_at::stage_count; ++stage)
    for (uint32_t bound = 0; bound < 2; ++bound) {
      uint8_t* duration = d + particle_at::first_stage + stage * particle_at::stage_size + bound * 4;
      if (get_u32le(duration) > longest_stage_duration) put_u32le(duration, longest_stage_duration);
    }
}

std::unique_ptr<resource_cache> the_cache;

}  // namespace

// The acquire methods return null for such a signature, making no entry and sending no request.
bool is_zero_signature(const resource_signature& signature) {
  for (uint8_t b : signature)
    if (b) return false;
  return true;
}

// No separate flag is kept: a completed program whose version word is zero still counts as
// unloaded, and a later record may fill it.
bool program_resource::loaded() const { return get_i32le(program.header.data()) != 0; }
bool particle_resource::loaded() const { return get_u32le(payload.data()) != 0; }

resource_cache::resource_cache(resource_gpu_hooks gpu, resource_request_hooks requests)
    : gpu_(std::move(gpu)), requests_(std::move(requests)) {}

resource_cache::~resource_cache() = default;

// An unbound hook is skipped, but the priority is checked either way.
void resource_cache::request(uint8_t kind, uint8_t level, const resource_signature& signature, uint8_t priority) {
  if (priority > 2) program_error("resource cache: a request priority outside 0..2");
  if (requests_.request) requests_.request(kind, level, signature.data(), priority);
}

void resource_cache::cancel(uint8_t kind, uint8_t level, const resource_signature& signature) {
  if (requests_.cancel) requests_.cancel(kind, level, signature.data());
}

void resource_cache::publish_statistics() {
  if (gpu_.mesh_statistics) gpu_.mesh_statistics(texture_pixels_, mesh_vertices_);
}

// The handle must already be given up by its entry, since it is either released at once or kept
// only in the list.
void resource_cache::release_gpu_object(int32_t type, uint64_t handle, int32_t size) {
  if (defer_releases_) {
    // Grows in large steps: when 1000 listed objects fill a capacity of 1000, room for at least
    // 2000 is reserved.
    if (deferred_.size() == deferred_.capacity()) deferred_.reserve(deferred_.size() + deferred_release_growth);
    deferred_.push_back({type, handle, size});
    return;
  }
  // Static and skinned buffers differ only in the recorded type; both go to the same release hook.
  if (type == deferred_release::texture) {
    if (gpu_.release_texture) gpu_.release_texture(handle);
  } else if (gpu_.release_vertex_buffer) {
    gpu_.release_vertex_buffer(handle);
  }
}

// ---- Meshes ---------------------------------------------------------------

mesh_resource* resource_cache::acquire_mesh(const resource_signature& signature, bool urgent) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  mesh_resource* mesh = find_or_make<mesh_resource>(meshes_, signature, made);
  // Only the acquisition that makes the entry sends the first request; later ones share it.
  if (made) {
    mesh->urgent = urgent;
    request(mesh_container_kind, mesh_drawable_bit, signature, urgent ? urgent_priority : normal_priority);
  } else if (urgent && !mesh->urgent) {
    // An urgent user raises a mesh first asked for at normal priority by a second request at
    // priority 0. The flag is set so that this happens once per entry.
    mesh->urgent = 1;
    request(mesh_container_kind, mesh_drawable_bit, signature, urgent_priority);
  }
  ++mesh->references;
  return mesh;
}

// The caller's pointer is cleared even when other references keep the entry alive, so the same
// pointer cannot drop two references.
void resource_cache::release_mesh(mesh_resource*& mesh) {
  mesh_resource* m = mesh;
  mesh = nullptr;
  if (!m || !last_reference(*m)) return;
  // Returns the references complete_mesh took, up to three per group. It must run before the entry
  // is erased, because the pointers live in its groups.
  for (mesh_draw_group& group : m->groups)
    for (texture_resource*& texture : group.textures) release_texture(texture);
  mesh_vertices_ -= uint32_t(m->vertex_count);  // what completing the mesh counted
  if (m->vertex_buffer) {
    const int32_t type = m->skinned ? deferred_release::skinned_buffer : deferred_release::static_buffer;
    const int32_t size = m->vertex_count * int32_t(m->skinned ? vertex_skinned_size : vertex_static_size);
    release_gpu_object(type, m->vertex_buffer, size);
  }
  // While releases are deferred the request is left running; if its record finds no entry on
  // arrival, complete_mesh drops it.
  if (!defer_releases_) cancel(mesh_container_kind, mesh_drawable_bit, m->signature);
  publish_statistics();
  // Destroys the entry, so m must not be used after this.
  meshes_.erase(m->signature);
}

// ---- Textures -------------------------------------------------------------

texture_resource* resource_cache::acquire_texture(const resource_signature& signature, uint8_t role) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  texture_resource* texture = find_or_make<texture_resource>(textures_, signature, made);
  if (made) {
    // The first picture is asked for at level 0 and top priority, whichever role wants it.
    request(picture_container_kind, 0, signature, urgent_priority);
    texture->download_pending = 1;
  }
  ++texture->references;
  // The latest acquisition sets the role for all users, and complete_texture reads it to choose
  // between sRGB and linear.
  texture->role = role;
  return texture;
}

void resource_cache::release_texture(texture_resource*& texture) {
  texture_resource* t = texture;
  texture = nullptr;
  if (!t || !last_reference(*t)) return;
  if (t->texture) {
    // Four bytes per RGBA8 pixel, without mip levels: 1024 x 1024 pixels are recorded as 4194304
    // bytes.
    release_gpu_object(deferred_release::texture, t->texture, t->pixel_count * 4);
    texture_pixels_ -= uint32_t(t->pixel_count);
    publish_statistics();
  }
  if (!defer_releases_) cancel(picture_container_kind, 0, t->signature);
  // Users counted by add_texture_level_user must be dropped before the last reference goes.
  for (int32_t users : t->level_users)
    if (users != 0) program_error("release_texture: a level counter is not 0");
  textures_.erase(t->signature);
}

void resource_cache::add_texture_level_user(texture_resource& texture, uint32_t level) {
  if (level >= texture_level_count) program_error("texture level outside 0..12");
  ++texture.level_users[level];
}

void resource_cache::drop_texture_level_user(texture_resource& texture, uint32_t level) {
  if (level >= texture_level_count) program_error("texture level outside 0..12");
  if (--texture.level_users[level] < 0) program_error("texture level counter below zero");
}

// Sends a request on every call, without comparing with the level already held. The next picture
// to arrive clears the pending mark, whatever its level.
void resource_cache::request_texture_level(texture_resource& texture, uint32_t level, bool urgent) {
  if (level >= texture_level_count) program_error("texture level outside 0..12");
  request(picture_container_kind, uint8_t(level), texture.signature, urgent ? urgent_priority : normal_priority);
  texture.download_pending = 1;
}

// ---- Programs, particle systems, sounds, animations -----------------------

program_resource* resource_cache::acquire_object_program(const resource_signature& signature) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  program_resource* program = find_or_make<program_resource>(programs_, signature, made);
  if (made) request(program_container_kind, 0, signature, normal_priority);
  ++program->references;
  return program;
}

// Programs own no GPU object, so a last release only cancels the request and erases the entry;
// particle systems and sounds follow the same pattern.
void resource_cache::release_object_program(program_resource*& program) {
  program_resource* p = program;
  program = nullptr;
  if (!p || !last_reference(*p)) return;
  if (!defer_releases_) cancel(program_container_kind, 0, p->signature);
  programs_.erase(p->signature);
}

particle_resource* resource_cache::acquire_particle_system(const resource_signature& signature) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  particle_resource* particle = find_or_make<particle_resource>(particles_, signature, made);
  if (made) request(particle_container_kind, 0, signature, normal_priority);
  ++particle->references;
  return particle;
}

void resource_cache::release_particle_system(particle_resource*& particle) {
  particle_resource* p = particle;
  particle = nullptr;
  if (!p || !last_reference(*p)) return;
  if (!defer_releases_) cancel(particle_container_kind, 0, p->signature);
  particles_.erase(p->signature);
}

sound_resource* resource_cache::acquire_sound(const resource_signature& signature) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  sound_resource* sound = find_or_make<sound_resource>(sounds_, signature, made);
  if (made) request(sound_container_kind, 0, signature, normal_priority);
  ++sound->references;
  return sound;
}

void resource_cache::release_sound(sound_resource*& sound) {
  sound_resource* s = sound;
  sound = nullptr;
  if (!s || !last_reference(*s)) return;
  if (!defer_releases_) cancel(sound_container_kind, 0, s->signature);
  sounds_.erase(s->signature);
}

resource_entry* resource_cache::acquire_resource(const resource_signature& signature, bool ask) {
  if (is_zero_signature(signature)) return nullptr;
  bool made = false;
  resource_entry* animation = find_or_make<resource_entry>(animations_, signature, made);
  // With ask false the entry is made but nothing is requested, and it stays unloaded until a
  // record with its signature is completed.
  if (made && ask) request(animation_container_kind, 0, signature, urgent_priority);
  ++animation->references;
  return animation;
}

void resource_cache::release_resource(resource_entry*& animation) {
  resource_entry* a = animation;
  animation = nullptr;
  if (!a || !last_reference(*a)) return;
  // Cancelled whether or not releases are deferred, unlike the other resource types.
  cancel(animation_container_kind, 0, a->signature);
  animations_.erase(a->signature);
}

// ---- Completion -----------------------------------------------------------

void resource_cache::complete_resource(resource_record& record) {
  switch (record.kind) {
    case record_mesh_built: return complete_mesh(record);
    case record_texture_decoded: return complete_texture(record);
    case record_object_program_built: return complete_program(record);
    case record_particle_system_loaded: return complete_particle(record);
    case record_sound_decoded: return complete_sound(record);
    case record_animation_built: return complete_animation(record);
    default: program_error("complete_resource: a record kind outside 6..11");
  }
}

void resource_cache::complete_mesh(resource_record& record) {
  auto found = meshes_.find(record.signature);
  // A mesh that already has its buffer ignores a second record, which keeps its textures and
  // vertex total from being counted twice.
  if (found == meshes_.end() || found->second->vertex_buffer) return;
  mesh_resource& mesh = *found->second;
  built_mesh& built = record.mesh;
  const bool skinned = built.skinned != 0;
  const std::vector<uint8_t>& vertices = skinned ? built.skinned_vertices : built.static_vertices;
  const uint32_t stride = skinned ? vertex_skinned_size : vertex_static_size;
  const int32_t count = built.vertex_count;
  // The negative test comes first, and the product is taken in 64 bits so that a large count
  // cannot wrap past the size check.
  if (count < 0 || uint64_t(count) * stride > vertices.size()) program_error("mesh_built: the vertex count exceeds the array");
  make_room_for_gpu(uint64_t(count) * vertex_static_size);
  if (gpu_.create_vertex_buffer) {
    const std::vector<uint8_t> zero_vertex(stride, 0);
    // An empty mesh gets a buffer of one zeroed vertex while its count stays 0, because a zero
    // handle means not loaded to waiting_count and to the test above.
    mesh.vertex_buffer = count > 0 ? gpu_.create_vertex_buffer(vertices.data(), count, skinned)
                                   : gpu_.create_vertex_buffer(zero_vertex.data(), 1, skinned);
  }
  mesh.vertex_count = count;
  mesh.groups = std::move(built.groups);
  mesh.joints = std::move(built.joints);
  mesh.skinned = built.skinned;
  mesh.second_byte = built.header_byte_48;
  // Replaces every texture pointer in the moved groups with an acquired reference or null; groups
  // beyond the signature list get null for all three roles.
  for (size_t g = 0; g < mesh.groups.size(); ++g)
    for (uint8_t role = 0; role < 3; ++role)
      mesh.groups[g].textures[role] =
          g < built.texture_signatures.size() ? acquire_texture(built.texture_signatures[g].role[role], role) : nullptr;
  mesh_vertices_ += uint32_t(count);
  publish_statistics();
}

void resource_cache::complete_texture(resource_record& record) {
  auto found = textures_.find(record.signature);
  // A loaded texture is not turned away, unlike a mesh, because a picture of another level
  // replaces the one held.
  if (found == textures_.end()) return;
  texture_resource& texture = *found->second;
  texture.picture_flag_b = record.picture_flag_b;
  texture.level = record.level;
  texture.not_loaded = 0;
  texture.download_pending = 0;
  // The old pixel count must be subtracted before it is overwritten: going from 256 x 256 to 512 x
  // 512 takes 65536 off the total, then adds 262144. The old texture goes straight to the hook,
  // even while releases are deferred.
  if (texture.texture) {
    if (gpu_.release_texture) gpu_.release_texture(texture.texture);
    texture.texture = 0;
    texture_pixels_ -= uint32_t(texture.pixel_count);
  }
  texture.pixel_count = int32_t(record.picture.width * record.picture.height);
  texture_pixels_ += uint32_t(texture.pixel_count);
  make_room_for_gpu(uint64_t(texture.pixel_count) * 4);
  if (gpu_.create_texture) texture.texture = gpu_.create_texture(record.picture, texture.role == 0);
  texture.picture_flag_a = record.picture_flag_a;
  // Frees the decoded pixels now instead of when the caller drops the record.
  record.picture = rgba_image{};
  publish_statistics();
}

void resource_cache::complete_program(resource_record& record) {
  auto found = programs_.find(record.signature);
  if (found == programs_.end() || found->second->loaded()) return;
  found->second->program = std::move(record.program);
}

void resource_cache::complete_particle(resource_record& record) {
  auto found = particles_.find(record.signature);
  if (found == particles_.end() || found->second->loaded()) return;
  if (record.bytes.size() > particle_payload_size) program_error("particle_system_loaded: a payload above 680 bytes");
  particle_resource& particle = *found->second;
  // A shorter payload leaves zeros behind it, so the corrections below read defined values.
  particle.payload.fill(0);
  if (!record.bytes.empty()) std::memcpy(particle.payload.data(), record.bytes.data(), record.bytes.size());
  convert_particle_definition(particle.payload);
}

void resource_cache::complete_sound(resource_record& record) {
  auto found = sounds_.find(record.signature);
  // Uses its own flag, not the size of the data, so a sound decoded to no samples still counts as
  // loaded.
  if (found == sounds_.end() || found->second->has_sound) return;
  found->second->sound = std::move(record.bytes);
  found->second->has_sound = true;
}

void resource_cache::complete_animation(resource_record& record) {
  auto found = animations_.find(record.signature);
  if (found == animations_.end() || found->second->loaded) return;
  resource_entry& entry = *found->second;
  entry.animation = std::move(record.animation);
  entry.loaded = 1;
  // Inverts the track list: joints {4, 9} give joint_map[4] = 0 and joint_map[9] = 1, with
  // no_track elsewhere. If a joint is listed twice, the later track wins.
  entry.joint_map.fill(no_track);
  for (size_t track = 0; track < entry.animation.joints.size(); ++track) {
    const uint8_t joint = entry.animation.joints[track];
    if (joint >= mesh_joint_limit) program_error("animation_built: a joint of 160 or more");
    entry.joint_map[joint] = uint16_t(track);
  }
}

// ---- GPU room, reset and exit ---------------------------------------------

void resource_cache::make_room_for_gpu(uint64_t bytes) {
  // Listed objects stay untouched until a reset without keep_device turns the pending flag on.
  if (!deferred_pending_) return;
  uint64_t freed = 0;
  const bool deferring = defer_releases_;
  // Must be off during the loop, or release_gpu_object would put each object back on the list it
  // was just taken from.
  defer_releases_ = false;
  while (!deferred_.empty() && freed < bytes) {
    const deferred_release last = deferred_.back();
    deferred_.pop_back();
    release_gpu_object(last.type, last.handle, last.size);
    freed += uint64_t(8) * uint64_t(uint32_t(last.size));
  }
  defer_releases_ = deferring;
  if (deferred_.empty()) {
    // Swapping with an empty vector gives back the reserved memory, which clear() would keep.
    std::vector<deferred_release>().swap(deferred_);
    deferred_pending_ = false;
  }
}

// Neither path releases anything itself; already listed objects wait for make_room_for_gpu or
// free_tables.
void resource_cache::reset(bool keep_device, bool deferring_engine) {
  if (keep_device) {
    defer_releases_ = deferring_engine;
  } else {
    defer_releases_ = false;
    deferred_pending_ = true;
  }
}

size_t resource_cache::entry_count() const {
  return meshes_.size() + textures_.size() + programs_.size() + particles_.size() + sounds_.size() + animations_.size();
}

size_t resource_cache::waiting_count() const {
  size_t waiting = 0;
  for (const auto& [signature, mesh] : meshes_) waiting += mesh->vertex_buffer == 0 ? 1 : 0;
  // A texture can be loaded and still waiting, when a requested level has not arrived; it is
  // counted once even if both marks are set.
  for (const auto& [signature, texture] : textures_)
    waiting += texture->not_loaded != 0 || texture->download_pending != 0 ? 1 : 0;
  return waiting;
}

void resource_cache::free_tables() {
  if (entry_count() != 0) program_error("free_resource_tables: an entry is left in a resource table");
  moving_objects_.clear();
  // Turned off before the loop, since a deferred release would append to the vector being walked
  // and could invalidate its iterators.
  defer_releases_ = false;
  for (const deferred_release& d : deferred_) release_gpu_object(d.type, d.handle, d.size);
  std::vector<deferred_release>().swap(deferred_);
  deferred_pending_ = false;
}

void create_scene_resources(resource_gpu_hooks gpu, resource_request_hooks requests) {
  the_cache = std::make_unique<resource_cache>(std::move(gpu), std::move(requests));
}

resource_cache& scene_resources() {
  if (!the_cache) program_error("scene_resources: the resource tables are not made");
  return *the_cache;
}

bool scene_resources_made() { return the_cache != nullptr; }

void free_scene_resources() {
  if (!the_cache) return;
  // Comes before the reset because the cache's destructor calls no GPU hooks, so listed handles
  // would be lost.
  the_cache->free_tables();
  the_cache.reset();
}

}  // namespace tavrin
