// app/scene_start.h: the scene's resource cache bound to the layers around
// it: its GPU objects to the graphics front end, its container requests to
// the client core's download queue, and the module reset's table steps to
// the cache itself.
#pragma once
#include "scene/resources/resource_hooks.h"

namespace tavrin {

// The cache's GPU side on the graphics front end (render thread only).
resource_gpu_hooks graphics_resource_hooks();
// The cache's requests and cancellations on the client's download queue.
resource_request_hooks download_queue_request_hooks();

// Makes the client's cache with `gpu` and the download queue's hooks, and
// sets the module reset's table hooks to free, make and reset it with the
// same hooks.
void start_scene_resources(resource_gpu_hooks gpu = graphics_resource_hooks());

}  // namespace tavrin
