// scene/resources/picture_frames.h: an animated picture turned into the list
// of its composited frames, each a full-size picture with its delay.
//
// decode_picture_frames answers -1 when the picture cannot be read (nothing
// is left allocated), 1 when it is not animated (the list stays empty; the
// caller decodes it as a single picture), 0 when the list holds the frames.
// Frames are composited on a canvas of the picture's full size filled with
// the background colour: opaque frame pixels are drawn, the others leave
// the canvas; transparent canvas pixels show the background in the output.
// Disposal 2 fills the frame's rectangle with the background afterwards,
// disposal 3 restores the canvas as it was before the frame. A frame's delay
// is max(10 x its delay in hundredths, 50) ms.
//
// No state: any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

struct timed_picture_frame {
  rgba_image picture;
  int32_t delay_ms = 0;
};
using timed_picture_frames = std::vector<timed_picture_frame>;

constexpr int32_t shortest_frame_delay_ms = 50;

int32_t decode_picture_frames(const uint8_t* data, size_t size, uint32_t background, timed_picture_frames& frames);
void free_picture_frames(timed_picture_frames& frames);
void append_picture_frame(timed_picture_frames& frames, timed_picture_frame frame);

// The delay of a frame whose picture gives `hundredths`.
int32_t frame_delay_ms(uint32_t hundredths);

}  // namespace tavrin
