// scene/resources/resource_queue.h: the records the download thread builds
// (object queue kinds 6 to 11), handed to the render thread, which completes
// them into the resource cache at the start of a frame.
//
// Threads: any thread pushes; the render thread takes everything queued so
// far. A taken record belongs to the taker.
#pragma once
#include <vector>

#include "scene/resources/built_resources.h"

namespace tavrin {

void push_resource_record(resource_record record);
std::vector<resource_record> take_resource_records();

}  // namespace tavrin
