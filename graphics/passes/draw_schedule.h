// graphics/passes/draw_schedule.h: the fixed order of the world's draw
// steps in the two engine callbacks that draw: the shadow-draw callback
// (before the main pass while shadow cascades are on) and the draw
// callback (the main pass). The client core calls them from its callbacks
// with what only it knows: whether the client is in the world and whether
// avatars are drawn (the profile's state value is 4 or more, or the own
// avatar's view-refresh flag is up).
//
// Draw callback, in the world: fog, the lights cleared when none reaches
// the sky, sky dome (shadow matrix zero for the
// sky), depth off, stencil increment for the moon, stencil equal for the
// stars, stencil off for the sun, cloud layers, sky lighting, light table
// upload and reset, translucent list reset, the frame's shadow matrix,
// depth on, stencil cleared, then the world: area objects, avatars, camera
// focus, land, script markers, particles, 3D sound, translucent pass; depth
// off; gizmo, reports, texture refresh, mesh editor, HUD. Outside the
// world: loading globe and mesh editor. Always: the frame-end steps.
//
// Threads: the render thread only.
#pragma once

namespace tavrin {

struct schedule_state {
  bool in_world = false;
  bool avatars_drawn = false;
};

void run_shadow_draw(const schedule_state& state);
void run_draw(const schedule_state& state);
// One round of the hidden client's loop: the worn emitters placed, then the
// particle emitters without drawing.
void run_hidden_emitter_round();

}  // namespace tavrin
