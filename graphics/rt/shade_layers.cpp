/*
 * Collects the surfaces behind a translucent one and blends them into one colour, alpha and object
 * id. Each step finds the next surface, shades it and stacks it, until one is opaque, the sky is
 * reached or the steps run out. The search state carries origin, footprint and mask from step to
 * step.
 */
#include "graphics/rt/shade_layers.h"

#include "graphics/rt/shade_trace.h"

namespace tavrin {

namespace {

constexpr float near_step = 0.01f, far_step = 0.5f, near_step_range = 128000.0f;

struct layer_stack {
  f3 colour[max_transparency_layers];
  float alpha[max_transparency_layers];
  uint32_t count = 0;

  void push(f3 c, float a) {
    // With 32 layers held, slot 31 is overwritten, so a final sky layer still gets in.
    uint32_t slot = count < max_transparency_layers ? count++ : max_transparency_layers - 1;
    colour[slot] = c;
    alpha[slot] = a;
  }

  layered_result composite() const {
    layered_result out;
    // Goes from the farthest layer to the nearest. Colours are added unscaled, being
    // premultiplied; alpha 0.5 over an opaque layer gives 0.5 + 0.5 = 1.
    for (uint32_t i = count; i-- > 0;) {
      out.colour = out.colour * (1 - alpha[i]) + colour[i];
      out.alpha = out.alpha * (1 - alpha[i]) + alpha[i];
    }
    return out;
  }
};

struct layer_search {
  const shading_inputs& in;
  uint32_t depth;
  f3 direction;
  f3 origin;
  float footprint;
  uint8_t mask = trace_ray_mask;
};

// The next surface behind `current`; false when the sky ends the search (or nothing valid is left).
bool next_surface(layer_search& s, const surface_ref& current, surface_ref& next, bool& sky) {
  uint32_t flags = s.in.links[current.link].raytracing_flags;
  if (flags & link_flag_stacked) {
    if (current.link == 0) return false;
    // Link 7 leads to link 6 at the same triangle and coordinates, without a ray query or a move
    // of the origin.
    next = {current.link - 1, current.primitive, current.b1, current.b2};
    return true;
  }
  if (flags & link_flag_hidden_below) {
    // The narrowed mask stays in force for the rest of the search.
    s.mask = layer_mask_after_hidden;
  } else {
    f3 eye = make_f3(s.in.constants.eyePosition);
    // Moves off the surface just hit. The step grows with distance because floats coarsen: near
    // 300000 they are 1/32 apart and 0.01 would round away.
    s.origin += s.direction * (length(s.origin - eye) <= near_step_range ? near_step : far_step);
  }
  const float o[3] = {s.origin.x, s.origin.y, s.origin.z}, d[3] = {s.direction.x, s.direction.y, s.direction.z};
  ray_hit hit;
  if (!s.in.scene || !s.in.scene->closest_hit(o, d, 0, ray_t_max, s.mask, trace_ray_flags, nullptr, hit)) {
    sky = true;
    return false;
  }
  if (hit.instance >= s.in.link_count) return false;
  next = {hit.instance, hit.primitive, hit.u, hit.v};
  s.footprint += hit.t;
  s.origin += s.direction * hit.t;
  return true;
}

}  // namespace

layered_result shade_layers(const shading_inputs& in, uint32_t depth, const surface_ref& first,
                            const surface_result& first_result, f3 origin, f3 direction, float footprint) {
  layer_stack stack;
  if (first_result.alpha > 0) stack.push(first_result.colour, first_result.alpha);
  layer_search search{in, depth, direction, origin, footprint};
  surface_ref current = first;
  float newest_alpha = first_result.alpha;
  bool sky = false, reached = false;
  uint32_t later_id = no_object_id;
  for (uint32_t step = 0; step < max_transparency_layers && newest_alpha < 1; ++step) {
    surface_ref next;
    if (!next_surface(search, current, next, sky)) break;
    // Meeting the same triangle again costs a step but is not shaded or stacked twice.
    if (next.link == current.link && next.primitive == current.primitive) {
      newest_alpha = 0;
      continue;
    }
    surface_result layer = shade_surface(in, depth, next, direction, search.footprint);
    if (!reached && layer.found) {
      reached = true;
      later_id = in.links[next.link].object_id;
    }
    newest_alpha = layer.found ? layer.alpha : 0;
    if (newest_alpha > 0) stack.push(layer.colour, layer.alpha);
    current = next;
  }
  if (sky) {
    stack.push(sky_gradient(in.constants, direction), 1);
    if (!reached) later_id = in.constants.pick_sky;
  }
  layered_result out = stack.composite();
  // A visible first surface keeps its own id; otherwise the first surface found behind it counts,
  // or the sky if there was none.
  out.object_id = first_result.alpha > 0 ? first_result.object_id : later_id;
  return out;
}

}  // namespace tavrin
