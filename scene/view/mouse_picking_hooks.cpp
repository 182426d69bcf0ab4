/*
 * Holds the one hook table the mouse picking calls through and hands it out by reference. Setting
 * hooks replaces the whole table, so an entry left null loses its earlier function: four graphics
 * entries then fall back to the front end and the pick lists, the others stay null for the caller
 * to test.
 */
#include "scene/view/mouse_picking_hooks.h"

#include <cstring>

#include "graphics/front_end.h"
#include "graphics/passes/pick_lists.h"

namespace tavrin {

namespace {

bool resolve_in_pick_lists(uint32_t id, uint8_t entry[8]) {
  pick_entry found;
  // A miss leaves entry untouched, so it may be read only after true.
  if (!resolve_pick_id(id, found)) return false;
  std::memcpy(entry, found.bytes.data(), 8);
  return true;
}

mouse_picking_hooks with_front_end(mouse_picking_hooks hooks) {
  if (!hooks.read_object_id) hooks.read_object_id = gfx_read_object_id;
  if (!hooks.resolve_pick_id) hooks.resolve_pick_id = resolve_in_pick_lists;
  if (!hooks.ray_at) hooks.ray_at = gfx_screen_ray;
  if (!hooks.view_ray_at) hooks.view_ray_at = gfx_screen_ray_view;
  return hooks;
}

mouse_picking_hooks& bound() {
  // Built at first use, so the defaults answer before any hooks are set.
  static mouse_picking_hooks hooks = with_front_end({});
  return hooks;
}

}  // namespace

void set_mouse_picking_hooks(const mouse_picking_hooks& hooks) { bound() = with_front_end(hooks); }

const mouse_picking_hooks& picking_hooks() { return bound(); }

#ifdef TAVRIN_TEST_HOOKS
namespace {
bool (*avatar_finder)(uint16_t, position_record&) = nullptr;
}
void set_avatar_finder_for_tests(bool (*finder)(uint16_t session, position_record& out)) { avatar_finder = finder; }
bool find_avatar(uint16_t session, position_record& out) { return avatar_finder && avatar_finder(session, out); }
#else
bool find_avatar(uint16_t, position_record&) { return false; }
#endif

}  // namespace tavrin
