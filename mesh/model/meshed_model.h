// mesh/model/meshed_model.h: the editable mesh model and its primitive
// operations.
//
// The model is the live image (mesh/model/meshed_image.h), its undo stack
// and the hooks that the client installs: the texture loader, the message
// window and the memory figure. The mesh editor and the importers change
// the live image only through the operations here, each of which takes the
// operation's undo snapshot first (meshed_begin_change) and copies a list
// that a snapshot still holds before writing it.
//
// Numbers out of range, contours outside 2..64 corners and the other broken
// preconditions listed per operation are program errors: callers test the
// counts first. No lock: the editor step and an import take turns.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "mesh/model/meshed_image.h"

namespace tavrin {

inline constexpr int meshed_undo_slots = 64;

// Undo snapshots: slots 0..depth-1 oldest first, redo snapshots above.
struct meshed_undo_stack {
  std::array<std::unique_ptr<meshed_model_image>, meshed_undo_slots> slots;
  int32_t depth = 0;
  bool snapshot_taken = false;
};

// Makes a GPU texture for a material slot (0 colour, 1 normal, 2 MRO): 0
// with a texture (none for the zero key), -1 when the texture is missing.
using meshed_texture_loader =
    std::function<int(const meshed_texture_key& key, int slot, meshed_texture& out)>;
// Shows a message window (title, text in the user's language).
using meshed_message_sink = std::function<void(std::string_view title, std::string_view text)>;
// Bytes the process can still commit.
using meshed_memory_figure = std::function<uint64_t()>;

struct meshed_model {
  meshed_model();
  ~meshed_model();
  meshed_model(const meshed_model&) = delete;
  meshed_model& operator=(const meshed_model&) = delete;

  meshed_model_image live;
  meshed_undo_stack undo;
  std::shared_ptr<meshed_texture_release_list> texture_releases;
  meshed_texture_loader load_texture;  // empty: textures are not loaded
  meshed_message_sink show_message;    // empty: messages are dropped
  meshed_memory_figure available_memory;
};

// A texture handle whose release goes to the model's release list.
meshed_texture meshed_make_texture(meshed_model& m, uint64_t gpu_id);
// Hands a GPU texture id to the render thread's release list.
void meshed_queue_texture_release(meshed_model& m, uint64_t gpu_id);

// Reading.
int32_t meshed_point_count(const meshed_model& m);
int32_t meshed_polygon_count(const meshed_model& m);
bool meshed_is_skinned(const meshed_model& m);
bool meshed_has_custom_joints(const meshed_model& m);
meshed_position meshed_get_point(const meshed_model& m, int32_t point);
std::array<float, 3> meshed_get_point_scene(const meshed_model& m, int32_t point);  // millimetres
meshed_skin meshed_get_point_skin(const meshed_model& m, int32_t point);
uint8_t meshed_point_seam(const meshed_model& m, int32_t point);
int32_t meshed_polygon_corner_count(const meshed_model& m, int32_t polygon);
uint32_t meshed_polygon_point(const meshed_model& m, int32_t polygon, int32_t k);
bool meshed_polygon_has_point(const meshed_model& m, int32_t polygon, uint32_t point);
int32_t meshed_polygon_contour_count(const meshed_model& m, int32_t polygon);
uint8_t meshed_contour_size(const meshed_model& m, int32_t polygon, int32_t c);
int32_t meshed_corner_index(const meshed_model& m, int32_t polygon, int32_t c, int32_t k);
uint32_t meshed_contour_point(const meshed_model& m, int32_t polygon, int32_t c, int32_t k);
uint16_t meshed_polygon_material(const meshed_model& m, int32_t polygon);
bool meshed_is_link(const meshed_model& m, int32_t polygon);  // contour 0 has 2 corners
bool meshed_polygon_has_corner_data(const meshed_model& m, int32_t polygon);
meshed_uv meshed_get_corner_data(const meshed_model& m, int32_t polygon, int32_t c, int32_t k);
// The custom joints (empty unless custom_joints is set).
std::vector<meshed_joint> meshed_get_joints(const meshed_model& m);

// Changing (each takes the operation's snapshot first).
void meshed_set_point(meshed_model& m, int32_t point, meshed_position p);
void meshed_set_point_skin(meshed_model& m, int32_t point, const meshed_skin& skin);
// -1 at the point limit (nothing changes); else the new point's number.
int32_t meshed_add_point(meshed_model& m, meshed_position p);
// One contour of 3 unset corners, the current material.
int32_t meshed_add_polygon(meshed_model& m);
// One contour of 3 or 4 corners with their points and UVs, and the material:
// the polygon that meshed_add_polygon, the corner setters, the material
// setter and a corner insertion would give, made at once (the importers').
int32_t meshed_add_polygon_corners(meshed_model& m, std::span<const uint32_t> points,
                                   std::span<const meshed_uv> uvs, uint32_t material);
void meshed_set_corner_data(meshed_model& m, int32_t polygon, int32_t c, int32_t k, meshed_uv uv);
void meshed_set_corner_point(meshed_model& m, int32_t polygon, int32_t c, int32_t k, uint32_t point);
void meshed_set_polygon_material(meshed_model& m, int32_t polygon, uint32_t material);
// Inserts a contour of n (2..64) zero corners at position c.
void meshed_insert_contour(meshed_model& m, int32_t polygon, int32_t c, int32_t n);
void meshed_remove_contour(meshed_model& m, int32_t polygon, int32_t c);
// Gives the polygon its own copy of every list that another image holds.
void meshed_polygon_make_private(meshed_model& m, int32_t polygon);

// Called with (old number, new number) when an element moves into a freed slot.
using meshed_moved_callback = std::function<void(uint32_t old_number, uint32_t new_number)>;
// Deletes the marked polygons, then the marked points that no remaining
// polygon uses, renumbering every reference; zeroes both mark arrays
// (one byte per point / polygon, at least the counts long).
void meshed_delete_marked(meshed_model& m, std::vector<uint8_t>& point_marks,
                          std::vector<uint8_t>& polygon_marks,
                          const meshed_moved_callback& on_point_moved,
                          const meshed_moved_callback& on_polygon_moved);

// Empties the model and its undo stack.
void meshed_reset(meshed_model& m);

// The polygon invariant: both lists, 1..17 contours of 2..64 corners adding
// up to the point numbers, one UV per corner when present, an existing
// material. A broken invariant is a program error.
void meshed_check_polygon(const meshed_model& m, int32_t polygon);
// The same test, answered (for tests and checks of imported data).
bool meshed_polygon_is_sound(const meshed_model_image& image, uint32_t polygon);

}  // namespace tavrin
