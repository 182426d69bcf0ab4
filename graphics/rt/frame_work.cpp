/*
 * Takes a copy of the renderer's recorded frame and later turns that copy into a picture.
 * Capturing fixes the traced size and pick position first, then copies tables, instances and
 * resources. Tracing builds the scene, sizes the targets, fills the G-buffer band by band, shades
 * from it, and last takes the pick ids and picture from the shaded targets. The passes share the
 * targets inside the frame_work, so each step depends on the one before it.
 */
#include "graphics/rt/frame_work.h"

#include <algorithm>
#include <cstring>

#include "graphics/rt/camera_constants.h"
#include "graphics/rt/trace_scale.h"

namespace tavrin {

namespace {

// Both band passes use this height. A picture 1084 rows high gives 136 bands, the last with only 4
// rows inside the picture.
constexpr uint32_t rows_per_band = 8;

template <class Record>
void copy_table(const std::vector<Record>& from, uint32_t count, std::vector<Record>& to) {
  // Only the first count records belong to this frame; count must not exceed from.size().
  // Assigning lets the slot's vector reuse its storage from frame to frame.
  to.assign(from.begin(), from.begin() + std::ptrdiff_t(count));
}

void put3(float out[3], const vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

void fill_constants(gfx_renderer& r, frame_work& w) {
  const renderer_frame_state& s = renderer_state();
  CONSTANTS& c = w.constants;
  fill_camera_constants(c, s.camera.view, s.camera.projection, float(w.width), float(w.height));
  put3(c.eyePosition, s.camera.eye);
  put3(c.CameraOffset, s.camera.offset);
  std::memcpy(c.background_color, r.background_color, sizeof c.background_color);
  c.shadows_on = s.shadows_on;
  c.use_hdr = r.hdr_active;
  c.user_hdr_contrast = r.user_hdr_contrast;
  c.pbr_reflexions = r.pbr_reflexions;
  // Overwrites the end of CONSTANTS, from color_equator on: 416 + 48 = 464 bytes, the whole
  // record. A larger sky block would write past it.
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + constants_sky_block_offset, r.sky_block, sizeof r.sky_block);
}

void capture_instances(gfx_renderer& r, frame_work& w) {
  w.instances.clear();
  w.instances.reserve(r.instance_count);
  for (uint32_t i = 0; i < r.instance_count; ++i) {
    const instance_record& in = r.instances[i];
    scene_instance s;
    std::memcpy(s.transform, in.transform, sizeof s.transform);
    // The low 24 bits are the id and the top 8 the mask: 0xFF000005 gives id 5 and mask 0xFF.
    s.instance_id = in.id_and_mask & 0xFFFFFF;
    s.mask = uint8_t(in.id_and_mask >> 24);
    // Structure numbers start at 1, so 1 selects frame_structures[0]; 0 would index far outside
    // the table.
    s.mesh = r.frame_structures[size_t(in.structure - 1)];
    w.instances.push_back(std::move(s));
  }
}

}  // namespace

void capture_frame_work(gfx_renderer& r, frame_work& w, int32_t mouse_x, int32_t mouse_y) {
  trace_size size = traced_size_of(r.width, r.height);
  w.width = size.width;
  w.height = size.height;
  w.frame_clock = r.frame_clock;
  w.has_instances = r.instance_count > 0;
  window_to_traced(r.width, r.height, mouse_x, mouse_y, w.pick_x, w.pick_y);
  // The other tables keep what an earlier capture left in them, so has_instances must be tested
  // before they are used. The size is already set, as the black picture needs it.
  if (!w.has_instances) {
    w.instances.clear();
    return;
  }
  fill_constants(r, w);
  copy_table(r.links, r.link_count, w.links);
  copy_table(r.draw_list, r.draw_count, w.draws);
  copy_table(r.environments, r.environment_count, w.environments);
  copy_table(r.materials, r.material_count, w.materials);
  copy_table(r.lights, r.light_fill, w.lights);
  capture_instances(r, w);
  make_resource_table(r, w.resources);
  for (const frame_vertex_source& s : r.skinned_sources) add_vertex_source(w.resources, s.descriptor, s.bytes, s.count);
}

// The result points into the vectors of w, so take it after the targets have been sized and drop
// it before any of them is resized or captured again.
shading_inputs shading_inputs_of(frame_work& w) {
  shading_inputs in;
  in.constants = w.constants;
  in.links = w.links.data();
  in.link_count = uint32_t(w.links.size());
  in.environments = w.environments.data();
  in.environment_count = uint32_t(w.environments.size());
  in.materials = w.materials.data();
  in.material_count = uint32_t(w.materials.size());
  in.lights = w.lights.data();
  in.light_count = uint32_t(w.lights.size());
  in.gbuffer = w.targets.gbuffer.data();
  in.depth = w.targets.depth.data();
  in.width = w.width;
  in.height = w.height;
  in.scene = &w.scene;
  in.resources = &w.resources;
  in.frame_clock = w.frame_clock;
  in.colour = w.targets.colour.data();
  in.object_ids = w.targets.object_ids.data();
  return in;
}

void trace_frame_work(frame_work& w, frame_passes& passes) {
  if (!w.has_instances) {
    w.picture.assign(size_t(w.width) * w.height * 4, 0);
    return;
  }
  // The instances are handed over by move, so a captured frame can be traced only once; the next
  // capture clears and refills the vector.
  w.scene.build(std::move(w.instances));
  size_trace_targets(w.targets, w.width, w.height);
  prepare_gbuffer(w.constants, w.links.data(), w.draws.data(), uint32_t(w.draws.size()), w.width, w.height,
                  passes.pipelines, w.gbuffer);
  uint32_t bands = (w.height + rows_per_band - 1) / rows_per_band;
  passes.workers.run(bands, [&](uint32_t band) {
    raster_gbuffer_rows(w.gbuffer, w.targets, band * rows_per_band, (band + 1) * rows_per_band);
  });
  shading_inputs in = shading_inputs_of(w);
  // shade_rows takes a first row and a number of rows, unlike raster_gbuffer_rows, which takes a
  // first and an end row.
  passes.workers.run(bands, [&](uint32_t band) { shade_rows(in, band * rows_per_band, rows_per_band); });
  w.pick.window = place_pick_window(w.width, w.height, w.pick_x, w.pick_y);
  copy_pick_window(w.pick.window, w.targets.object_ids.data(), w.width, w.pick.ids);
  w.picture = w.targets.colour;
}

}  // namespace tavrin
