// graphics/gl/dialog_composite.h: draws the handed-over windows
// (dialog_handover.h) over the frame as textured quads, bottom first, each
// blended with its alpha in the stored (sRGB-coded) values, as the software
// compositor does. Each window has a texture of its size; only the rectangle
// changed since the last frame is uploaded.
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

namespace tavrin {

struct dialog_upload_counts {
  uint64_t uploads = 0;  // texture updates
  uint64_t pixels = 0;   // pixels sent
};

bool create_dialog_composite();
void release_dialog_composite();

// Draws the layers into the bound drawing framebuffer's colour attachment
// of a width x height target.
void composite_dialogs(int32_t width, int32_t height);

dialog_upload_counts dialog_uploads();

}  // namespace tavrin
