// graphics/gl/id_resolve.h: the multisampled object ids made single-sampled
// by copying sample 0 of each pixel (never an average, which on an edge
// would name a third object).
//
// Threads: the render thread, with the context current.
#pragma once
#include <cstdint>

namespace tavrin {

bool create_id_resolve();
void release_id_resolve();

// Draws sample 0 of the multisampled `source` texture into `target_framebuffer`.
void resolve_ids_by_first_sample(uint32_t source, uint32_t target_framebuffer, int32_t width, int32_t height);

}  // namespace tavrin
