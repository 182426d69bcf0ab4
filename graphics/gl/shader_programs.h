// graphics/gl/shader_programs.h: the four linked programs of the raster
// renderer, compiled from shader_sources.h when the device is made:
//   0 static main (vertex + pixel)     1 static shadow (vertex + geometry)
//   2 skinned main (vertex + pixel)    3 skinned shadow (vertex + geometry)
// The index of a draw's program is pass (0 main, 1 shadow) + 2 when skinned.
// Main-pass draws take the variant of their main program that their
// records need (main_program_variant).
// A failure logs the stage's text (with GL's own message in the trace) and
// leaves the programs unmade.
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr int32_t program_count = 4;

bool create_shader_programs();
void release_shader_programs();
uint32_t shader_program(int32_t index);
// The main program (static or skinned) whose pixel stage has only the
// switches of `pixel_features` (shader_sources.h), linked on first use;
// the whole main program when GL refuses the variant.
uint32_t main_program_variant(bool skinned, uint32_t pixel_features);

// Compiles one stage's text; the GL name, or 0 with GL's message in `log`.
uint32_t compile_shader_stage(uint32_t kind, const std::string& source, std::string& log);

}  // namespace tavrin
