// graphics/rt/shade_output.h: a finished pixel into the colour and
// object-id images. SDR: each channel through the sRGB transfer function,
// saturated, alpha = the composited alpha. HDR (use_hdr): the colour times
// the contrast factor, alpha 1, saturated into the 8-bit image.
//
// Threads: any; each pixel is written by one worker.
#pragma once
#include <cstdint>

#include "graphics/rt/shade_vector.h"
#include "graphics/rt/shading_inputs.h"

namespace tavrin {

// The sRGB transfer of one linear channel, saturated.
float encode_srgb(float c);

void write_pixel(const shading_inputs& in, uint32_t x, uint32_t y, f3 colour, float alpha, uint32_t object_id);

}  // namespace tavrin
